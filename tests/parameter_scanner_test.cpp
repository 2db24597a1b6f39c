// The parameter scanner through the static core: its element rules, and a
// differential check against the C library's formatted scan of the same
// element form on many random and adversarial texts.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "parameter_scanner.hpp"
#include "scan_oracle.hpp"

namespace zelvo::test {
namespace {

// One row of the table. what serves only as the label in failure output, and expected lists the
// name and value pairs in the order they stand in text.
struct ScanCase {
    const char* what;
    std::string text;
    Elements expected;
};

// Rows come in pairs around a limit where there is one. 64 value characters fit; with 65, the last
// v stands where the closing tag's < must be, so the element fails instead of being cut to 64. An
// empty list means that no element was found, not that the scan reported an error.
const ScanCase kScanCases[] = {
    {"empty", "", {}},
    {"plain element", "<parameter name='address'>5</parameter>", {{"address", "5"}}},
    {"back to back",
     "<parameter name='a'>1</parameter><parameter name='b'>2</parameter>",
     {{"a", "1"}, {"b", "2"}}},
    {"between other text", "<x>k<parameter name=\"n\"> v </parameter>", {{"n", " v "}}},
    {"name may hold anything but quotes", "<parameter name='a b<>=c'>1</parameter>", {{"a b<>=c", "1"}}},
    {"value may hold > and new lines", "<parameter name='a'>\n>1\n</parameter>", {{"a", "\n>1\n"}}},
    {"64 characters fit",
     "<parameter name='" + std::string(64, 'n') + "'>" + std::string(64, 'v') + "</parameter>",
     {{std::string(64, 'n'), std::string(64, 'v')}}},
    {"65th name character is taken as the closing quote",
     "<parameter name='" + std::string(64, 'n') + "x>v</parameter>",
     {{std::string(64, 'n'), "v"}}},
    {"65 value characters fail", "<parameter name='a'>" + std::string(65, 'v') + "</parameter>", {}},
    {"the text ends inside the name", "<parameter name='abc", {}},
    {"the text ends at the closing quote", "<parameter name='abc'", {}},
    {"no opening quote character before the end", "<parameter name=", {}},
    {"a quote directly after = is the opening quote, not the name", "<parameter name=''a'>1</parameter>", {}},
    {"white space skipped before the opening quote", "<parameter name=  \t'a'>1</parameter>", {{"a", "1"}}},
    {"white space is only the six characters", "<parameter\xA0name='a'>1</parameter>", {}},
    {"closing tag with inner white space", "<parameter name='a'>1</ parameter>", {}},
    {"the search resumes after a matched element, not inside it",
     "<parameter name='<parameter name=xa'>1</parameter>",
     {{"<parameter name=xa", "1"}}},
    {"failed attempt does not hide a later element",
     "<parameter name='a'></parameter><parameter name='b'>2</parameter>",
     {{"b", "2"}}},
};

// Found by GoogleTest through the argument's namespace, so a failing row is shown by its label and
// not as a dump of the struct's bytes.
void PrintTo(const ScanCase& c, std::ostream* out) { *out << c.what; }

class ScanTable : public ::testing::TestWithParam<ScanCase> {};

// Holds the scanner and the reference to the same row. If only the second check fails, the row or
// the reference is in doubt, not the scanner.
TEST_P(ScanTable, FindsExactlyTheseElements) {
    const ScanCase& c = GetParam();
    EXPECT_EQ(scannerScan(c.text.c_str()), c.expected) << c.what;
    EXPECT_EQ(oracleScan(c.text.c_str()), c.expected) << "reference disagrees with the table: " << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, ScanTable, ::testing::ValuesIn(kScanCases));

// A null text leaves the scanner without an element, and stepping on from there must keep it so.
TEST(ParameterScanner, NullTextHasNoElements) {
    ParameterScanner scanner;
    scanner.start(nullptr);
    EXPECT_FALSE(scanner.valid());
    scanner.next();
    EXPECT_FALSE(scanner.valid());
}

// The conversion skips the leading space and stops at the first character that is no digit: "
// -12abc" gives -12. The text holds one element, so one step ends the scan.
TEST(ParameterScanner, ValueConvertsAsDecimalText) {
    ParameterScanner scanner;
    scanner.start("<parameter name='address'> -12abc</parameter>");
    ASSERT_TRUE(scanner.valid());
    EXPECT_EQ(scanner.valueAsInt(), -12);
    scanner.next();
    EXPECT_FALSE(scanner.valid());
}

// Random texts built from the pieces an element is made of, so that most
// of them come close to matching and fail at every possible step.
class TextGenerator {
public:
    // The seed fixes the whole sequence of draws, so a failing round comes back on the next run
    // with the same standard library.
    explicit TextGenerator(std::uint32_t seed) : random_(seed) {}

    // Joins 0 to 24 pieces and damages one character in about a quarter of the texts. No pieces at
    // all gives the empty text, which is a case of its own.
    std::string text() {
        std::string out;
        const int pieces = pick(0, 24);
        for (int i = 0; i < pieces; ++i) {
            out += piece();
        }
        if (pick(0, 3) == 0) {
            mutate(out);
        }
        return out;
    }

private:
    // Both ends are included, so a caller picking an index passes size - 1.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    std::string piece() {
        static const char* const kPieces[] = {
            "<parameter",
            "<parameter ",
            "<parameter name='address'>5</parameter>",
            "name",
            " name",
            "=",
            " = ",
            " ",
            "\t",
            "\n",
            "\v",
            "\f",
            "\r",
            "'",
            "\"",
            ">",
            " >",
            "<",
            "</parameter>",
            "</parameter",
            "</parameter >",
            "<Parameter",
            "address",
            "12",
            "-7",
            "x",
            "<parameter name=",
            "'address'",
            "\"address\">",
            "</",
            "\xA0",
            "\xFF",
        };
        const int kind = pick(0, 9);
        // One piece in ten is a run of 60 to 68 equal characters, lying on both sides of the
        // 64-character limit on names and values.
        if (kind == 0) {
            return std::string(static_cast<std::size_t>(pick(60, 68)), pick(0, 1) == 0 ? 'a' : ' ');
        }
        if (kind == 1) {
            // Starts at 1 because the texts are passed on as C strings: a zero byte would end the
            // text there and hide the rest from both scans.
            return std::string(1, static_cast<char>(pick(1, 255)));
        }
        return kPieces[pick(0, static_cast<int>(std::size(kPieces)) - 1)];
    }

    void mutate(std::string& text) {
        // Without this return, size() - 1 would give pick a range from 0 to -1.
        if (text.empty()) {
            return;
        }
        const auto at = static_cast<std::size_t>(pick(0, static_cast<int>(text.size()) - 1));
        switch (pick(0, 2)) {
            case 0:
                text.erase(at, 1);
                break;
            case 1:
                text.insert(at, 1, static_cast<char>(pick(1, 255)));
                break;
            default:
                text[at] = static_cast<char>(pick(1, 255));
                break;
        }
    }

    // Shared by every draw: one pick more or less anywhere changes all the texts after it.
    std::mt19937 random_;
};

TEST(ParameterScannerDifferential, AgreesWithTheFormattedScanAtEveryOpeningBracket) {
    TextGenerator generator(20261222);
    for (int round = 0; round < 20000; ++round) {
        const std::string text = generator.text();
        // Goes on from the next character even after a match, so a bracket inside a matched
        // element is tried as a start too.
        for (std::size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
            std::string name;
            std::string value;
            const int expected = oracleMatch(text.c_str() + at, name, value);
            ParameterElement element{};
            const char* end = matchParameterElement(text.c_str() + at, element);
            const int actual = end == nullptr ? -1 : static_cast<int>(end - (text.c_str() + at));
            ASSERT_EQ(actual, expected) << "at " << at << " of: " << text;
            if (expected >= 0) {
                ASSERT_EQ(element.name, name) << text;
                ASSERT_EQ(element.value, value) << text;
            }
        }
        // The loop above tries each bracket alone; this compares whole scans, and with them where
        // the search resumes after a match or a failure.
        ASSERT_EQ(scannerScan(text.c_str()), oracleScan(text.c_str())) << text;
    }
}

TEST(ParameterScannerDifferential, AgreesOnEveryPrefixOfAnElement) {
    // Every way a text can end part-way through an element.
    const std::string whole = "<parameter \tname = 'address' >\n42 </parameter>";
    // The bound is inclusive, so the last round holds the complete element. The x in front keeps
    // the element from starting at the text's first character.
    for (std::size_t length = 0; length <= whole.size(); ++length) {
        const std::string text = "x" + whole.substr(0, length);
        EXPECT_EQ(scannerScan(text.c_str()), oracleScan(text.c_str())) << text;
    }
}

}  // namespace
}  // namespace zelvo::test
