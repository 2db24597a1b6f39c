// One camera driven through a loaded driver: runs host commands, prints
// every frame decoded, writes frames to the line, and never leaves the
// camera moving when the session ends.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "driver_library.hpp"
#include "host_commands.hpp"
#include "line.hpp"
#include "pelco_decoder.hpp"

namespace zelvo::host {

class HostSession {
public:
    // port may be null: frames are then only printed.
    HostSession(const DriverExports& driver, std::FILE* out, std::FILE* err, line::Line* port);
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // Creates the driver instance with the initialisation text (null: none).
    bool open(const char* params);

    // Runs one command. False when the driver refused it or the line failed;
    // the session goes on either way. stop is polled during a wait.
    bool run(const HostCommand& command, const std::atomic<bool>& stop);

    // Sends the stop frames the camera needs if the last motion or lens
    // frame left it moving.
    void stopIfMoving();

    void printInfo();

private:
    static std::int32_t onSend(void* context, const std::uint8_t* data, std::int32_t length);
    static std::int32_t onParameterChanged(void* context, const char* name, const char* value);
    void refused(const HostCommand& command, std::int32_t result);

    const DriverExports& driver_;
    std::FILE* out_;
    std::FILE* err_;
    line::Line* port_;
    ZelvoHandle handle_ = nullptr;
    bool lineFailed_ = false;
    // The camera's drive state as the last motion or lens frame set it.
    tools::PelcoCommand drive_;
};

}  // namespace zelvo::host
