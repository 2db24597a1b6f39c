/*
 * Runs a group in a forked child whose standard output is a pipe, while the parent feeds what
 * arrives to ChildOutput until the pipe ends or the time limit passes. The parent then collects
 * the child's status and turns a hang, a signal or an exit status into the group's outcome. The
 * child inherits the loaded driver through the fork, so the settings serve just for the limit
 * here.
 */
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "isolated_run.hpp"

namespace zelvo::check {

namespace {

// "SIGSEGV (11, Segmentation fault)": the name a driver author looks up.
std::string signalText(int number) {
    struct Name {
        int number;
        const char* name;
    };
    static constexpr Name kNames[] = {
        {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGILL, "SIGILL"},   {SIGFPE, "SIGFPE"},
        {SIGABRT, "SIGABRT"}, {SIGTRAP, "SIGTRAP"}, {SIGSYS, "SIGSYS"},   {SIGKILL, "SIGKILL"},
        {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGHUP, "SIGHUP"},
        {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
        {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"},
    };
    // Kept for a number outside the table: 28 would read "signal 28 (28, ...)".
    std::string name = "signal " + std::to_string(number);
    for (const Name& known : kNames) {
        if (known.number == number) {
            name = known.name;
        }
    }
    const char* description = strsignal(number);
    return name + " (" + std::to_string(number) +
           (description != nullptr ? ", " + std::string(description) : "") + ")";
}

}  // namespace

void prepareGroupProcess() {}

GroupOutcome runIsolated(const Group& group, const DriverExports& driver, const RunSettings& settings) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        // With a reason given, finish() yields a failed outcome placed before the first request.
        ChildOutput none;
        return none.finish(-1, std::string("no pipe for the group: ") + std::strerror(errno));
    }
    // What is buffered now must not come out twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[1]);
        // _exit skips the exit handlers and static destructors copied from the parent;
        // runInThisProcess has already flushed stdout.
        _exit(runInThisProcess(group, driver));
    }
    // The parent's own write end must go, or read() would never report the end of the output.
    close(pipeEnds[1]);
    ChildOutput output;
    if (child < 0) {
        close(pipeEnds[0]);
        return output.finish(-1, std::string("no process for the group: ") + std::strerror(errno));
    }

    const auto deadline = std::chrono::steady_clock::now() + settings.limit;
    bool hung = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            hung = true;
            break;
        }
        pollfd readable = {pipeEnds[0], POLLIN, 0};
        // Waits at most a second at a time, which also keeps a long limit within poll's int; the
        // loop then works out the time left again.
        const int ready = poll(&readable, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // 0 means that every write end is closed, so no more output can come.
        if (got <= 0) {
            break;
        }
        output.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipeEnds[0]);
    if (hung) {
        // SIGKILL cannot be caught or ignored, so the waitpid below does not wait on a hung
        // driver.
        kill(child, SIGKILL);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Asked before the signal, since a hung child would otherwise be reported as ended by the
    // SIGKILL sent above.
    if (hung) {
        return output.finish(-1, "no answer within " + std::to_string(settings.limit.count()) + " s");
    }
    if (WIFSIGNALED(status)) {
        const int number = WTERMSIG(status);
        return output.finish(-1, "the process ended by signal " + signalText(number));
    }
    return output.finish(WIFEXITED(status) ? WEXITSTATUS(status) : -1, {});
}

}  // namespace zelvo::check
