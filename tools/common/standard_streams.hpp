// A tool started with a standard stream closed (">&-", "<&-") would hand
// that descriptor number to the next file it opens: the port. Its printed
// lines would then go out on the line, or its commands come from it.
#pragma once

namespace zelvo::tools {

// POSIX: puts /dev/null, read-only, on each of descriptors 0 to 2 that is
// closed, so that reading gives the end of input and writing fails as on a
// closed stream. Call first thing. Elsewhere it does nothing.
void holdStandardStreams();

}  // namespace zelvo::tools
