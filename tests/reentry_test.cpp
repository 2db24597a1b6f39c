// Calls back into the driver from inside its callbacks: releasing the
// instance the callback is for, further requests on it, and both. Run under
// AddressSanitizer and valgrind too, which see any use of freed memory.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "host_fixture.hpp"

namespace zelvo::test {
namespace {

// The request whose callback calls back in. Every row starts on an instance
// at address 50.
enum class Trigger { Move, Execute, AuxEvent, AddressEvent };

// What the callback does, the first time it runs.
enum class Action { Release, NestedRequests, ReleaseThenNested };

// The frame each trigger sends at address 50 (the address event sends none).
Bytes triggerFrame(Trigger trigger) {
    switch (trigger) {
        case Trigger::Move:
            return frameFor(50, 0x00, 0x02, 0x11, 0x00);
        case Trigger::Execute:
            return frameFor(50, 0x00, 0x07, 0x00, 0x05);
        case Trigger::AuxEvent:
            return frameFor(50, 0x00, 0x09, 0x00, 0x01);
        case Trigger::AddressEvent:
            break;
    }
    return {};
}

// A host whose callbacks record what they get and, once, call back in.
struct CallingBackHost {
    const DriverExports* dll = nullptr;
    ZelvoHandle handle = nullptr;
    Action action = Action::Release;
    bool acted = false;
    bool released = false;
    std::vector<Bytes> frames;
    std::vector<std::string> reports;
    // What the nested requests returned.
    std::int32_t nestedMove = -100;
    std::int32_t nestedExecute = -100;

    void act() {
        if (acted) {
            return;
        }
        acted = true;
        if (action != Action::NestedRequests) {
            dll->release(handle);
            released = true;
        }
        if (action == Action::Release) {
            return;
        }
        nestedMove = dll->movePtz(handle, 0, 0, 0);
        nestedExecute = dll->execute(handle, ZELVODLL_CMD_GOTO_PRESET, 7);
        dll->handleEvent(handle, "AUX2", "release");
        // In range: taken without a report. Out of range: reported.
        dll->handleEvent(handle, "address", "60");
        dll->handleEvent(handle, "address", "0");
        // A second release of the same instance changes nothing.
        if (released) {
            dll->release(handle);
        }
    }

    static std::int32_t onSend(void* context, const std::uint8_t* data, std::int32_t length) {
        auto* self = static_cast<CallingBackHost*>(context);
        self->frames.emplace_back(data, data + length);
        self->act();
        return 0;
    }

    static std::int32_t onChanged(void* context, const char* /*name*/, const char* value) {
        auto* self = static_cast<CallingBackHost*>(context);
        self->reports.emplace_back(value);
        self->act();
        return 0;
    }
};

void request(const DriverExports& dll, ZelvoHandle handle, Trigger trigger) {
    switch (trigger) {
        case Trigger::Move:
            EXPECT_EQ(dll.movePtz(handle, 100, 0, 0), 0);
            break;
        case Trigger::Execute:
            EXPECT_EQ(dll.execute(handle, ZELVODLL_CMD_GOTO_PRESET, 5), ZELVODLL_OK);
            break;
        case Trigger::AuxEvent:
            dll.handleEvent(handle, "AUX1", "press");
            break;
        case Trigger::AddressEvent:
            dll.handleEvent(handle, "address", "200");
            break;
    }
}

class Reentry : public ::testing::TestWithParam<std::tuple<Trigger, Action>> {
protected:
    void SetUp() override {
        ASSERT_TRUE(builtDriver().loaded()) << builtDriver().error();
        host.dll = &builtDriver().exports();
        host.action = std::get<1>(GetParam());
        host.handle = host.dll->init(&host, 0, "<parameter name='address'>50</parameter>",
                                     &CallingBackHost::onSend, &CallingBackHost::onChanged);
        ASSERT_NE(host.handle, nullptr);
    }
    void TearDown() override {
        if (!host.released) {
            host.dll->release(host.handle);
        }
    }
    CallingBackHost host;
};

TEST_P(Reentry, FromInsideACallback) {
    const auto [trigger, action] = GetParam();
    request(*host.dll, host.handle, trigger);
    ASSERT_TRUE(host.acted);

    std::vector<Bytes> expected;
    if (trigger != Trigger::AddressEvent) {
        expected.push_back(triggerFrame(trigger));
    }
    std::vector<std::string> reports;
    if (trigger == Trigger::AddressEvent) {
        reports.emplace_back("127");
    }
    if (action == Action::NestedRequests) {
        // Inside an address report the old address still holds.
        expected.push_back(frameFor(50, 0x00, 0x00, 0x00, 0x00));
        expected.push_back(frameFor(50, 0x00, 0x07, 0x00, 0x07));
        expected.push_back(frameFor(50, 0x00, 0x0B, 0x00, 0x02));
        reports.emplace_back("1");
        EXPECT_EQ(host.nestedMove, 0);
        EXPECT_EQ(host.nestedExecute, ZELVODLL_OK);
    } else if (action == Action::ReleaseThenNested) {
        // A released instance acts as a null handle.
        EXPECT_EQ(host.nestedMove, 0);
        EXPECT_EQ(host.nestedExecute, ZELVODLL_ERR_UNKNOWN_COMMAND);
    }
    EXPECT_EQ(host.frames, expected);
    EXPECT_EQ(host.reports, reports);

    if (!host.released) {
        // The outer request finished after the nested ones: an address
        // event stores its own corrected value last.
        host.frames.clear();
        host.dll->movePtz(host.handle, 0, 0, 0);
        ASSERT_EQ(host.frames.size(), 1U);
        EXPECT_EQ(host.frames[0][1], trigger == Trigger::AddressEvent ? 127 : 1);
    }
}

INSTANTIATE_TEST_SUITE_P(EachCallback, Reentry,
                         ::testing::Combine(::testing::Values(Trigger::Move, Trigger::Execute,
                                                              Trigger::AuxEvent, Trigger::AddressEvent),
                                            ::testing::Values(Action::Release, Action::NestedRequests,
                                                              Action::ReleaseThenNested)));

// A release two calls deep: the nested call returns to a callback whose
// instance is gone, and the outermost call frees it.
TEST(ReentryDepth, ReleaseInsideANestedCallTakesEffectForTheRest) {
    ASSERT_TRUE(builtDriver().loaded()) << builtDriver().error();
    struct Host {
        const DriverExports* dll;
        ZelvoHandle handle;
        int depth = 0;
        std::vector<Bytes> frames;
        static std::int32_t onSend(void* context, const std::uint8_t* data, std::int32_t length) {
            auto* self = static_cast<Host*>(context);
            self->frames.emplace_back(data, data + length);
            ++self->depth;
            if (self->depth == 1) {
                self->dll->movePtz(self->handle, 0, 0, 0);
                // Released by the nested call's callback: nothing goes out.
                self->dll->movePtz(self->handle, 0, 0, 0);
                self->dll->handleEvent(self->handle, "AUX3", "press");
            } else if (self->depth == 2) {
                self->dll->release(self->handle);
            }
            return 0;
        }
    } host{&builtDriver().exports(), nullptr, 0, {}};
    host.handle = host.dll->init(&host, 0, nullptr, &Host::onSend, nullptr);
    ASSERT_NE(host.handle, nullptr);
    host.dll->execute(host.handle, ZELVODLL_CMD_SET_PRESET, 9);
    const std::vector<Bytes> expected{frameFor(1, 0x00, 0x03, 0x00, 0x09),
                                      frameFor(1, 0x00, 0x00, 0x00, 0x00)};
    EXPECT_EQ(host.frames, expected);
}

}  // namespace
}  // namespace zelvo::test
