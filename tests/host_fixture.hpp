// A stand-in host: one recorder per host context that keeps everything the
// driver hands to the callbacks, and a fixture that creates instances
// through the loaded library and releases them afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "built_driver.hpp"

namespace zelvo::test {

using Bytes = std::vector<std::uint8_t>;

// A whole frame as the camera should receive it, checksum included.
inline Bytes frameFor(std::uint8_t address, std::uint8_t command1, std::uint8_t command2, std::uint8_t data1,
                      std::uint8_t data2) {
    const auto sum = static_cast<std::uint8_t>(address + command1 + command2 + data1 + data2);
    return {0xFF, address, command1, command2, data1, data2, sum};
}

struct Report {
    const char* name = nullptr;  // the pointer exactly as the driver passed it
    std::string value;
    int addressDuringReport = -1;  // byte 1 of a frame sent from inside the report
};

struct Recorder {
    std::vector<Bytes> frames;
    std::vector<Report> reports;
    // When set, each report sends a stop frame on this handle from inside the
    // callback, which shows the address the instance held at that moment.
    const loader::DriverExports* probe = nullptr;
    ZelvoHandle probeHandle = nullptr;

    static std::int32_t onSend(void* context, const std::uint8_t* data, std::int32_t length) {
        auto* self = static_cast<Recorder*>(context);
        self->frames.emplace_back(data, data + length);
        return 0;
    }

    static std::int32_t onParameterChanged(void* context, const char* name, const char* value) {
        auto* self = static_cast<Recorder*>(context);
        Report report{name, value, -1};
        if (self->probe != nullptr) {
            const std::size_t before = self->frames.size();
            self->probe->movePtz(self->probeHandle, 0, 0, 0);
            if (self->frames.size() == before + 1) {
                if (self->frames.back().size() > 1) {
                    report.addressDuringReport = self->frames.back()[1];
                }
                self->frames.pop_back();
            }
        }
        self->reports.push_back(std::move(report));
        return 0;
    }
};

class HostTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(builtDriver().loaded()) << builtDriver().error(); }

    void TearDown() override {
        for (ZelvoHandle handle : handles_) {
            dll().release(handle);
        }
    }

    static const loader::DriverExports& dll() { return builtDriver().exports(); }

    // An instance whose callbacks record into recorder (either callback may
    // be left out with a null).
    ZelvoHandle create(Recorder& recorder, const char* params = nullptr, SendDataFn send = &Recorder::onSend,
                       ParameterChangedFn changed = &Recorder::onParameterChanged) {
        ZelvoHandle handle = dll().init(&recorder, 0, params, send, changed);
        EXPECT_NE(handle, nullptr);
        handles_.push_back(handle);
        return handle;
    }

    // Byte 1 of a stop frame: the low 8 bits of the instance's address now.
    static int addressByte(ZelvoHandle handle, Recorder& recorder) {
        const std::size_t before = recorder.frames.size();
        dll().movePtz(handle, 0, 0, 0);
        if (recorder.frames.size() != before + 1) {
            return -1;
        }
        const int address = recorder.frames.back()[1];
        recorder.frames.pop_back();
        return address;
    }

private:
    std::vector<ZelvoHandle> handles_;
};

}  // namespace zelvo::test
