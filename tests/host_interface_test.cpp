// The constant descriptions, instance lifecycle and the boundary rules for
// null handles and callbacks, as a host meets them.
#include <cstdint>
#include <cstring>
#include <string>

#include "c_header_check.h"
#include "host_fixture.hpp"

namespace zelvo::test {
namespace {

const char kExpectedCapabilities[] =
    "<caps><presetRange>1-255</presetRange><supports ptz='1' focus='auto' iris='manual'/>"
    "<parameter name='address'>1</parameter>"
    "<element type='button' id='AUX1' icon='1' pos='0,0' label='AUX 1' checked='0'></element>"
    "<element type='button' id='AUX2' icon='2' pos='0,32' label='AUX 2' checked='0'></element>"
    "<element type='button' id='AUX3' icon='3' pos='0,64' label='AUX 3' checked='0'></element>"
    "<element type='button' id='AUX4' icon='4' pos='0,96' label='AUX 4' checked='0'></element>"
    "<interface><type>RS485</type><settings>4800,8N1</settings></interface></caps>";

TEST_F(HostTest, CapabilityDocumentIsExact) {
    const char* caps = dll().getCapabilities(nullptr);
    ASSERT_NE(caps, nullptr);
    EXPECT_EQ(std::strlen(caps), 555U);
    EXPECT_STREQ(caps, kExpectedCapabilities);
    int marker = 0;
    // Whatever the argument, the same constant document.
    EXPECT_EQ(dll().getCapabilities(&marker), caps);
    EXPECT_EQ(dll().getCapabilities(reinterpret_cast<void*>(std::intptr_t{-1})), caps);
}

TEST_F(HostTest, ModelListHasOneModel) {
    const char* const* models = dll().getModelList(nullptr);
    ASSERT_NE(models, nullptr);
    ASSERT_NE(models[0], nullptr);
    EXPECT_STREQ(models[0], "Pelco Spectra D-Protocol");
    EXPECT_EQ(models[1], nullptr);
    int marker = 0;
    EXPECT_EQ(dll().getModelList(&marker), models);
}

TEST_F(HostTest, IconIsAlwaysZero) {
    int marker = 0;
    EXPECT_EQ(dll().getIcon(nullptr, 0, nullptr), 0);
    EXPECT_EQ(dll().getIcon(&marker, 1, &marker), 0);
    EXPECT_EQ(dll().getIcon(&marker, -1, nullptr), 0);
    EXPECT_EQ(dll().getIcon(nullptr, INT32_MAX, &marker), 0);
}

TEST_F(HostTest, CreationAndReleaseCallNoCallback) {
    Recorder recorder;
    ZelvoHandle camera = dll().init(&recorder, -1, "<parameter name='address'>0</parameter>",
                                    &Recorder::onSend, &Recorder::onParameterChanged);
    ASSERT_NE(camera, nullptr);
    dll().release(camera);
    EXPECT_TRUE(recorder.frames.empty());
    EXPECT_TRUE(recorder.reports.empty());
}

TEST_F(HostTest, ReleaseOfNullDoesNothing) { dll().release(nullptr); }

TEST_F(HostTest, InstancesShareNothing) {
    Recorder first;
    Recorder second;
    ZelvoHandle a = create(first, "<parameter name='address'>3</parameter>");
    ZelvoHandle b = create(second, "<parameter name='address'>4</parameter>");
    dll().handleEvent(a, "address", "200");
    dll().movePtz(a, 100, 0, 0);
    dll().execute(b, ZELVODLL_CMD_GOTO_PRESET, 2);
    dll().handleEvent(b, "AUX4", "press");

    ASSERT_EQ(first.frames.size(), 1U);
    EXPECT_EQ(first.frames[0], frameFor(127, 0x00, 0x02, 17, 0));
    ASSERT_EQ(first.reports.size(), 1U);
    ASSERT_EQ(second.frames.size(), 2U);
    EXPECT_EQ(second.frames[0], frameFor(4, 0x00, 0x07, 0, 2));
    EXPECT_EQ(second.frames[1], frameFor(4, 0x00, 0x09, 0, 4));
    EXPECT_TRUE(second.reports.empty());
}

TEST_F(HostTest, ReleasingOneInstanceLeavesTheOtherWorking) {
    Recorder first;
    Recorder second;
    ZelvoHandle a = dll().init(&first, 0, nullptr, &Recorder::onSend, &Recorder::onParameterChanged);
    ZelvoHandle b = create(second, "<parameter name='address'>8</parameter>");
    ASSERT_NE(a, nullptr);
    dll().release(a);
    dll().movePtz(b, 0, 0, 1);
    ASSERT_EQ(second.frames.size(), 1U);
    EXPECT_EQ(second.frames[0], frameFor(8, 0x00, 0x20, 0, 0));
    EXPECT_TRUE(first.frames.empty());
}

TEST_F(HostTest, NullHandleIsRefusedQuietly) {
    EXPECT_EQ(dll().movePtz(nullptr, 1, 1, 1), 0);
    // Nothing was carried out, so no success is reported.
    EXPECT_EQ(dll().execute(nullptr, ZELVODLL_CMD_GOTO_PRESET, 5), ZELVODLL_ERR_UNKNOWN_COMMAND);
    EXPECT_EQ(dll().execute(nullptr, ZELVODLL_CMD_ACCEPTED_32, 0), ZELVODLL_ERR_UNKNOWN_COMMAND);
    dll().handleEvent(nullptr, "AUX1", "press");
    dll().handleEvent(nullptr, "address", "0");
}

TEST_F(HostTest, NullSendCallbackBuildsButSendsNothing) {
    Recorder recorder;
    ZelvoHandle camera = dll().init(&recorder, 0, nullptr, nullptr, &Recorder::onParameterChanged);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(dll().movePtz(camera, 5, 5, 5), 0);
    EXPECT_EQ(dll().execute(camera, ZELVODLL_CMD_SET_PRESET, 9), ZELVODLL_OK);
    EXPECT_EQ(dll().execute(camera, ZELVODLL_CMD_SET_PRESET, 0), ZELVODLL_ERR_OUT_OF_RANGE);
    dll().handleEvent(camera, "AUX1", "press");
    dll().handleEvent(camera, "address", "900");
    EXPECT_TRUE(recorder.frames.empty());
    ASSERT_EQ(recorder.reports.size(), 1U);
    EXPECT_EQ(recorder.reports[0].value, "127");
    dll().release(camera);
}

TEST_F(HostTest, NullReportCallbackStillAppliesTheCorrection) {
    Recorder recorder;
    ZelvoHandle camera = dll().init(&recorder, 0, nullptr, &Recorder::onSend, nullptr);
    ASSERT_NE(camera, nullptr);
    dll().handleEvent(camera, "address", "300");
    EXPECT_EQ(addressByte(camera, recorder), 127);
    dll().handleEvent(camera, "address", "-4");
    EXPECT_EQ(addressByte(camera, recorder), 1);
    EXPECT_TRUE(recorder.reports.empty());
    dll().release(camera);
}

TEST_F(HostTest, FramesAreSevenBytesWithTheHostContext) {
    // Each recorder is its own context; a frame in the wrong recorder would
    // mean the wrong context came back.
    Recorder recorders[4];
    ZelvoHandle handles[4];
    for (int i = 0; i < 4; ++i) {
        const std::string text = "<parameter name='address'>" + std::to_string(10 + i) + "</parameter>";
        handles[i] = create(recorders[i], text.c_str());
    }
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 4; ++i) {
            dll().execute(handles[i], ZELVODLL_CMD_GOTO_PRESET, round + 1);
        }
    }
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(recorders[i].frames.size(), 3U);
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(recorders[i].frames[static_cast<std::size_t>(round)],
                      frameFor(static_cast<std::uint8_t>(10 + i), 0x00, 0x07, 0,
                               static_cast<std::uint8_t>(round + 1)));
        }
    }
}

TEST(PublicHeader, ServesACHost) { EXPECT_EQ(zelvo_c_header_check(), 1); }

TEST(PublicHeader, OnlyTheEntryPointsAreVisible) {
    // The eight names resolve (a missing one fails the load, naming it);
    // neither the loader callback nor the driver's own functions are visible.
    ASSERT_TRUE(builtDriver().loaded()) << builtDriver().error();
    EXPECT_EQ(builtDriver().symbol("DllMain"), nullptr);
    EXPECT_EQ(builtDriver().symbol("_ZN5zelvo11buildFrameEiRKNS_9FrameBodyE"), nullptr);
}

}  // namespace
}  // namespace zelvo::test
