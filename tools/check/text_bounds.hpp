// Where a text the driver hands back may end: the object that holds it in
// the library's own symbol table, so that a text whose terminating NUL
// lies only in the padding after its object is seen, however the linker
// laid it out.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace zelvo::check {

struct TextObject {
    std::string name;      // the symbol's, as the file has it
    std::size_t size = 0;  // its bytes from the text's first
};

// The object holding text, where the library's symbols tell; empty where
// they do not (a stripped file, a literal, a system without sizes).
std::optional<TextObject> objectHolding(const char* text);

}  // namespace zelvo::check
