// Initialisation texts through zelvodll_init: which address each one gives.
#include <ostream>
#include <string>

#include "host_fixture.hpp"

namespace zelvo::test {
namespace {

// Pins down how the initialisation text is scanned for the address. Each row creates an instance
// from one text, checks that creation stayed silent, then sends a stop frame and reads the address
// from its byte 1. Only the low 8 bits are visible that way, so 300 and 44 look alike here. Two
// further tests cover a null text and a text buffer that changes after creation.
struct InitCase {
    const char* what;
    std::string text;
    int addressByte;  // low 8 bits of the address the instance starts with
};

// Must stay above kInitCases: objects in one source file are initialised in order, and the table
// copies these strings while it is built.
const std::string k65(65, 'a');
const std::string k64(64, 'a');

// An element that does not match leaves the address alone, so those rows expect the default 1,
// whereas matched content that is no number gives 0. Name and content may each hold 64 characters:
// 62 spaces and "33" pass, 63 and "33" do not. After a failed element the scan goes on inside it,
// which finds 25; a matched one is consumed whole, so an element within its name is not seen.
// Wrapping -99999999999 to 8 bits would give 0x01, so the expected 0x00 shows that it saturates.
const InitCase kInitCases[] = {
    {"empty text", "", 1},
    {"element at the very start", "<parameter name='address'>5</parameter>", 5},
    {"inside an enclosing element", "<config><parameter name='address'>5</parameter></config>", 5},
    {"double quotes", "<p><parameter name=\"address\">6</parameter>", 6},
    {"mixed quotes", "x<parameter name='address\">7</parameter>", 7},
    {"any character opens", "x<parameter name=xaddress'>8</parameter>", 8},
    {"white space around = and before >", "x<parameter \t\nname \r= \v\f'address' \n>9</parameter>", 9},
    {"no white space at all", "x<parametername='address'>10</parameter>", 10},
    {"empty content", "x<parameter name='address'></parameter>", 1},
    {"empty name", "x<parameter name=''>5</parameter>", 1},
    {"content of 64 characters", "x<parameter name='address'>" + std::string(62, ' ') + "33</parameter>", 33},
    {"content of 65 characters", "x<parameter name='address'>" + std::string(63, ' ') + "33</parameter>", 1},
    {"name of 65 characters", "x<parameter name='" + k65 + "'>5</parameter>", 1},
    {"content not a number", "x<parameter name='address'>abc</parameter>", 0},
    {"leading space and trailing letters", "x<parameter name='address'> 12x</parameter>", 12},
    {"content 300 goes out as 44", "x<parameter name='address'>300</parameter>", 44},
    {"content -3 goes out as 253", "x<parameter name='address'>-3</parameter>", 253},
    {"eleven nines saturate", "x<parameter name='address'>99999999999</parameter>", 0xFF},
    {"very negative saturates", "x<parameter name='address'>-99999999999</parameter>", 0x00},
    {"content 0 is taken without correction", "x<parameter name='address'>0</parameter>", 0},
    {"the last address element wins",
     "<parameter name='address'>3</parameter> and <parameter name='address'>4</parameter>", 4},
    {"back to back, the second wins",
     "<parameter name='address'>3</parameter><parameter name='address'>4</parameter>", 4},
    {"other names are ignored", "<parameter name='speed'>3</parameter>", 1},
    {"other names after the address",
     "<parameter name='address'>3</parameter><parameter name='port'>4</parameter>", 3},
    {"text that is no element", "address=5 <address>5</address>", 1},
    {"white space inside the name", "x<parameter name=' address'>5</parameter>", 1},
    {"name case differs", "x<parameter name='Address'>5</parameter>", 1},
    {"a longer name that starts with address", "x<parameter name='addressX'>5</parameter>", 1},
    {"a shorter name that address starts with", "x<parameter name='addres'>5</parameter>", 1},
    {"tag case differs", "x<Parameter name='address'>5</Parameter>", 1},
    {"space before the closing tag's >", "x<parameter name='address'>5</parameter >", 1},
    {"space after <", "x< parameter name='address'>5</parameter>", 1},
    {"closing tag cut short", "x<parameter name='address'>5</parameter", 1},
    {"text ends after the name", "x<parameter name='address", 1},
    {"text ends after the opening quote", "x<parameter name='", 1},
    {"failed element then a good one",
     "<parameter name='address'></parameter><parameter name='address'>21</parameter>", 21},
    {"content may hold > and white space", "x<parameter name='address'>\n22 >x</parameter>", 22},
    {"the element ends exactly at the end", "abc<parameter name='address'>23</parameter>", 23},
    {"a name of 64 then a 65th character as closing quote",
     "x<parameter name='" + k64 + "b>5</parameter><parameter name='address'>24</parameter>", 24},
    {"element inside a failed element's name", "<parameter name='<parameter name='address'>25</parameter>",
     25},
    {"element inside a matched element's name is part of that name",
     "<parameter name='<parameter name=xaddress'>5</parameter>", 1},
    {"many stray '<'",
     std::string(1000, '<') + "<parameter name='address'>26</parameter>" + std::string(10, '<'), 26},
};

// Prints the label alone, as some texts are very long, one with over 1000 characters.
void PrintTo(const InitCase& c, std::ostream* out) { *out << c.what; }

// HostTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class InitTest : public HostTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(InitTest, StartsWithTheConfiguredAddress) {
    const InitCase& c = GetParam();
    Recorder recorder;
    ZelvoHandle camera = create(recorder, c.text.c_str());
    // Creation itself sends nothing and reports nothing.
    EXPECT_TRUE(recorder.frames.empty());
    EXPECT_TRUE(recorder.reports.empty());
    // Has to follow the checks for silence, since it makes the driver send a frame, which it then
    // removes from the recorder. It returns -1 unless exactly one frame arrived, a value that no
    // row expects.
    EXPECT_EQ(addressByte(camera, recorder), c.addressByte) << c.what << ": " << c.text;
}

INSTANTIATE_TEST_SUITE_P(Table, InitTest, ::testing::ValuesIn(kInitCases));

// A separate test because the std::string in InitCase cannot stand for a null pointer; the table's
// empty text is a different input.
TEST_F(HostTest, NullTextGivesAddressOne) {
    Recorder recorder;
    ZelvoHandle camera = create(recorder, nullptr);
    EXPECT_EQ(addressByte(camera, recorder), 1);
}

TEST_F(HostTest, TextIsNotKeptAfterCreation) {
    Recorder recorder;
    std::string text = "<parameter name='address'>42</parameter>";
    ZelvoHandle camera = create(recorder, text.c_str());
    // Overwrites the characters the driver was given, then puts a valid text with another address
    // in their place. The new text is one character shorter, so it needs no larger buffer. A
    // driver that read the text again later would not answer 42.
    text.assign(text.size(), '\0');
    text = "<parameter name='address'>7</parameter>";
    EXPECT_EQ(addressByte(camera, recorder), 42);
}

}  // namespace
}  // namespace zelvo::test
