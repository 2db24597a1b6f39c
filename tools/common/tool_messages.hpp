// The one shape of every message a bench tool writes on standard error:
//
//   zelvo-host: WHERE: what
//
// on one line, the program first, then where it happened (an option, a
// command, a script line, a port) when there is a where. Bytes a user typed
// or a peer sent are escaped, never written raw: a control byte or a byte
// that is not part of valid UTF-8 appears as \xNN. Usage lines follow only
// an error in the options.
#pragma once

#include <string>
#include <string_view>

namespace zelvo::tools {

// The program named in front of every message; set once, first thing.
void setProgramName(const char* name);
const char* programName();

// Text safe to print on one line: valid UTF-8 apart from control
// characters as is, every other byte as \xNN.
std::string escapedText(std::string_view text);

// "PROGRAM: WHERE: what\n" (without WHERE when it is empty), escaped.
std::string messageLine(std::string_view where, std::string_view what);

// Where messages go: standard error unless a tool sets its own writer (one
// that never blocks the caller, for instance). Null restores the default.
using MessageWriter = void (*)(const std::string& line);
void setMessageWriter(MessageWriter writer);

// Writes one message line.
void report(std::string_view where, std::string_view what);
// The same with "warning: " in front of what.
void warn(std::string_view where, std::string_view what);

// An error in the options: the message, the usage line, the pointer to
// --help. usage is "usage: PROGRAM ...\n".
void reportUsageError(std::string_view what, std::string_view usage);

}  // namespace zelvo::tools
