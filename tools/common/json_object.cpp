/*
 * Reads one JSON object from a line in a single pass, and turns the text of a JSON number into an
 * exact whole number. The parser's methods share the position at_ and return false on failure,
 * with why_ set when the text is wrong and often left empty when it simply ends. object() passes
 * both cases to failed(), which tells them apart by whether at_ has reached the end.
 */
#include "json_object.hpp"

#include <cstddef>

#include "json_text.hpp"

namespace zelvo::tools {

namespace {

class Parser {
public:
    explicit Parser(const std::string& text) : text_(text) {}

    JsonObject object() {
        JsonObject result;
        space();
        if (atEnd()) return failed(result, "an empty line");
        if (peek() != '{') return failed(result, "not a JSON object");
        ++at_;
        space();
        if (!atEnd() && peek() == '}') {
            ++at_;
            return finished(result);
        }
        for (;;) {
            space();
            std::string key;
            // At the end of the text this test is passed over and string() fails instead, so that
            // the line is reported as cut off.
            if (!atEnd() && peek() != '"') return failed(result, "a field's name is not a string");
            if (!string(key)) return failed(result, why_);
            space();
            if (!take(':')) return failed(result, "no ':' after \"" + key + "\"");
            space();
            JsonValue value;
            if (!this->value(value, 0))
                return failed(result, why_.empty() ? "\"" + key + "\" has no value" : why_);
            // emplace keeps the first value of a repeated name, and parsing goes on: {"a":1,"a":2}
            // leaves a as 1 and sets repeated to "a". Only the first repeated name is recorded.
            if (!result.fields.emplace(key, std::move(value)).second && result.repeated.empty()) {
                result.repeated = key;
            }
            space();
            if (take('}')) return finished(result);
            if (!take(',')) return failed(result, "no ',' between the fields");
        }
    }

private:
    bool atEnd() const { return at_ >= text_.size(); }
    char peek() const { return text_[at_]; }
    bool take(char c) {
        if (atEnd() || peek() != c) return false;
        ++at_;
        return true;
    }
    void space() {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\r' || peek() == '\n')) ++at_;
    }
    bool fail(const char* why) {
        why_ = why;
        return false;
    }
    // The position decides the message: once the text is used up the object counts as cut off,
    // whatever why says. The fields read so far are dropped, so {"a":1,"b" gives no fields, cutOff
    // set and the error "cut off".
    JsonObject& failed(JsonObject& result, const std::string& why) {
        result.fields.clear();
        result.cutOff = atEnd() && why != "an empty line";
        if (result.cutOff) {
            result.error = "cut off";
        } else if (at_ == 0 || why == "not a JSON object") {
            result.error = why;
        } else {
            result.error = "not JSON: " + why;
        }
        return result;
    }
    JsonObject& finished(JsonObject& result) {
        space();
        if (!atEnd()) return failed(result, "text after the object");
        return result;
    }

    // Strings and numbers keep their text; a literal, array or object is checked for syntax but
    // leaves only Kind::Other. The caller must have skipped white space.
    bool value(JsonValue& out, int depth) {
        if (atEnd()) return false;
        const char c = peek();
        if (c == '"') {
            out.kind = JsonValue::Kind::String;
            return string(out.text);
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            out.kind = JsonValue::Kind::Number;
            return number(out.text);
        }
        out.kind = JsonValue::Kind::Other;
        if (c == '[' || c == '{') return nested(depth + 1);
        for (const char* literal : {"true", "false", "null"}) {
            const std::string word(literal);
            if (text_.compare(at_, word.size(), word) == 0) {
                at_ += word.size();
                return true;
            }
            // Compares what is left of the text with the start of the word: a line ending in "tr"
            // is a cut off true, while "tx" falls through to the failure below.
            if (word.compare(0, text_.size() - at_, text_, at_, std::string::npos) == 0) {
                at_ = text_.size();  // the start of a literal, cut off
                return false;
            }
        }
        return fail("a value that is not JSON");
    }

    bool nested(int depth) {
        // This bounds the recursion between value() and nested(). The outermost object is not
        // counted, so a field's value may hold 32 levels and the 33rd is refused.
        if (depth > kJsonDeepest) return fail("values nested too deep");
        // One loop serves arrays and objects; the closing bracket decides whether a name and ':'
        // are read before each value.
        const char close = peek() == '[' ? ']' : '}';
        ++at_;
        space();
        if (take(close)) return true;
        for (;;) {
            space();
            if (close == '}') {
                std::string key;
                if (!atEnd() && peek() != '"') return fail("a field's name is not a string");
                if (!string(key)) return false;
                space();
                if (!take(':')) return fail("no ':' after a field's name");
                space();
            }
            JsonValue inner;
            if (!value(inner, depth)) return false;
            space();
            if (take(close)) return true;
            if (!take(',')) return fail("no ',' between the values");
        }
    }

    bool hex4(std::uint32_t& code) {
        code = 0;
        for (int i = 0; i < 4; ++i) {
            // Returns with no reason set, as the text has ended inside the escape.
            if (atEnd()) return false;
            const char h = text_[at_++];
            int digit = -1;
            if (h >= '0' && h <= '9') digit = h - '0';
            if (h >= 'a' && h <= 'f') digit = h - 'a' + 10;
            if (h >= 'A' && h <= 'F') digit = h - 'A' + 10;
            if (digit < 0) return fail("a string with a bad \\u escape");
            code = code * 16 + static_cast<std::uint32_t>(digit);
        }
        return true;
    }

    // One UTF-8 character whose first byte is at at_ (0x80 or above).
    bool utf8(std::string& out) {
        const auto lead = static_cast<unsigned char>(text_[at_]);
        int more = 0;
        std::uint32_t code = 0;
        // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 only code points
        // past 0x10FFFF. C3 A9 takes the first branch: 3 from the lead, then 3 * 64 + 0x29 = 0xE9.
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            code = lead & 0x07;
        } else {
            return fail("a string that is not UTF-8");
        }
        const std::size_t start = at_++;
        for (int i = 0; i < more; ++i) {
            if (atEnd()) return false;
            const auto next = static_cast<unsigned char>(text_[at_]);
            if ((next & 0xC0) != 0x80) return fail("a string that is not UTF-8");
            code = (code << 6) | (next & 0x3F);
            ++at_;
        }
        // The smallest code point that needs 1, 2 or 3 further bytes, indexed by more. E0 80 80
        // decodes to 0, below 0x800, and is refused as overlong; encoded surrogates are refused
        // too.
        const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (code < least[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return fail("a string that is not UTF-8");
        }
        out.append(text_, start, at_ - start);
        return true;
    }

    // Appends the decoded text to out, which callers pass empty. When the text ends before the
    // closing quote it returns false without a reason.
    bool string(std::string& out) {
        if (!take('"')) return false;
        while (!atEnd()) {
            const char c = text_[at_];
            if (c == '"') {
                ++at_;
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) return fail("a string with a control character");
            if (static_cast<unsigned char>(c) >= 0x80) {
                if (!utf8(out)) return false;
                continue;
            }
            ++at_;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (atEnd()) return false;
            const char e = text_[at_++];
            if (const std::optional<char> simple = simpleEscape(e)) {
                out += *simple;
                continue;
            }
            switch (e) {
                case 'u': {
                    std::uint32_t code = 0;
                    if (!hex4(code)) return false;
                    // A high surrogate is joined with the next escape only if that is a low one.
                    // hex4 moves at_, so mark remembers where the second escape starts.
                    if (code >= 0xD800 && code <= 0xDBFF && text_.compare(at_, 2, "\\u") == 0) {
                        const std::size_t mark = at_;
                        at_ += 2;
                        std::uint32_t low = 0;
                        if (!hex4(low)) return false;
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            // Each half carries 10 bits: D83D and DE00 give 0x10000 + 0xF400 +
                            // 0x200 = 0x1F600.
                            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                        } else {
                            at_ = mark;
                        }
                    }
                    // A lone surrogate stands for no character.
                    appendUtf8(out, code >= 0xD800 && code <= 0xDFFF ? 0xFFFD : code);
                    break;
                }
                default:
                    return fail("a string with a bad escape");
            }
        }
        return false;
    }

    // The JSON number's text: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    bool number(std::string& out) {
        const std::size_t start = at_;
        const auto digits = [&] {
            const std::size_t first = at_;
            while (!atEnd() && peek() >= '0' && peek() <= '9') ++at_;
            return at_ - first;
        };
        take('-');
        if (atEnd()) return false;
        if (peek() == '0') {
            ++at_;
        } else if (digits() == 0) {
            return fail("a number that is not JSON");
        }
        if (take('.')) {
            // No reason is given when the text ends here, since the missing digits may have been
            // cut off.
            if (digits() == 0) return atEnd() ? false : fail("a number that is not JSON");
        }
        if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
            ++at_;
            if (!take('+')) take('-');
            if (digits() == 0) return atEnd() ? false : fail("a number that is not JSON");
        }
        // Only a leading zero gets here with a digit still to come: in 012 the scan stops after
        // the 0.
        if (!atEnd() && peek() >= '0' && peek() <= '9') return fail("a number that is not JSON");
        out.assign(text_, start, at_ - start);
        return true;
    }

    // A reference, so the text must outlive the parser; parseJsonObject uses it within one
    // expression.
    const std::string& text_;
    std::size_t at_ = 0;
    std::string why_;
};

}  // namespace

JsonObject parseJsonObject(const std::string& text) { return Parser(text).object(); }

// Works on the decimal digits, never on a double, so nothing is rounded. The argument must be a
// valid JSON number, as number() leaves it. For 12.50e1 the digits are 1250 and the scale is -2 +
// 1 = -1; dropping the last zero gives 125 with scale 0, so 125.
WholeNumber wholeNumber(const std::string& number) {
    // The digits without the point, and the power of ten they are scaled by.
    std::string digits;
    long long scale = 0;
    bool negative = false;
    std::size_t i = 0;
    if (i < number.size() && number[i] == '-') {
        negative = true;
        ++i;
    }
    bool fraction = false;
    for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
        if (number[i] == '.') {
            fraction = true;
            continue;
        }
        digits += number[i];
        if (fraction) --scale;
    }
    if (i < number.size()) {
        ++i;
        bool down = false;
        if (number[i] == '+' || number[i] == '-') down = number[i++] == '-';
        long long exponent = 0;
        for (; i < number.size(); ++i) {
            // Past this, the number is far from 2^53 either way.
            if (exponent < 1000000) exponent = exponent * 10 + (number[i] - '0');
        }
        scale += down ? -exponent : exponent;
    }
    // Moving trailing zeros into the scale makes a negative scale mean a real fraction: 1.0
    // becomes 1 with scale 0, while 1.5 stays 15 with scale -1.
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
        ++scale;
    }
    std::size_t lead = 0;
    while (lead < digits.size() && digits[lead] == '0') ++lead;
    digits.erase(0, lead);
    // Comes before the scale and sign tests, so that 0.0 and -0 are accepted as 0.
    if (digits.empty()) return {0, {}};  // zero, -0 included
    if (scale < 0) return {std::nullopt, "not a whole number"};
    if (negative) return {std::nullopt, "below 0"};
    // 2^53-1 has 16 digits, so a longer number is too large. The test also keeps the value below
    // 10^16, which fits in 64 bits, and the loop below short; the last comparison settles the
    // 16-digit numbers.
    if (static_cast<long long>(digits.size()) + scale > 16) return {std::nullopt, "over 2^53-1"};
    std::uint64_t value = 0;
    for (const char d : digits) value = value * 10 + static_cast<std::uint64_t>(d - '0');
    for (long long k = 0; k < scale; ++k) value *= 10;
    if (value > kLargestWhole) return {std::nullopt, "over 2^53-1"};
    return {value, {}};
}

}  // namespace zelvo::tools
