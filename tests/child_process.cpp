/*
 * Starts a program with its three standard streams on pipes and gathers what it prints until it
 * ends. The constructor forks and writes the input, pump moves waiting bytes into out_ and err_,
 * and both waitForOutput and finish loop around pump. finish closes the input, reaps the child and
 * clears pid_, so signal belongs before it.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace zelvo::test {

namespace {

// Leaves -1 behind, so the destructor can pass input_ again after finish has closed it.
void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& input, bool keepInputOpen) {
    int in[2];
    int out[2];
    int err[2];
    // Close-on-exec keeps the parent's pipe ends out of the new program, while dup2 clears it on
    // the copies at 0, 1 and 2. A child that still held in[1] would never see the end of its own
    // input.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        std::abort();
    }
    // A child that exits early must not kill the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    input_ = in[1];
    output_ = out[0];
    error_ = err[0];
    std::size_t written = 0;
    while (written < input.size()) {
        const ssize_t n = ::write(input_, input.data() + written, input.size() - written);
        // With SIGPIPE ignored, a write to a child that has closed its input gives -1, and the
        // rest of the input is given up.
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    if (!keepInputOpen) {
        closeFd(input_);
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    closeFd(input_);
    closeFd(output_);
    closeFd(error_);
}

long readAvailable(int fd, std::string& out, int timeoutMs) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, timeoutMs) <= 0) {
        return 0;
    }
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
        return -1;
    }
    out.append(buffer, static_cast<std::size_t>(n));
    return static_cast<long>(n);
}

bool ChildProcess::pump(int timeoutMs) {
    // Both streams at once, so that a quiet one does not hold up the other.
    pollfd fds[2] = {{output_, POLLIN, 0}, {error_, POLLIN, 0}};
    if (::poll(fds, 2, timeoutMs) <= 0) {
        return false;
    }
    bool any = false;
    for (const pollfd& fd : fds) {
        if ((fd.revents & (POLLIN | POLLHUP)) != 0) {
            // The read stands before || so that it runs even when any is already true; the other
            // way round, output would hold up error.
            any = readAvailable(fd.fd, fd.fd == output_ ? out_ : err_, 0) > 0 || any;
        }
    }
    return any;
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (out_.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        pump(20);
    }
    return true;
}

void ChildProcess::signal(int number) { ::kill(pid_, number); }

ChildResult ChildProcess::finish(std::chrono::milliseconds timeout) {
    closeFd(input_);
    const auto until = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    bool exited = false;
    // Reading between the checks keeps a child with much output from blocking on a full pipe and
    // never exiting.
    while (!exited) {
        pump(20);
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            exited = true;
        } else if (std::chrono::steady_clock::now() >= until) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            exited = true;
        }
    }
    // The child is reaped, so the destructor must not kill this number, which the system may
    // reuse.
    pid_ = -1;
    // Bytes written just before the exit can still be in the pipes; this goes on until a pass adds
    // nothing.
    while (pump(0)) {
    }
    ChildResult result;
    // A child killed by SIGKILL, signal 9, gives 137.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = out_;
    result.err = err_;
    return result;
}

ChildResult runTool(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& input) {
    ChildProcess child(program, arguments, input);
    return child.finish();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        // "a\n\nb" gives "a", "" and "b"; "a\n" gives just "a", since start then equals the size.
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

}  // namespace zelvo::test
