// The interactive prompt on a terminal of its own, as a user at a keyboard
// has it, with the line on a second pseudo-terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "device_server.hpp"
#include "host_test_support.hpp"

namespace zelvo::test {
namespace {

using Lines = std::vector<std::string>;

class PromptSession {
public:
    explicit PromptSession(const std::vector<std::string>& arguments) {
        pid_ = ::forkpty(&terminal_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            std::vector<char*> argv{const_cast<char*>(kHost.c_str())};
            for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execv(kHost.c_str(), argv.data());
            ::_exit(127);
        }
    }
    ~PromptSession() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        closeTerminal();
    }

    // Waits for text on the screen after what was already matched.
    bool expect(const std::string& text) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const std::size_t at = screen_.find(text, seen_);
            if (at != std::string::npos) {
                seen_ = at + text.size();
                return true;
            }
            if (std::chrono::steady_clock::now() >= until || readAvailable(terminal_, screen_, 50) < 0)
                return false;
        }
    }
    void type(const std::string& keys) {
        ASSERT_EQ(::write(terminal_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    void signal(int number) { ::kill(pid_, number); }
    // Waits up to a second for the host to be suspended.
    bool suspended() const {
        for (int i = 0; i < 100; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG | WUNTRACED) == pid_ && WIFSTOPPED(status)) return true;
            ::usleep(10 * 1000);
        }
        return false;
    }
    void closeTerminal() {
        if (terminal_ >= 0) ::close(terminal_);
        terminal_ = -1;
    }
    int finish() {
        while (terminal_ >= 0 && readAvailable(terminal_, screen_, 50) >= 0) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        const int status = waitForExit(pid_, std::chrono::seconds(10));
        pid_ = -1;
        return status;
    }
    const std::string& screen() const { return screen_; }

private:
    pid_t pid_ = -1;
    int terminal_ = -1;
    std::string screen_;
    std::size_t seen_ = 0;
};

// A host at its prompt, with the line to the camera.
class InteractiveSession : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(session.expect("zelvo> ")) << session.screen(); }

    // Sets the camera panning right and waits for the prompt back.
    void panRight() {
        session.type("move 100 0 0\r");
        ASSERT_TRUE(line.waitForBytes(7));
        ASSERT_TRUE(session.expect("zelvo> ")) << session.screen();
    }

    PseudoTerminal line;
    PromptSession session{{"--port", line.device}};
};

TEST_F(InteractiveSession, MistypedLinesGoOnAndCtrlDEndsWithTheCameraStopped) {
    session.type("move -100 0 0\r");
    ASSERT_TRUE(session.expect("FF 01 00 04 11 00 16  address 1: pan left at step 17")) << session.screen();
    session.type("mvoe\r");
    ASSERT_TRUE(session.expect("unknown command 'mvoe'")) << session.screen();
    ASSERT_TRUE(session.expect("zelvo> ")) << session.screen();
    session.type("\x04");
    ASSERT_TRUE(session.expect("address 1: stop")) << session.screen();
    // The typing mistake is reported and makes the exit status 1.
    EXPECT_EQ(session.finish(), 1);
    line.drain();
    EXPECT_EQ(line.frames(), (Lines{frameLine(1, 0, 0x04, 0x11, 0), stopLine(1)}));
}

TEST_F(InteractiveSession, CtrlCStopsTheCameraAndGivesThePromptBack) {
    // At the prompt, with the camera moving.
    ASSERT_NO_FATAL_FAILURE(panRight());
    session.type("\x03");
    ASSERT_TRUE(line.waitForBytes(14)) << session.screen();
    // The stop on a line of its own, then the prompt on a line of its own.
    ASSERT_TRUE(session.expect("address 1: stop")) << session.screen();
    ASSERT_TRUE(session.expect("zelvo> ")) << session.screen();
    {
        const std::string& screen = session.screen();
        const std::size_t stop = screen.rfind("FF 01 00 00 00 00 01  address 1: stop");
        ASSERT_NE(stop, std::string::npos);
        EXPECT_TRUE(stop > 0 && screen[stop - 1] == '\n') << screen;
        const std::size_t prompt = screen.find("zelvo> ", stop);
        ASSERT_NE(prompt, std::string::npos);
        EXPECT_TRUE(screen[prompt - 1] == '\n') << screen;
    }
    // During a wait.
    session.type("move 0 100 0\r");
    session.type("wait 30000\r");
    ASSERT_TRUE(line.waitForBytes(21));
    session.type("\x03");
    ASSERT_TRUE(line.waitForBytes(28)) << session.screen();
    ASSERT_TRUE(session.expect("zelvo> ")) << session.screen();
    // The session goes on; quit ends it.
    session.type("help\r");
    ASSERT_TRUE(session.expect("scan FROM TO [MS]")) << session.screen();
    session.type("preset goto 2\rquit\r");
    EXPECT_EQ(session.finish(), 0) << session.screen();
    line.drain();
    EXPECT_EQ(line.frames(),
              (Lines{frameLine(1, 0, 0x02, 0x11, 0), stopLine(1), frameLine(1, 0, 0x08, 0, 0x12), stopLine(1),
                     frameLine(1, 0, 0x07, 0, 2)}));
}

TEST_F(InteractiveSession, CtrlZStopsTheCameraThenSuspendsAndTheSessionGoesOnStopped) {
    ASSERT_NO_FATAL_FAILURE(panRight());
    session.type("\x1A");
    ASSERT_TRUE(line.waitForBytes(14)) << session.screen();
    EXPECT_TRUE(session.suspended());
    session.signal(SIGCONT);
    ASSERT_TRUE(session.expect("zelvo> ")) << session.screen();
    session.type("preset goto 2\rquit\r");
    EXPECT_EQ(session.finish(), 0) << session.screen();
    line.drain();
    EXPECT_EQ(line.frames(),
              (Lines{frameLine(1, 0, 0x02, 0x11, 0), stopLine(1), frameLine(1, 0, 0x07, 0, 2)}));
}

TEST_F(InteractiveSession, HistoryRecallsTheLastLine) {
    session.type("preset goto 4\r");
    ASSERT_TRUE(line.waitForBytes(7));
    ASSERT_TRUE(session.expect("zelvo> ")) << session.screen();
    session.type("\x1B[A\r");  // up arrow, Enter
    ASSERT_TRUE(line.waitForBytes(14)) << session.screen();
    session.type("exit\r");
    EXPECT_EQ(session.finish(), 0);
    EXPECT_EQ(line.frames(), (Lines{frameLine(1, 0, 0x07, 0, 4), frameLine(1, 0, 0x07, 0, 4)}));
}

TEST_F(InteractiveSession, AClosedTerminalStopsTheCamera) {
    session.type("move 3000 0 0\r");
    ASSERT_TRUE(line.waitForBytes(7));
    session.closeTerminal();  // the hang-up: SIGHUP
    EXPECT_EQ(session.finish(), 128 + SIGHUP);
    line.drain();
    EXPECT_EQ(line.frames(), (Lines{frameLine(1, 0, 0x02, 0x2B, 0), stopLine(1)}));
}

// A device server lost while the camera moves and the operator types
// nothing: the host tries the port again at once, on its own, and the stop
// reaches the camera line once the server is back.
TEST(PromptLineLoss, TheLostLineIsTriedAgainWithoutAKeyAndGetsTheStop) {
    DeviceServer server;
    PromptSession session{{"--port", server.port()}};
    ASSERT_TRUE(session.expect("zelvo> ")) << session.screen();
    session.type("move 2000 0 0\r");
    ASSERT_TRUE(server.waitForBytes(7, std::chrono::seconds(5))) << session.screen();
    ASSERT_TRUE(session.expect("zelvo> ")) << session.screen();
    const auto lost = std::chrono::steady_clock::now();
    server.restart(std::chrono::milliseconds(1000));
    ASSERT_TRUE(session.expect("trying it again for 10 s to stop camera 1")) << session.screen();
    ASSERT_TRUE(server.waitForBytes(14, std::chrono::seconds(5))) << session.screen();
    const DeviceServer::LineFrame stop = server.frames().back();
    EXPECT_TRUE(stop.isStop());
    EXPECT_LT(stop.at - lost, std::chrono::milliseconds(2500));
    EXPECT_EQ(session.finish(), 3) << session.screen();
    EXPECT_NE(session.screen().find("back: the stops went out"), std::string::npos) << session.screen();
    // A retry follows: the failure does not say that nothing more is sent.
    EXPECT_EQ(session.screen().find("nothing more is sent"), std::string::npos) << session.screen();
}

// Ctrl-C while the lost line is tried again ends the tries at once and
// names the camera that may be moving; it does not begin them.
TEST(PromptLineLoss, CtrlCEndsTheRetryAndNamesTheCamera) {
    DeviceServer server;
    PromptSession session{{"--port", server.port()}};
    ASSERT_TRUE(session.expect("zelvo> ")) << session.screen();
    session.type("move 2000 0 0\r");
    ASSERT_TRUE(server.waitForBytes(7, std::chrono::seconds(5))) << session.screen();
    ASSERT_TRUE(session.expect("zelvo> ")) << session.screen();
    server.refuse();
    server.reset();
    ASSERT_TRUE(session.expect("trying it again")) << session.screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto signalled = std::chrono::steady_clock::now();
    session.type("\x03");
    EXPECT_EQ(session.finish(), 3) << session.screen();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::milliseconds(1000));
    EXPECT_NE(session.screen().find("camera 1: may be moving"), std::string::npos) << session.screen();
}

// --names: the prompt takes the names the panel shows, without regard to
// case, and says so when nothing has the name typed.
TEST(PromptNames, CameraAndPresetByName) {
    TestDirectory directory;
    const std::string names = directory.write(
        "names.json",
        R"({"cameras": {"3": {"name": "Yard", "presets": {"4": "gate"}}, "1": {"name": "Drive"}}})");
    PseudoTerminal line;
    PromptSession session{{"--port", line.device, "--address", "1,3", "--names", names}};
    ASSERT_TRUE(session.expect("zelvo> ")) << session.screen();
    session.type("camera yard\r");
    ASSERT_TRUE(session.expect("zelvo> ")) << session.screen();
    session.type("preset goto GATE\r");
    ASSERT_TRUE(session.expect("zelvo> ")) << session.screen();
    ASSERT_TRUE(line.waitForBytes(7)) << session.screen();
    session.type("preset goto porch\r");
    ASSERT_TRUE(session.expect("the camera at address 3 has no preset named 'porch'")) << session.screen();
    session.type("camera shed\r");
    ASSERT_TRUE(session.expect("no camera is named 'shed'")) << session.screen();
    session.type("camera drive\r");
    ASSERT_TRUE(session.expect("zelvo> ")) << session.screen();
    session.type("preset set gate\r");
    ASSERT_TRUE(session.expect("the camera at address 1 has no preset named 'gate'")) << session.screen();
    // Ctrl-D once the prompt reads again: typed ahead, the terminal may take it before the line editor.
    ASSERT_TRUE(session.expect("zelvo> ")) << session.screen();
    session.type("\x04");
    EXPECT_EQ(session.finish(), 1);  // the refused lines make the status 1
    line.drain();
    EXPECT_EQ(line.frames(), (Lines{frameLine(3, 0, 0x07, 0, 4)}));
}

// A readdress at the prompt moves the camera's names in the file: a change
// another program made meanwhile is taken first, and a file that no longer
// reads is not written over.
TEST(PromptNames, AReaddressMovesTheNamesInTheFile) {
    TestDirectory directory;
    const std::string names = directory.write("names.json", R"({"cameras": {"3": {"name": "Yard"}}})");
    PseudoTerminal line;
    PromptSession session{{"--port", line.device, "--address", "1,3", "--names", names}};
    ASSERT_TRUE(session.expect("zelvo> ")) << session.screen();
    directory.write("names.json", R"({"cameras": {"3": {"name": "Yard", "presets": {"5": "drive"}}}})");
    session.type("camera yard\raddress 9\rcamera yard\rpreset goto drive\r");
    ASSERT_TRUE(line.waitForBytes(7)) << session.screen();
    const auto onDisk = [&] {
        std::ifstream file(names);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    EXPECT_NE(onDisk().find(R"("9": {
      "name": "Yard",
      "presets": {
        "5": "drive")"),
              std::string::npos)
        << onDisk();
    const std::string malformed = R"({"cameras": {"9": {"name": "Yard",}}})";
    directory.write("names.json", malformed);
    session.type("address 10\r");
    ASSERT_TRUE(session.expect("does not read (line 1: not JSON")) << session.screen();
    ASSERT_TRUE(session.expect("the names of address 9 were not moved to 10")) << session.screen();
    EXPECT_EQ(onDisk(), malformed);
    ASSERT_TRUE(session.expect("zelvo> ")) << session.screen();
    session.type("\x04");
    EXPECT_EQ(session.finish(), 0);  // the readdress itself went out
    line.drain();
    EXPECT_EQ(line.frames(), (Lines{frameLine(9, 0, 0x07, 0, 5)}));
}

}  // namespace
}  // namespace zelvo::test
