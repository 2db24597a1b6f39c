// The constant descriptions, instance lifecycle and the boundary rules for
// null handles and callbacks, as a host meets them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "c_header_check.h"
#include "host_fixture.hpp"

namespace zelvo::test {
namespace {

// Checks what a host can rely on before and around camera control: constant descriptions, creation
// and release, null handles, separate contexts and the exported names. Most tests call the loaded
// library through dll() and read the result back from a Recorder, which serves as the callback
// context. Handles made with create are released by the fixture after the test body; a test that
// releases one itself calls init directly, so that it is not released twice.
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
    // The length pins the expected text too: an edit made to both copies still has to change this
    // number.
    EXPECT_EQ(std::strlen(caps), 555U);
    EXPECT_STREQ(caps, kExpectedCapabilities);
    int marker = 0;
    // Whatever the argument, the same constant document.
    EXPECT_EQ(dll().getCapabilities(&marker), caps);
    // Compares addresses, not text, so the same storage must come back. An argument of -1 is no
    // usable pointer, which shows that the driver does not need to read through it.
    EXPECT_EQ(dll().getCapabilities(reinterpret_cast<void*>(std::intptr_t{-1})), caps);
}

TEST_F(HostTest, ModelListHasOneModel) {
    const char* const* models = dll().getModelList(nullptr);
    ASSERT_NE(models, nullptr);
    ASSERT_NE(models[0], nullptr);
    EXPECT_STREQ(models[0], "Pelco Spectra D-Protocol");
    // The list ends with a null entry, which is how a host finds its length.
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

// The fixture releases its handles after the test body, when the local recorders are already gone.
// A callback made during release would then write into a dead object, so the silence checked here
// is what the other tests depend on.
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

TEST_F(HostTest, ReleasingOneInstanceLeavesTheOtherWorking) {
    Recorder first;
    Recorder second;
    // Created without the fixture's create, because this handle is released in the middle of the
    // test.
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
    // On a live handle this command returns ZELVODLL_OK without sending a frame; with a null
    // handle it must still fail.
    EXPECT_EQ(dll().execute(nullptr, ZELVODLL_CMD_ACCEPTED_32, 0), ZELVODLL_ERR_UNKNOWN_COMMAND);
    dll().handleEvent(nullptr, "AUX1", "press");
    dll().handleEvent(nullptr, "address", "0");
}

TEST_F(HostTest, FramesAreSevenBytesWithTheHostContext) {
    // Each recorder is its own context; a frame in the wrong recorder would
    // mean the wrong context came back.
    Recorder recorders[4];
    ZelvoHandle handles[4];
    for (int i = 0; i < 4; ++i) {
        // The text lives for one pass of the loop only, so the instance must have taken its
        // address from it by the time init returns.
        const std::string text = "<parameter name='address'>" + std::to_string(10 + i) + "</parameter>";
        handles[i] = create(recorders[i], text.c_str());
    }
    // Each call follows one on a different instance, so a context or address left over from the
    // previous call would show up in the wrong recorder or frame.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 4; ++i) {
            dll().execute(handles[i], ZELVODLL_CMD_GOTO_PRESET, round + 1);
        }
    }
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(recorders[i].frames.size(), 3U);
        for (int round = 0; round < 3; ++round) {
            // For i = 2 and round = 1 this expects address 12 and preset 2, with the checksum 12 +
            // 7 + 2 = 21, or 0x15.
            EXPECT_EQ(recorders[i].frames[static_cast<std::size_t>(round)],
                      frameFor(static_cast<std::uint8_t>(10 + i), 0x00, 0x07, 0,
                               static_cast<std::uint8_t>(round + 1)));
        }
    }
}

TEST(PublicHeader, ServesACHost) { EXPECT_EQ(zelvo_c_header_check(), 1); }

TEST(PublicHeader, OnlyTheEntryPointsAreVisible) {
    // The eight names resolve (a missing one fails the load, naming it);
    // neither the loader callback nor the driver's own functions, which the
    // static core defines, are visible.
    ASSERT_TRUE(builtDriver().loaded()) << builtDriver().error();
    EXPECT_EQ(builtDriver().symbol("DllMain"), nullptr);
    const std::string probed = ZELVO_CORE_PROBED_SYMBOLS;
    std::size_t count = 0;
    for (std::size_t start = 0; start <= probed.size(); ++count) {
        // With no further comma find returns npos, which min turns into the end of the text. For
        // "a,b" the passes take "a" from 0 to 1 and "b" from 2 to 3; start then becomes 4, past
        // the size of 3, and the loop ends.
        const std::size_t end = std::min(probed.find(',', start), probed.size());
        const std::string name = probed.substr(start, end - start);
        EXPECT_EQ(builtDriver().symbol(name.c_str()), nullptr) << name << " is visible";
        start = end + 1;
    }
    EXPECT_GE(count, 1U);
}

}  // namespace
}  // namespace zelvo::test
