/*
 * Runs one group in a forked child and turns what became of it into a GroupOutcome. Three pipes
 * join the two processes: one carries the report lines, the other two stand in for the child's
 * standard output and error. The child runs the group and exits, while the parent feeds the report
 * pipe to a ChildOutput, reaps the child or kills it at the deadline, and collects the output left
 * over. Both processes hold the read ends of the two output pipes, so the parent leaves them alone
 * until the report pipe is done.
 */
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "isolated_run.hpp"

namespace zelvo::check {

namespace {

// The status of a child that could not even take its channel.
constexpr int kChildFailed = 125;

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
    // A number the table lacks keeps this form, so 64 starts as "signal 64 (64"; a known one has
    // it replaced by its name.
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

// The child's read ends of its own standard output and error, read
// without waiting after each call into the driver.
int gOutputReadEnd[3] = {-1, -1, -1};
std::mutex gOutputMutex;

// Ends still at -1 are skipped and closed ones are set back to -1, so a pair whose pipe() was
// never reached can be passed too.
void closeBoth(int ends[2]) {
    for (int i = 0; i < 2; ++i) {
        if (ends[i] >= 0) {
            close(ends[i]);
            ends[i] = -1;
        }
    }
}

// Everything readable now on a pipe set not to wait.
std::string readAvailable(int fd) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Ends on end of file as well as on EAGAIN, which an empty pipe gives while a writer still
        // has it open.
        if (got <= 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

// Room for what a chatty driver writes in one call.
void widen(int fd) {
#if defined(F_SETPIPE_SZ)
    // The result is not looked at: where the system refuses 1 MiB, the pipe keeps the size it had.
    fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#else
    (void)fd;
#endif
}

}  // namespace

// A forked child already has its channel and token in memory, so there is nothing to take from
// standard input.
std::optional<ReportChannel> prepareGroupProcess() { return std::nullopt; }

bool runOnHostStack(void (*body)(void*), void* argument) {
    struct Start {
        void (*body)(void*);
        void* argument;
    } start{body, argument};
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return false;
    }
    pthread_attr_setstacksize(&attributes, kHostStackBytes);
    pthread_t thread;
    const int made = pthread_create(
        &thread, &attributes,
        [](void* given) -> void* {
            const Start& it = *static_cast<Start*>(given);
            it.body(it.argument);
            return nullptr;
        },
        &start);
    pthread_attr_destroy(&attributes);
    if (made != 0) {
        return false;
    }
    // start lives in this stack frame and the thread reads it, so the join must come before the
    // return.
    pthread_join(thread, nullptr);
    return true;
}

std::string takeDriverOutput(int stream) {
    if (stream < 1 || stream > 2) {
        return {};
    }
    // One reader at a time, so that two threads cannot split one stretch of output between them.
    const std::lock_guard lock(gOutputMutex);
    return gOutputReadEnd[stream] < 0 ? std::string() : readAvailable(gOutputReadEnd[stream]);
}

GroupOutcome runIsolated(const Group& group, const DriverExports& driver, const RunSettings& settings) {
    // Drawn before the fork, so that child and parent hold the same token.
    const std::string token = freshToken();
    int channel[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (pipe(channel) != 0 || pipe(out) != 0 || pipe(err) != 0) {
        // Saved first, as the close calls below may change errno.
        const std::string why = std::strerror(errno);
        closeBoth(channel);
        closeBoth(out);
        closeBoth(err);
        ChildOutput none;
        return none.finish(-1, "no pipe for the group: " + why);
    }
    widen(out[1]);
    widen(err[1]);
    for (const int end : {out[0], err[0]}) {
        // The flag belongs to the open pipe, not to the descriptor, so setting it before the fork
        // serves both processes. The write ends still block when full.
        fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
    }
    // A program the driver starts with exec must not keep the channel open, or the parent would
    // not see its end of file.
    fcntl(channel[1], F_SETFD, FD_CLOEXEC);
    // What is buffered now must not come out twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[1]);
        close(err[1]);
        // Set before the group runs; in the parent these stay -1, and takeDriverOutput gives an
        // empty string there.
        gOutputReadEnd[1] = out[0];
        gOutputReadEnd[2] = err[0];
        std::FILE* report = fdopen(channel[1], "w");
        if (report == nullptr) {
            // Skips the exit handlers, as no group has run; without an end line, the parent
            // reports exit status 125 before the group's end.
            _exit(kChildFailed);
        }
        // Ended as a host process ends, its exit handlers run: what they do
        // is the driver's too.
        std::exit(runInThisProcess(group, driver, ReportChannel{report, token}));
    }
    // The parent's copy has to go, or the read below would never meet end of file.
    close(channel[1]);
    close(out[1]);
    close(err[1]);
    ChildOutput output(token);
    if (child < 0) {
        const std::string why = std::strerror(errno);
        close(channel[0]);
        close(out[0]);
        close(err[0]);
        return output.finish(-1, "no process for the group: " + why);
    }

    // One deadline covers both the group's run and the child's ending after it.
    const auto deadline = std::chrono::steady_clock::now() + settings.limit;
    auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                     std::chrono::steady_clock::now())
            .count();
    };
    bool hung = false;
    std::string writtenOut;
    std::string writtenErr;
    int status = 0;
    bool reaped = false;
    for (;;) {
        if (left() <= 0) {
            hung = true;
            break;
        }
        pollfd readable = {channel[0], POLLIN, 0};
        // With 5000 ms left this waits up to 100 ms, so a silent channel still lets the exit check
        // and the deadline have their turn.
        const int ready = poll(&readable, 1, static_cast<int>(std::min<long long>(left(), 100)));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready > 0) {
            char buffer[4096];
            const ssize_t got = read(channel[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;  // every copy of the channel is closed: the child is ending
            }
            output.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        // A child that closed its channel and lives on is seen here too.
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            // The status is already collected and a second waitpid would find no child, so the
            // next loop is skipped.
            reaped = true;
            break;
        }
    }
    close(channel[0]);
    while (!reaped && !hung) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            reaped = true;
        } else if (done < 0 && errno != EINTR) {
            break;
        } else if (left() <= 0) {
            hung = true;
        } else {
            // What the child writes while it ends must not fill its pipes.
            writtenOut += readAvailable(out[0]);
            writtenErr += readAvailable(err[0]);
            usleep(2000);
        }
    }
    if (hung) {
        // SIGKILL cannot be caught or ignored, so the wait without a deadline that follows comes
        // to an end.
        kill(child, SIGKILL);
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // Bytes stay in a pipe after its writer is gone. Not blocking matters here, as a process the
    // driver left behind may still hold the write end.
    writtenOut += readAvailable(out[0]);
    writtenErr += readAvailable(err[0]);
    close(out[0]);
    close(err[0]);
    // Tested before the signal, or the SIGKILL sent above would be reported as the driver's own
    // end.
    if (hung) {
        return output.finish(-1, "no answer within " + std::to_string(settings.limit.count()) + " s",
                             writtenOut, writtenErr);
    }
    if (WIFSIGNALED(status)) {
        const int number = WTERMSIG(status);
        return output.finish(-1, "the process ended by signal " + signalText(number), writtenOut, writtenErr);
    }
    // A plain exit goes on without a verdict: finish() fails status 3 even after the group's end
    // line, and 0 without that line.
    return output.finish(WIFEXITED(status) ? WEXITSTATUS(status) : -1, {}, writtenOut, writtenErr);
}

}  // namespace zelvo::check
