/*
 * Parses a whole JSON file by recursive descent into a tree that records the line of each value
 * and field it keeps. The first failure ends the parse: the method that meets it stores a reason
 * in why_, the callers return false, and document() adds the current line. Objects keep their
 * fields in document order; array items, numbers and literals are checked, but their contents are
 * not stored.
 */
#include "json_tree.hpp"

#include <cstdint>
#include <cstdio>

#include "json_text.hpp"

namespace zelvo::tools {

namespace {

class Parser {
public:
    explicit Parser(const std::string& text) : text_(text) {}

    JsonTree document() {
        JsonTree tree;
        JsonNode root;
        space();
        if (atEnd()) return failed("no value (an empty file)");
        if (!value(root, 0)) return failed(why_);
        space();
        if (!atEnd()) return failed("more after the value: " + here());
        // The root is handed over only after the whole text has been accepted, so a tree with an
        // error has no root.
        tree.root = std::move(root);
        return tree;
    }

private:
    bool atEnd() const { return at_ >= text_.size(); }
    unsigned char peek() const { return static_cast<unsigned char>(text_[at_]); }
    // Every move of at_ goes through here, which keeps line_ right for the messages and the nodes.
    // The caller must not be at the end.
    void advance() {
        if (text_[at_] == '\n') ++line_;
        ++at_;
    }
    bool take(char c) {
        if (atEnd() || text_[at_] != c) return false;
        advance();
        return true;
    }
    void space() {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\r' || peek() == '\n')) advance();
    }
    bool fail(std::string why) {
        why_ = std::move(why);
        return false;
    }
    JsonTree failed(const std::string& why) const {
        return {std::nullopt, "line " + std::to_string(line_) + ": not JSON: " + why};
    }
    // What stands where something else belongs, in words.
    std::string here() const {
        if (atEnd()) return "the end of the file";
        // Taken as unsigned, so bytes from 0x80 compare as large values and are shown in hex,
        // since one byte of a longer character cannot be printed alone.
        const unsigned char c = peek();
        char text[32];
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(text, sizeof text, "control byte 0x%02X", c);
        } else if (c >= 0x80) {
            std::snprintf(text, sizeof text, "byte 0x%02X", c);
        } else {
            std::snprintf(text, sizeof text, "'%c'", c);
        }
        return text;
    }

    bool value(JsonNode& node, int depth) {
        node.line = line_;
        if (atEnd()) return fail("the file ends where a value belongs");
        const char c = text_[at_];
        if (c == '{' || c == '[') {
            // depth counts the arrays and objects already open, the root included, so 32 may be
            // nested and the 33rd is refused. This bounds the recursion.
            if (depth == kJsonDeepest) return fail("nested deeper than " + std::to_string(kJsonDeepest));
            return c == '{' ? object(node, depth + 1) : array(depth + 1);
        }
        if (c == '"') {
            node.kind = JsonNode::Kind::String;
            return string(node.text);
        }
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        for (const char* word : {"true", "false", "null"}) {
            // Only the word itself is matched: in truex the literal is accepted and the caller
            // then fails on the x.
            if (text_.compare(at_, std::char_traits<char>::length(word), word) == 0) {
                for (const char* w = word; *w != '\0'; ++w) advance();
                return true;
            }
        }
        return fail(here() + " where a value belongs");
    }

    // Starts on the '{' that value() saw. A repeated name is not refused; each field is appended
    // with its line. After a comma a name must follow, so {"a":1,} fails at the '}'.
    bool object(JsonNode& node, int depth) {
        node.kind = JsonNode::Kind::Object;
        advance();
        space();
        if (take('}')) return true;
        for (;;) {
            space();
            JsonField field;
            field.line = line_;
            if (atEnd() || text_[at_] != '"') return fail(here() + " where a field's name in quotes belongs");
            if (!string(field.name)) return false;
            space();
            if (!take(':')) return fail("no ':' after \"" + field.name + "\"");
            space();
            if (!value(field.value, depth)) return false;
            node.fields.push_back(std::move(field));
            space();
            if (take('}')) return true;
            if (!take(',')) return fail(here() + " where ',' or '}' belongs");
        }
    }

    bool array(int depth) {
        advance();
        space();
        if (take(']')) return true;
        for (;;) {
            space();
            // Each item is parsed only to check it and is then dropped.
            JsonNode item;
            if (!value(item, depth)) return false;
            space();
            if (take(']')) return true;
            if (!take(',')) return fail(here() + " where ',' or ']' belongs");
        }
    }

    bool digits() {
        if (atEnd() || peek() < '0' || peek() > '9') return false;
        while (!atEnd() && peek() >= '0' && peek() <= '9') advance();
        return true;
    }

    bool number() {
        take('-');
        // After a leading 0 only a point or an exponent may go on: 0.5 is accepted, 012 is
        // refused.
        if (take('0')) {
            if (!atEnd() && peek() >= '0' && peek() <= '9') return fail("a number with a leading 0");
        } else if (!digits()) {
            return fail(here() + " where a digit belongs");
        }
        // digits() wants at least one digit, so "1." is refused.
        if (take('.') && !digits()) return fail(here() + " where a digit belongs");
        if (take('e') || take('E')) {
            if (!take('+')) take('-');
            if (!digits()) return fail(here() + " where a digit belongs");
        }
        return true;
    }

    // Sets no reason on failure; string() words it, as the message depends on which half of a pair
    // was being read.
    bool hex4(std::uint32_t& code) {
        code = 0;
        for (int i = 0; i < 4; ++i) {
            if (atEnd()) return false;
            const char c = text_[at_];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return false;
            code = code * 16 + static_cast<std::uint32_t>(digit);
            advance();
        }
        return true;
    }

    // The caller has checked the opening quote, which the first advance() skips. Bytes from 0x80
    // are copied as they stand.
    bool string(std::string& out) {
        advance();
        for (;;) {
            if (atEnd()) return fail("a string not closed");
            const unsigned char c = peek();
            if (c == '"') {
                advance();
                return true;
            }
            if (c < 0x20) return fail(here() + " in a string (write it as \\u00" + hexByte(c) + ")");
            if (c != '\\') {
                out += static_cast<char>(c);
                advance();
                continue;
            }
            advance();
            if (atEnd()) return fail("a string not closed");
            const char escape = text_[at_];
            advance();
            if (const std::optional<char> simple = simpleEscape(escape)) {
                out += *simple;
                continue;
            }
            switch (escape) {
                case 'u': {
                    std::uint32_t code = 0;
                    if (!hex4(code)) return fail("\\u without 4 hex digits");
                    // A surrogate must come as a pair, high half first; unlike in the one-line
                    // parser, a lone one is an error here.
                    if (code >= 0xDC00 && code <= 0xDFFF) return fail("\\u" + hexCode(code) + " alone");
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        std::uint32_t low = 0;
                        // The tests run left to right, each moving past what it accepts, so low
                        // holds four digits by the time its range is checked.
                        if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF)
                            return fail("\\u" + hexCode(code) + " without its second half");
                        // The largest pair, DBFF and DFFF, gives 0x10000 + 0xFFC00 + 0x3FF =
                        // 0x10FFFF, the last code point.
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    }
                    appendUtf8(out, code);
                    break;
                }
                default:
                    return fail(std::string("an unknown escape \\") + escape);
            }
        }
    }

    static std::string hexByte(unsigned char c) {
        char text[4];
        std::snprintf(text, sizeof text, "%02X", c);
        return text;
    }
    static std::string hexCode(std::uint32_t code) {
        char text[8];
        std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(code));
        return text;
    }

    const std::string& text_;
    std::size_t at_ = 0;
    // Counts from 1, as the messages name it.
    std::size_t line_ = 1;
    std::string why_;
};

}  // namespace

JsonTree readJsonTree(const std::string& text) { return Parser(text).document(); }

}  // namespace zelvo::tools
