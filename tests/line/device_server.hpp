// A serial device server for the tests, on 127.0.0.1, as the bench meets
// one: it takes one client at a time, puts what it receives on a "camera
// line" of its own (4800,8N1 unless told otherwise: 480 bytes a second) and
// reads from the socket only as fast as that line carries bytes, into a
// buffer of 16 bytes that it drops when its client leaves (as ser2net does).
// Every byte that goes on the line is kept with the time it went there. On
// command it stalls, turns clients away with words, refuses connections,
// resets its client or restarts on the same port.
//
// In a C++ test: link zelvo_test_device_server and use the class below (or
// ServedLine, the server with a line opened on it for a port scheme).
// From Python: tests/line/device_server.py runs the program and follows it.
// From a shell (or another language): run zelvo-test-device-server
// [--baud N] [--telnet]. It prints "listening PORT" when it takes
// connections (again after a restart), then one line per event:
//   connected       a client was taken
//   left N          the client left or was dropped; N bytes that waited
//                   for the line were dropped with it
//   line HH T       byte HH (hex) went on the camera line at T, in
//                   microseconds of CLOCK_MONOTONIC (Python's
//                   time.monotonic_ns() // 1000, C++'s steady_clock)
//   ok COMMAND      a command on standard input took effect
// Commands, one a line on its standard input: carry, stall, busy TEXT,
// refuse, listen, reset, restart MS, quit (as the methods below). The end
// of its standard input ends it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "line.hpp"
#include "telnet/framing.hpp"

namespace zelvo::test {

class DeviceServer {
public:
    using Clock = std::chrono::steady_clock;

    struct LineByte {
        std::uint8_t value;
        Clock::time_point at;  // when it went on the camera line
    };
    struct LineFrame {
        std::vector<std::uint8_t> bytes;
        Clock::time_point at;  // when its first byte went on the line
        bool isStop() const;
    };

    struct Options {
        int baud = 4800;
        int bitsPerByte = 10;  // a start bit, 8 data bits, a stop bit
        // Speaks RFC 2217: agrees to the COM-PORT-OPTION, confirms each
        // setting it is given and takes the speed for its line.
        bool telnet = false;
    };

    DeviceServer() : DeviceServer(Options{}) {}
    explicit DeviceServer(Options options);
    ~DeviceServer();
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    // "socket://127.0.0.1:PORT" (or with the scheme given).
    std::string port(const char* scheme = "socket") const;
    int portNumber() const { return port_; }
    std::chrono::microseconds byteTime() const;

    // Commands; each has taken effect when it returns.
    void carry();  // takes bytes at the line's pace (as it starts)
    void stall();  // takes nothing more from its client
    // Each new client gets the words (after its Telnet offers, with
    // options.telnet) and is closed, as ser2net does when its port is taken.
    void busy(const std::string& words);
    void refuse();  // stops listening: connections are refused
    void listen();  // listens on the same port again
    void reset();   // resets its client's connection
    // As a server killed and started again: the client's connection reset,
    // nobody listening for down, then listening on the same port again.
    void restart(std::chrono::milliseconds down);

    // What went on the camera line so far.
    std::vector<LineByte> lineBytes();
    // The same as frames: each sync byte with six more and a right checksum.
    std::vector<LineFrame> frames();
    int connections();  // clients taken so far
    bool listening();

    // Waits until at least count bytes are on the line; false after timeout.
    bool waitForBytes(std::size_t count, std::chrono::milliseconds timeout);
    bool waitForConnections(int count, std::chrono::milliseconds timeout);

    // The events as the program prints them, each taken once ("connected",
    // "left 3", "listening 40123"); line bytes are not among them.
    std::vector<std::string> takeEvents();

private:
    enum class Mode { Carry, Stall, Busy };
    void serve();
    bool openListener();
    void dropClient(bool resetIt);
    void takeClient();
    void readClient();
    void moveLine(Clock::time_point now);
    void telnetAnswers(const std::vector<line::telnet::Event>& events);

    Options options_;
    int port_ = 0;
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    Mode mode_ = Mode::Carry;
    std::string busyWords_;
    int listener_ = -1;
    int client_ = -1;
    Clock::time_point backAt_{};
    bool restarting_ = false;
    int connections_ = 0;
    std::deque<std::uint8_t> buffer_;
    Clock::time_point lineFree_{};
    std::chrono::microseconds byteTime_;
    line::telnet::Reader reader_;
    std::vector<LineByte> line_;
    std::vector<std::string> events_;
    std::thread thread_;
};

// A device server for a port scheme ("socket", or "rfc2217": it speaks
// Telnet) and a line opened on it at its own speed, 8N1, as the tools open
// one. Whether the line opened is the test's to judge (opened.line).
struct ServedLine {
    explicit ServedLine(const char* scheme);
    DeviceServer server;
    line::OpenedLine opened;
};

}  // namespace zelvo::test
