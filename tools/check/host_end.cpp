#include "host_end.hpp"

#include "protocol.hpp"

namespace zelvo::check {

HostEnd::~HostEnd() { release(); }

bool HostEnd::open(const char* params, bool withSend, bool withChanged) {
    release();
    handle_ = driver_.init(this, 0, params, withSend ? &HostEnd::sendData : nullptr,
                           withChanged ? &HostEnd::parameterChanged : nullptr);
    return handle_ != nullptr;
}

void HostEnd::release() {
    if (handle_ != nullptr) {
        ZelvoHandle handle = handle_;
        handle_ = nullptr;
        driver_.release(handle);
    }
}

void HostEnd::record(std::string event) { events_.push_back(std::move(event)); }

std::string HostEnd::take() {
    std::string text;
    for (const std::string& event : events_) {
        text += (text.empty() ? "" : "; ") + event;
    }
    events_.clear();
    return text.empty() ? "nothing" : text;
}

std::string HostEnd::after(std::int32_t result) { return outcome(take(), result); }

std::int32_t ZELVODLL_CALL HostEnd::sendData(void* context, const std::uint8_t* data, std::int32_t length) {
    auto& host = *static_cast<HostEnd*>(context);
    if (data == nullptr || length != 7) {
        host.record("a frame of length " + std::to_string(length) +
                    (data == nullptr ? " at a null pointer" : ""));
    } else {
        host.record(hex(data, 7));
    }
    if (host.onSend) {
        const Hook hook = std::move(host.onSend);
        host.onSend = nullptr;
        hook(host);
    }
    return 0;
}

std::int32_t ZELVODLL_CALL HostEnd::parameterChanged(void* context, const char* name, const char* value) {
    auto& host = *static_cast<HostEnd*>(context);
    const std::string shownName = name == nullptr ? "(null)" : name;
    const std::string shownValue = value == nullptr ? "(null)" : value;
    host.record(
        "reported " + shownName + "=" + shownValue +
        (host.eventName == nullptr || name == host.eventName ? "" : " (not the host's name pointer)"));
    if (host.onReport) {
        const Hook hook = std::move(host.onReport);
        host.onReport = nullptr;
        hook(host);
    }
    return 0;
}

std::string outcome(const std::string& transcript, std::int32_t result) {
    return transcript + ", returns " + std::to_string(result);
}

}  // namespace zelvo::check
