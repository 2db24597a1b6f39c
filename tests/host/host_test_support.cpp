/*
 * Gives the process tests their expected frame text, child processes, scratch files and exit
 * statuses. A test usually builds paths with TestDirectory, starts a program through spawn, and
 * hands the returned pid to waitForExit, which reaps the child. The calls share no variables, but
 * spawn leaves SIGPIPE ignored in the test process from then on.
 */
#include "host_test_support.hpp"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "child_process.hpp"
#include "driver_output.hpp"

namespace zelvo::test {

// The checksum is the low byte of the sum after the leading 0xFF: for (1, 0, 0x04, 0x11, 0) it is
// 0x16.
std::string frameLine(int address, int byte2, int byte3, int byte4, int byte5) {
    const std::uint8_t frame[] = {
        0xFF,
        static_cast<std::uint8_t>(address),
        static_cast<std::uint8_t>(byte2),
        static_cast<std::uint8_t>(byte3),
        static_cast<std::uint8_t>(byte4),
        static_cast<std::uint8_t>(byte5),
        static_cast<std::uint8_t>((address + byte2 + byte3 + byte4 + byte5) & 0xFF)};
    return tools::frameText(frame, sizeof frame).line();
}

std::string stopLine(int address) { return frameLine(address, 0, 0, 0, 0); }

pid_t spawn(const std::string& program, const std::vector<std::string>& arguments, int in, int out, int err,
            const std::function<void()>& inChild) {
    ::signal(SIGPIPE, SIG_IGN);
    const pid_t pid = ::fork();
    // This also hands a failed fork's -1 to the caller; only the child goes on.
    if (pid != 0) return pid;
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int given[] = {in, out, err};
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // Tested before the sign, because kClosedStream is negative too and would otherwise get
        // /dev/null.
        if (given[fd] == kClosedStream) {
            ::close(fd);
        } else {
            ::dup2(given[fd] >= 0 ? given[fd] : null, fd);
        }
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (inChild) inChild();
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
}

TestDirectory::TestDirectory() {
    std::string pattern = ::testing::TempDir() + "zelvo-host-test-XXXXXX";
    // mkdtemp fills in the X's in place; on failure path_ stays empty, and the destructor then
    // removes nothing.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TestDirectory::~TestDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string TestDirectory::file(const std::string& name) const { return path_ + "/" + name; }

std::string TestDirectory::write(const std::string& name, const std::string& text) const {
    const std::string path = file(name);
    // The temporary stream closes at the end of the statement, so the text is written out before
    // the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

int waitForExit(pid_t pid, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    // Zero means the child is still running, so it is polled every 10 ms until the deadline.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        ::usleep(10 * 1000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> messages(const std::string& err) {
    std::vector<std::string> kept;
    for (std::string& line : lines(err)) {
        if (line.rfind("zelvo-host: summary: ", 0) != 0) kept.push_back(std::move(line));
    }
    return kept;
}

}  // namespace zelvo::test
