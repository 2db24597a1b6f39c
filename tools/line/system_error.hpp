// The operating system's own text for an error number, for messages.
#pragma once

#include <string>

namespace zelvo::line {

// POSIX: strerror(errno); Windows: FormatMessage(GetLastError()), without
// the trailing line end.
std::string lastSystemError();

// The text for one error code (an errno value on POSIX, a Windows or
// Winsock error code on Windows).
std::string systemErrorText(unsigned long code);

}  // namespace zelvo::line
