// One line of JSON holding one object, as a recording's entries are: its
// fields by name, each a string, a number (kept as written, so that no
// precision is lost before the reader looks at it) or some other value.
// Linear in the line's length; nesting is bounded.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace zelvo::tools {

struct JsonValue {
    enum class Kind { String, Number, Other };
    Kind kind = Kind::Other;
    std::string text;  // a string's value (UTF-8), a number as written
};

struct JsonObject {
    std::map<std::string, JsonValue> fields;
    // Why the line is not one object, empty when it is; cutOff: the text
    // ends inside the object.
    std::string error;
    bool cutOff = false;
    std::string repeated;  // a field given twice (the line is then refused)
};

JsonObject parseJsonObject(const std::string& text);

// A JSON number that is a whole number from 0 to 2^53-1 (1.0 and 1e3
// are), so that every JSON reader takes it exactly; else why not.
struct WholeNumber {
    std::optional<std::uint64_t> value;
    std::string why;
};
constexpr std::uint64_t kLargestWhole = (std::uint64_t{1} << 53) - 1;
WholeNumber wholeNumber(const std::string& number);

}  // namespace zelvo::tools
