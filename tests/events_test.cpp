// Control events through zelvodll_handleEvent: auxiliary buttons and the
// address parameter with its correction report.
#include <cstdint>
#include <optional>
#include <string>

#include "host_fixture.hpp"

namespace zelvo::test {
namespace {

struct EventCase {
    const char* name;
    const char* value;
    std::optional<Bytes> frame;         // sent at address 50; none: nothing may be sent
    int addressAfter;                   // low 8 bits of the address afterwards
    std::optional<std::string> report;  // the corrected value reported, if any
};

// Every row starts on an instance at address 50.
const EventCase kEventCases[] = {
    {"AUX1", "press", frameFor(50, 0x00, 0x09, 0, 1), 50, std::nullopt},
    {"AUX1", "release", frameFor(50, 0x00, 0x0B, 0, 1), 50, std::nullopt},
    {"AUX2", "press", frameFor(50, 0x00, 0x09, 0, 2), 50, std::nullopt},
    {"AUX2", "release", frameFor(50, 0x00, 0x0B, 0, 2), 50, std::nullopt},
    {"AUX3", "press", frameFor(50, 0x00, 0x09, 0, 3), 50, std::nullopt},
    {"AUX3", "release", frameFor(50, 0x00, 0x0B, 0, 3), 50, std::nullopt},
    {"AUX4", "press", frameFor(50, 0x00, 0x09, 0, 4), 50, std::nullopt},
    {"AUX4", "release", frameFor(50, 0x00, 0x0B, 0, 4), 50, std::nullopt},
    // Neither press nor release: there is no command to send.
    {"AUX1", "toggle", std::nullopt, 50, std::nullopt},
    {"AUX2", "", std::nullopt, 50, std::nullopt},
    {"AUX3", "Press", std::nullopt, 50, std::nullopt},
    {"AUX4", "press ", std::nullopt, 50, std::nullopt},
    // Names compare exactly.
    {"aux1", "press", std::nullopt, 50, std::nullopt},
    {"AUX5", "press", std::nullopt, 50, std::nullopt},
    {"AUX0", "press", std::nullopt, 50, std::nullopt},
    {"AUX1 ", "press", std::nullopt, 50, std::nullopt},
    {"AUX", "press", std::nullopt, 50, std::nullopt},
    {"", "", std::nullopt, 50, std::nullopt},
    {"Address", "5", std::nullopt, 50, std::nullopt},
    {"address ", "5", std::nullopt, 50, std::nullopt},
    // Address values in range are taken silently.
    {"address", "64", std::nullopt, 64, std::nullopt},
    {"address", "1", std::nullopt, 1, std::nullopt},
    {"address", "127", std::nullopt, 127, std::nullopt},
    {"address", "0127", std::nullopt, 127, std::nullopt},
    {"address", " \t\n\v\f\r9xyz", std::nullopt, 9, std::nullopt},
    {"address", "+12", std::nullopt, 12, std::nullopt},
    // Out of range values are corrected into 1..127 and reported.
    {"address", "0", std::nullopt, 1, "1"},
    {"address", "-5", std::nullopt, 1, "1"},
    {"address", "128", std::nullopt, 127, "127"},
    {"address", "200", std::nullopt, 127, "127"},
    {"address", "255", std::nullopt, 127, "127"},
    {"address", "not a number", std::nullopt, 1, "1"},
    {"address", "", std::nullopt, 1, "1"},
    {"address", "2147483647", std::nullopt, 127, "127"},
    {"address", "2147483648", std::nullopt, 127, "127"},
    {"address", "99999999999999999999999", std::nullopt, 127, "127"},
    {"address", "-2147483648", std::nullopt, 1, "1"},
    {"address", "-2147483649", std::nullopt, 1, "1"},
    {"address",
     "\xA0"
     "5",
     std::nullopt, 1, "1"},
};

class EventTest : public HostTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(EventTest, FrameAddressAndReport) {
    const EventCase& c = GetParam();
    Recorder recorder;
    ZelvoHandle camera = create(recorder, "<parameter name='address'>50</parameter>");
    recorder.probe = &dll();
    recorder.probeHandle = camera;
    // The host's own copy of the name, so the report can be checked to pass
    // this very pointer back.
    const std::string name = c.name;

    dll().handleEvent(camera, name.c_str(), c.value);

    if (c.frame) {
        ASSERT_EQ(recorder.frames.size(), 1U);
        EXPECT_EQ(recorder.frames[0], *c.frame);
    } else {
        EXPECT_TRUE(recorder.frames.empty());
    }
    if (c.report) {
        ASSERT_EQ(recorder.reports.size(), 1U);
        EXPECT_EQ(recorder.reports[0].name, name.c_str());
        EXPECT_EQ(recorder.reports[0].value, *c.report);
        // While the report runs the instance still holds its old address.
        EXPECT_EQ(recorder.reports[0].addressDuringReport, 50);
    } else {
        EXPECT_TRUE(recorder.reports.empty());
    }
    recorder.probe = nullptr;
    EXPECT_EQ(addressByte(camera, recorder), c.addressAfter);
}

INSTANTIATE_TEST_SUITE_P(Table, EventTest, ::testing::ValuesIn(kEventCases));

TEST_F(HostTest, CorrectionIsAppliedWhateverTheReportDoes) {
    // A report callback that itself changes the address: the driver still
    // stores its own corrected value when the callback returns.
    struct Meddler {
        const loader::DriverExports* dll;
        ZelvoHandle handle;
        Recorder recorder;
        static std::int32_t onChanged(void* context, const char*, const char*) {
            auto* self = static_cast<Meddler*>(context);
            self->dll->handleEvent(self->handle, "address", "77");
            return -1;
        }
        static std::int32_t onSend(void* context, const std::uint8_t* data, std::int32_t length) {
            return Recorder::onSend(&static_cast<Meddler*>(context)->recorder, data, length);
        }
    } meddler{&dll(), nullptr, {}};
    meddler.handle = dll().init(&meddler, 0, nullptr, &Meddler::onSend, &Meddler::onChanged);
    ASSERT_NE(meddler.handle, nullptr);
    dll().handleEvent(meddler.handle, "address", "0");
    dll().movePtz(meddler.handle, 0, 0, 0);
    ASSERT_EQ(meddler.recorder.frames.size(), 1U);
    EXPECT_EQ(meddler.recorder.frames[0][1], 1);
    dll().release(meddler.handle);
}

TEST_F(HostTest, NullEventTextsAreIgnored) {
    Recorder recorder;
    ZelvoHandle camera = create(recorder, "<parameter name='address'>50</parameter>");
    dll().handleEvent(camera, nullptr, "press");
    dll().handleEvent(camera, "AUX1", nullptr);
    dll().handleEvent(camera, "address", nullptr);
    dll().handleEvent(camera, nullptr, nullptr);
    EXPECT_TRUE(recorder.frames.empty());
    EXPECT_TRUE(recorder.reports.empty());
    EXPECT_EQ(addressByte(camera, recorder), 50);
}

}  // namespace
}  // namespace zelvo::test
