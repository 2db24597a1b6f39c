#include "host_session.hpp"

#include <chrono>

#include "capability_info.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

namespace zelvo::host {

namespace {

// A short nap; std::this_thread is missing from some mingw-w64 thread models.
void nap() {
#if defined(_WIN32)
    Sleep(5);
#else
    const timespec interval{0, 5 * 1000 * 1000};
    nanosleep(&interval, nullptr);
#endif
}

}  // namespace

HostSession::HostSession(const DriverExports& driver, std::FILE* out, std::FILE* err, line::Line* port)
    : driver_(driver), out_(out), err_(err), port_(port) {}

HostSession::~HostSession() {
    if (handle_ != nullptr) {
        driver_.release(handle_);
    }
}

bool HostSession::open(const char* params) {
    handle_ = driver_.init(this, 0, params, &HostSession::onSend, &HostSession::onParameterChanged);
    if (handle_ == nullptr) {
        std::fprintf(err_, "zelvo-host: the driver could not create an instance\n");
        return false;
    }
    return true;
}

std::int32_t HostSession::onSend(void* context, const std::uint8_t* data, std::int32_t length) {
    auto* self = static_cast<HostSession*>(context);
    const auto count = static_cast<std::size_t>(length < 0 ? 0 : length);
    std::fprintf(self->out_, "%s\n", tools::describeFrame(data, count).c_str());
    std::fflush(self->out_);
    if (self->port_ != nullptr && !self->port_->write(data, count)) {
        std::fprintf(self->err_, "zelvo-host: %s\n", self->port_->error().c_str());
        self->lineFailed_ = true;
    }
    if (const auto frame = tools::asFrame(data, count)) {
        const tools::PelcoCommand command = tools::decodeCommand(*frame);
        if (command.kind == tools::PelcoCommand::Kind::Motion) {
            self->drive_ = command;
        }
    }
    return 0;
}

std::int32_t HostSession::onParameterChanged(void* context, const char* name, const char* value) {
    auto* self = static_cast<HostSession*>(context);
    std::fprintf(self->out_, "parameter %s changed to %s\n", name, value);
    std::fflush(self->out_);
    return 0;
}

void HostSession::refused(const HostCommand& command, std::int32_t result) {
    const char* meaning = result == ZELVODLL_ERR_UNKNOWN_COMMAND ? "unknown command"
                          : result == ZELVODLL_ERR_OUT_OF_RANGE  ? "value out of range"
                                                                 : "unexpected result";
    std::fprintf(err_, "zelvo-host: '%s' refused: %d (%s)\n", command.line.c_str(), static_cast<int>(result),
                 meaning);
    std::fflush(err_);
}

bool HostSession::run(const HostCommand& command, const std::atomic<bool>& stop) {
    lineFailed_ = false;
    switch (command.kind) {
        case HostCommand::Kind::Info:
            printInfo();
            return true;
        case HostCommand::Kind::Move: {
            const std::int32_t result = driver_.movePtz(handle_, command.pan, command.tilt, command.zoom);
            if (result != 0) {
                refused(command, result);
                return false;
            }
            return !lineFailed_;
        }
        case HostCommand::Kind::Execute: {
            const std::int32_t result = driver_.execute(handle_, command.code, command.value);
            if (result != ZELVODLL_OK) {
                refused(command, result);
                return false;
            }
            return !lineFailed_;
        }
        case HostCommand::Kind::Event:
            driver_.handleEvent(handle_, command.name.c_str(), command.text.c_str());
            return !lineFailed_;
        case HostCommand::Kind::Wait: {
            const auto until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(command.milliseconds);
            while (!stop && std::chrono::steady_clock::now() < until) {
                nap();
            }
            return true;
        }
    }
    return true;
}

void HostSession::stopIfMoving() {
    if (handle_ == nullptr || !drive_.moving()) {
        return;
    }
    // The stop frame, then a stop for each lens drive the last frame ran.
    const tools::PelcoCommand driven = drive_;
    driver_.movePtz(handle_, 0, 0, 0);
    if (driven.focus != 0) {
        driver_.execute(handle_, ZELVODLL_CMD_FOCUS, 0);
    }
    if (driven.iris != 0) {
        driver_.execute(handle_, ZELVODLL_CMD_IRIS, 0);
    }
}

void HostSession::printInfo() {
    const char* const* models = driver_.getModelList(nullptr);
    for (std::size_t i = 0; models != nullptr && models[i] != nullptr; ++i) {
        std::fprintf(out_, "model: %s\n", models[i]);
    }
    const char* document = driver_.getCapabilities(nullptr);
    const CapabilityInfo info = readCapabilities(document != nullptr ? document : "");
    std::fprintf(out_, "presets: %s\n", info.presetRange.c_str());
    for (const auto& parameter : info.parameters) {
        std::fprintf(out_, "parameter: %s (default %s)\n", parameter.name.c_str(),
                     parameter.defaultValue.c_str());
    }
    for (const auto& button : info.buttons) {
        std::fprintf(out_, "button: %s (%s)\n", button.id.c_str(), button.label.c_str());
    }
    std::fprintf(out_, "line: %s %s\n", info.lineType.c_str(), info.lineSettings.c_str());
    std::fflush(out_);
}

}  // namespace zelvo::host
