#include "standard_streams.hpp"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace zelvo::tools {

void holdStandardStreams() {
#if !defined(_WIN32)
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free number, which is this one.
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0 && null != fd) ::close(null);
    }
#endif
}

}  // namespace zelvo::tools
