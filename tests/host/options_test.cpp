// The option table parser shared by the tools.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.hpp"

namespace zelvo::tools {
namespace {

// Runs parseOptions and optionHelp against one small option table. Each row of kCases goes through
// parse, which builds an argv from it, and the result is held against the row's error or its
// ports, operands and hex flag. A null second member, as for hex, marks an option that takes no
// value. The last test covers repeated values, the fallback, -h and the help text.
const OptionSpec kTable[] = {
    {"port", "DEVICE", "the line"},
    {"address", "LIST", "camera addresses"},
    {"hex", nullptr, "read hex text"},
};

// Puts a program name in front, since the parser keeps argv[0] out of the operands. The pointers
// are taken only after the insert, which may move the strings, and stay valid until the return.
ParsedOptions parse(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "tool");
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    return parseOptions(static_cast<int>(argv.size()), argv.data(), kTable);
}

struct OptionCase {
    std::vector<std::string> arguments;
    std::string error;  // part of the error, empty for none
    std::vector<std::string> ports;
    std::vector<std::string> operands;
    bool hex = false;
};

void PrintTo(const OptionCase& c, std::ostream* out) {
    for (const std::string& argument : c.arguments) *out << "'" << argument << "' ";
}

// A value is taken as it comes: --port --hex yields the port "--hex", and --port=a=b splits at the
// first = only. After -- even -h is an operand.
const OptionCase kCases[] = {
    {{"--port", "/dev/ttyUSB0", "stop"}, "", {"/dev/ttyUSB0"}, {"stop"}},
    {{"--port=/dev/ttyUSB0"}, "", {"/dev/ttyUSB0"}, {}},
    {{"--port="}, "--port needs DEVICE", {}, {}},
    {{"--port", ""}, "--port needs DEVICE", {}, {}},
    {{"--port=a=b"}, "", {"a=b"}, {}},
    {{"--port", "a", "--port", "b"}, "", {"a", "b"}, {}},
    {{"--port", "--hex"}, "", {"--hex"}, {}},
    {{"--hex", "x", "-"}, "", {}, {"x", "-"}, true},
    {{"--", "--port", "x", "-h"}, "", {}, {"--port", "x", "-h"}},
    {{"a", "--hex", "b"}, "", {}, {"a", "b"}, true},
    {{"--port"}, "--port needs DEVICE", {}, {}},
    {{"--hex=1"}, "--hex takes no value", {}, {}},
    {{"--bogus"}, "unknown option --bogus", {}, {}},
    {{"--bogus=1"}, "unknown option --bogus", {}, {}},
    {{"-x"}, "unknown option -x", {}, {}},
    {{"--po", "x"}, "unknown option --po", {}, {}},
};

class OptionTable : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionTable, ParsesTheConventionalForms) {
    const OptionCase& c = GetParam();
    const ParsedOptions parsed = parse(c.arguments);
    if (!c.error.empty()) {
        EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
        // Rows with an error say nothing about values or operands, so those are not compared.
        return;
    }
    EXPECT_EQ(parsed.error, "");
    const auto ports = parsed.values.find("port");
    // An option that was not given may be absent from the map; that counts as an empty list.
    EXPECT_EQ(ports == parsed.values.end() ? std::vector<std::string>{} : ports->second, c.ports);
    EXPECT_EQ(parsed.operands, c.operands);
    EXPECT_EQ(parsed.has("hex"), c.hex);
}

INSTANTIATE_TEST_SUITE_P(Table, OptionTable, ::testing::ValuesIn(kCases));

TEST(OptionTable, LastValueAndHelp) {
    const ParsedOptions parsed = parse({"--port", "a", "--port=b", "-h"});
    EXPECT_EQ(parsed.last("port"), "b");
    EXPECT_EQ(parsed.last("address", "1"), "1");
    EXPECT_TRUE(parsed.has("help"));

    const std::string help = optionHelp(kTable);
    // Descriptions start two spaces after the longest entry, --address LIST with 14 characters, so
    // --hex is followed by 11 spaces.
    EXPECT_EQ(help,
              "  --port DEVICE   the line\n"
              "  --address LIST  camera addresses\n"
              "  --hex           read hex text\n");
}

}  // namespace
}  // namespace zelvo::tools
