// A small JSON document read whole, each value and each object's field
// with the line it starts on, so that what a reader refuses is named by
// its line. Fields are kept in the order written, a field given twice
// included (the reader decides). Linear in the text's length; nesting is
// bounded; the reasons are this project's own words.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::tools {

struct JsonField;

struct JsonNode {
    enum class Kind { Object, String, Other };
    Kind kind = Kind::Other;
    std::size_t line = 1;
    std::string text;               // a string's value (UTF-8)
    std::vector<JsonField> fields;  // an object's, in the order written
};

struct JsonField {
    std::string name;
    std::size_t line = 1;  // where the name is
    JsonNode value;
};

struct JsonTree {
    std::optional<JsonNode> root;
    std::string error;  // "line N: not JSON: why" when the text is not one value
};

JsonTree readJsonTree(const std::string& text);

}  // namespace zelvo::tools
