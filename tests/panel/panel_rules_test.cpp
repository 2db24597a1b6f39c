// The panel's pure parts in-process: the gate's admissions, the dead-man
// rules as (time, action) -> frames tables, and the pages' messages.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "names_book.hpp"
#include "names_file.hpp"
#include "panel_announce.hpp"
#include "panel_gate.hpp"
#include "panel_holds.hpp"
#include "panel_line_worker.hpp"
#include "panel_messages.hpp"

namespace zelvo::panel {
namespace {

// ---- The gate -------------------------------------------------------------

const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kBearer = "Bearer " + kToken;

// Each change is applied to a request that would be admitted, so a row's status comes from what
// that row altered.
struct GateCase {
    const char* name;
    std::function<void(GateRequest&)> change;
    int status;
};

TEST(PanelGate, AdmitsOnlyTheFullTokenFromThisPanelsOwnHostAndOrigin) {
    const GateSetup setup{{"127.0.0.1:8123", "localhost:8123"}, kToken};
    // These strings are locals because the lambdas capture them by reference and run only in the
    // loop below. The prefix has 63 of the token's 64 characters. The next one has the full length
    // but shares only the last character, so a comparison of length or tail alone would let it in.
    std::string prefix = "Bearer " + kToken.substr(0, 63);
    std::string lastOnly = "Bearer " + std::string(63, 'x') + kToken.substr(63);
    std::string longer = kBearer + "0";
    std::string query = "/api/action?token=" + kToken;
    std::string badHost = "127.0.0.1:8123\xff";
    const std::vector<GateCase> cases = {
        {"the operator's request", [](GateRequest&) {}, 200},
        {"a prefix of the token", [&](GateRequest& r) { r.authorization = {prefix}; }, 403},
        {"same length, only the last character shared", [&](GateRequest& r) { r.authorization = {lastOnly}; },
         403},
        {"the token and one more character", [&](GateRequest& r) { r.authorization = {longer}; }, 403},
        {"no token", [](GateRequest& r) { r.authorization.clear(); }, 401},
        {"an empty bearer", [](GateRequest& r) { r.authorization = {"Bearer "}; }, 403},
        {"the token in the query",
         [&](GateRequest& r) {
             // The token is correct but sits in the query. The answer is 400 and not 401, so the
             // query is judged before the absent header.
             r.target = query;
             r.authorization.clear();
         },
         400},
        {"a query besides the header", [&](GateRequest& r) { r.target = "/api/action?x=1"; }, 400},
        {"a rebound name", [](GateRequest& r) { r.host = {"attacker.example:8123"}; }, 403},
        {"another address of the machine", [](GateRequest& r) { r.host = {"192.168.1.20:8123"}; }, 403},
        {"another port", [](GateRequest& r) { r.host = {"127.0.0.1:8124"}; }, 403},
        {"no port", [](GateRequest& r) { r.host = {"127.0.0.1"}; }, 403},
        {"localhost",
         [](GateRequest& r) {
             // Host and origin change together, as they would in a browser that opened the page
             // under this name.
             r.host = {"localhost:8123"};
             r.origin = {"http://localhost:8123"};
         },
         200},
        {"localhost in capitals",
         [](GateRequest& r) {
             // Only the host is in capitals, and it still matches the lower-case entry in the
             // setup, so its letter case does not count.
             r.host = {"LocalHost:8123"};
             r.origin = {"http://localhost:8123"};
         },
         200},
        {"IPv6 loopback on an IPv4 bind", [](GateRequest& r) { r.host = {"[::1]:8123"}; }, 403},
        {"two Host headers",
         [](GateRequest& r) {
             // Both values are acceptable and even equal, yet a repeated Host is refused outright.
             r.host = {"127.0.0.1:8123", "127.0.0.1:8123"};
         },
         400},
        {"no Host", [](GateRequest& r) { r.host.clear(); }, 400},
        {"Host not UTF-8", [&](GateRequest& r) { r.host = {badHost}; }, 400},
        {"path not UTF-8", [](GateRequest& r) { r.target = "/api/\xc3\x28"; }, 400},
        {"an origin that starts like ours", [](GateRequest& r) { r.origin = {"http://127.0.0.1:81234"}; },
         403},
        {"our origin, one more digit", [](GateRequest& r) { r.origin = {"http://127.0.0.1:81230"}; }, 403},
        {"an origin ours is a prefix of", [](GateRequest& r) { r.origin = {"http://127.0.0.1:8123.evil"}; },
         403},
        {"https", [](GateRequest& r) { r.origin = {"https://127.0.0.1:8123"}; }, 403},
        {"opaque origin", [](GateRequest& r) { r.origin = {"null"}; }, 403},
        {"no origin (not a browser)", [](GateRequest& r) { r.origin.clear(); }, 200},
        {"GET to the action", [](GateRequest& r) { r.method = "GET"; }, 405},
        {"unknown path", [](GateRequest& r) { r.target = "/%FF"; }, 404},
        {"the page needs no token",
         [](GateRequest& r) {
             // The page itself may carry a query, even one with a stale token, while a query on
             // the action path gives 400.
             r.method = "GET";
             r.target = "/?token=old";
             r.authorization.clear();
         },
         200},
    };
    for (const GateCase& each : cases) {
        // The request is built anew for each row, so a change cannot carry over into the next one.
        GateRequest request;
        request.method = "POST";
        request.target = "/api/action";
        request.host = {"127.0.0.1:8123"};
        request.origin = {"http://127.0.0.1:8123"};
        request.authorization = {kBearer};
        each.change(request);
        const Admission admission = admit(request, setup);
        EXPECT_EQ(admission.status, each.status) << each.name << ": " << admission.reason;
        // Only the action path must come out authenticated. The page is also admitted with 200,
        // but without any token.
        if (admission.status == 200 && request.target == "/api/action") {
            EXPECT_TRUE(admission.authenticated) << each.name;
        }
    }
}

TEST(PanelGate, TheSocketTakesItsTokenFromTheSubprotocolOrLater) {
    const GateSetup setup{{"127.0.0.1:8123"}, kToken};
    // Both subprotocols are in one comma-separated value, as a browser sends them, so the gate has
    // to find the token inside the list.
    const std::string good = "zelvo-panel, token." + kToken;
    const std::string prefix = "zelvo-panel, token." + kToken.substr(0, 10);
    struct Case {
        const char* name;
        // These are views into the strings above, which therefore have to outlive the cases and
        // the requests made from them.
        std::vector<std::string_view> protocols;
        bool upgrade;
        int status;
        // Status 200 alone does not mean the token was seen. The socket is admitted either
        // authenticated or with a hello still needed, and no row has both.
        bool authenticated;
        bool hello;
    };
    const Case cases[] = {
        {"token in the subprotocol", {good}, true, 200, true, false},
        {"hello to follow", {"zelvo-panel"}, true, 200, false, true},
        {"a prefix of the token", {prefix}, true, 403, false, false},
        {"another subprotocol", {"chat"}, true, 400, false, false},
        {"no upgrade", {good}, false, 400, false, false},
    };
    for (const Case& each : cases) {
        GateRequest request;
        request.method = "GET";
        request.target = "/api/socket";
        request.host = {"127.0.0.1:8123"};
        request.origin = {"http://127.0.0.1:8123"};
        request.protocols = each.protocols;
        request.upgrade = each.upgrade;
        const Admission admission = admit(request, setup);
        EXPECT_EQ(admission.status, each.status) << each.name;
        EXPECT_EQ(admission.authenticated, each.authenticated) << each.name;
        EXPECT_EQ(admission.helloNeeded, each.hello) << each.name;
    }
}

TEST(PanelGate, ContentTypeAndUtf8) {
    // Letter case and a charset parameter do not matter, with or without a space after the
    // semicolon.
    for (const char* type : {"application/json", "Application/JSON", "application/json; charset=utf-8",
                             "application/json;charset=UTF-8"}) {
        EXPECT_TRUE(isJsonType(type)) << type;
    }
    // The subtype has to be json exactly: a longer name that starts with it, such as jsonp or
    // json-seq, is refused, and so is an empty type.
    for (const char* type :
         {"application/jsonp", "text/json", "application/json-seq", "", "application/x-json"}) {
        EXPECT_FALSE(isJsonType(type)) << type;
    }
    EXPECT_TRUE(validUtf8("caf\xc3\xa9 \xf0\x9f\x93\xb7"));
    // Five ways to be malformed: a byte that UTF-8 never uses, an overlong form of the slash, the
    // surrogate U+D800, a three-byte sequence cut after two bytes, and U+110000, one past the last
    // code point.
    for (const char* bad : {"\xff", "\xc0\xaf", "\xed\xa0\x80", "\xe2\x82", "\xf4\x90\x80\x80"}) {
        EXPECT_FALSE(validUtf8(bad)) << bad;
    }
}

// ---- The URLs printed ------------------------------------------------------

TEST(PanelAnnounce, AWildcardBindNamesEachAddressOfItsFamily) {
    const std::string token(64, 'a');
    // The list mixes both families and includes the loopback address, which must not turn up among
    // the on-site URLs of a wildcard bind.
    const std::vector<std::string> interfaces = {"192.0.2.7", "2001:db8::5", "198.51.100.1", "127.0.0.1"};
    // The token goes after the #, in the fragment, which browsers do not send to the server.
    auto url = [&](const std::string& host) { return "http://" + host + ":8080/#token=" + token; };
    struct Case {
        const char* bound;
        std::string local;
        std::vector<std::string> onSite;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", url("127.0.0.1"), {}},
        {"0.0.0.0", url("127.0.0.1"), {url("192.0.2.7"), url("198.51.100.1")}},
        {"::", url("[::1]"), {url("[2001:db8::5]")}},
        {"192.0.2.7", url("192.0.2.7"), {url("192.0.2.7")}},
    };
    for (const Case& c : cases) {
        const PanelUrls urls = panelUrls(c.bound, 8080, token, interfaces);
        EXPECT_EQ(urls.local, c.local) << c.bound;
        EXPECT_EQ(urls.onSite, c.onSite) << c.bound;
    }
}

// ---- The holds --------------------------------------------------------------

std::string describe(const LineOrder& order) {
    // The camera is its index counted from 0, not its address on the line.
    const std::string camera = " cam" + std::to_string(order.camera);
    switch (order.kind) {
        case LineOrder::Kind::Move:
            return "move" + camera + " " + std::to_string(order.motion.pan) + " " +
                   std::to_string(order.motion.tilt) + " " + std::to_string(order.motion.zoom);
        case LineOrder::Kind::StopMotion:
            return "stop" + camera;
        case LineOrder::Kind::Lens:
            // The direction of the drive is left out, so a table can tell a stop from a drive but
            // not near from far.
            return "lens" + camera + (order.lens == LensDrive::None ? " stop" : " drive");
        case LineOrder::Kind::Aux:
            return "aux" + camera + " " + order.name + (order.pressed ? " on" : " off");
        case LineOrder::Kind::StopEvery:
            // No camera is named here, since this order stands for all of them.
            return "stop every camera";
        default:
            return "other";
    }
}

std::vector<std::string> describe(const HoldOutcome& outcome) {
    // Orders are listed before notes whatever their connection, so the expected lists in the
    // tables have to follow the same order.
    std::vector<std::string> seen;
    for (const LineOrder& order : outcome.orders) seen.push_back(describe(order));
    for (const PageNote& note : outcome.notes) {
        // A busy note names the page that holds the camera, and an ended note gives the reason
        // instead.
        seen.push_back(std::string(note.kind == PageNote::Kind::Busy ? "busy" : "ended") + " page" +
                       std::to_string(note.page) + " press" + std::to_string(note.press) +
                       (note.kind == PageNote::Kind::Busy ? " held by page" + std::to_string(note.holder)
                                                          : std::string(" ") + endReasonName(note.reason)));
    }
    return seen;
}

using Act = std::function<HoldOutcome(Holds&, HoldTime)>;
// The time counts from the start of the table, not from the step before. An empty expected list
// means the step must give neither orders nor notes.
struct Step {
    int ms;
    Act act;
    std::vector<std::string> expected;
};

Act hold(PageId page, std::int64_t press, std::size_t camera, std::int32_t pan, std::int32_t tilt = 0,
         std::int32_t zoom = 0) {
    // Everything is captured by value, because the step runs in play, long after this function's
    // arguments are gone.
    return [=](Holds& holds, HoldTime now) {
        return holds.hold(page, press, camera, {pan, tilt, zoom}, now);
    };
}
Act release(PageId page, std::int64_t press) {
    return [=](Holds& holds, HoldTime now) { return holds.release(page, press, now); };
}
Act tick() {
    return [](Holds& holds, HoldTime now) { return holds.tick(now); };
}
Act closed(PageId page) {
    return [=](Holds& holds, HoldTime now) { return holds.closed(page, now); };
}

Act limit(PageId page, int percent) {
    // The limit takes effect without a time, so the step's time is dropped.
    return [=](Holds& holds, HoldTime) { return holds.setSpeedLimit(page, percent); };
}

void play(const char* name, const std::vector<Step>& steps, int maxSpeed = 100) {
    // One object lives through the whole table, with cameras 0 and 1, so each step builds on the
    // state the earlier ones left.
    Holds holds(2, maxSpeed);
    const HoldTime start{};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        // Time is passed in and nothing sleeps, so a limit can be tested to the millisecond.
        const HoldOutcome outcome = step.act(holds, start + std::chrono::milliseconds(step.ms));
        EXPECT_EQ(describe(outcome), step.expected)
            << name << ", step " << i + 1 << " at " << step.ms << " ms";
    }
}

// The last repeat comes at 600, so the tick at 1100 is exactly 500 ms later and still within the
// limit, while 1101 is one over. The repeat at 1150 belongs to the press that timed out and starts
// nothing, and its release sends no second stop. Only press 2 moves the camera again.
TEST(PanelHolds, ARepeatedHoldLastsAndAMissingRepeatStopsIt) {
    // Repeats every 150 ms, however late each arrives, keep a steady hold;
    // the first gap over 500 ms stops it.
    play("steady", {{0, hold(1, 1, 0, 4000), {"move cam0 4000 0 0"}},
                    {150, hold(1, 1, 0, 4000), {}},
                    {300, tick(), {}},
                    {450, hold(1, 1, 0, 4000), {}},
                    {600, hold(1, 1, 0, 4000), {}},
                    {1100, tick(), {}},
                    {1101, tick(), {"stop cam0", "ended page1 press1 timeout"}},
                    {1150, hold(1, 1, 0, 4000), {}},
                    {1200, release(1, 1), {}},
                    {1300, hold(1, 2, 0, 4000), {"move cam0 4000 0 0"}},
                    {1400, release(1, 2), {"stop cam0"}}});
}

// The hold at 200 asks for a new speed, 2100 and not 2000, which would give a move order if press
// 1 were still alive. The page has to send a new press number to move the camera after a pause.
TEST(PanelHolds, AHoldTheRulesEndedStaysEndedUntilANewPress) {
    play("pause", {{0, hold(1, 1, 0, 0, 2000), {"move cam0 0 2000 0"}},
                   {100,
                    [](Holds& h, HoldTime now) { return h.pause(1, now); },
                    {"stop cam0", "ended page1 press1 pause"}},
                   // The pointer moves a little with the press still down.
                   {200, hold(1, 1, 0, 0, 2100), {}},
                   {350, hold(1, 1, 0, 0, 2100), {}},
                   {400, release(1, 1), {}},
                   {500, hold(1, 2, 0, 0, 2100), {"move cam0 0 2100 0"}}});
}

// Ending the hold gives a note but no stop order, because a stop would halt the camera on its way
// to the preset. The same goes for what follows: the late repeat, the tick at 1000, 750 ms after
// it, and the release must all stay silent, or the travel would be cut short after all.
TEST(PanelHolds, APresetRecallEndsTheHoldWithoutCuttingTheTravelShort) {
    play("recall", {{0, hold(1, 1, 0, 3000), {"move cam0 3000 0 0"}},
                    {100,
                     [](Holds& h, HoldTime now) { return h.endCamera(0, EndReason::Preset, now); },
                     {"ended page1 press1 preset"}},
                    {250, hold(1, 1, 0, 3000), {}},
                    {700, tick(), {}},
                    {1000, tick(), {}},
                    {1100, release(1, 1), {}}});
}

// Page 2 repeats press 7 at 150 and 450 so that its hold on camera 1 does not time out while
// camera 0 changes hands. The busy note is given once, and the repeat of press 8 at 150 is silent.
// Closing page 1 stops camera 0 alone. Stopping everything takes one order for both cameras but
// ends each press with its own note, and press 9 cannot revive itself at 650.
TEST(PanelHolds, OnePageHoldsACameraAndEachPageEndsOnlyItsOwn) {
    play("pages", {{0, hold(1, 1, 0, 4000), {"move cam0 4000 0 0"}},
                   {10, hold(2, 7, 1, -4000), {"move cam1 -4000 0 0"}},
                   {20, hold(2, 8, 0, 100), {"busy page2 press8 held by page1"}},
                   {150, hold(2, 8, 0, 100), {}},
                   {150, hold(2, 7, 1, -4000), {}},
                   {160, closed(1), {"stop cam0", "ended page1 press1 closed"}},
                   // The press told busy is over: it never takes the camera.
                   {300, hold(2, 8, 0, 100), {}},
                   {450, hold(2, 8, 0, 100), {}},
                   {450, hold(2, 7, 1, -4000), {}},
                   {500, hold(2, 9, 0, 100), {"move cam0 100 0 0"}},
                   {520,
                    [](Holds& h, HoldTime now) { return h.stopAll(now); },
                    {"stop every camera", "ended page2 press9 stopAll", "ended page2 press7 stopAll"}},
                   {650, hold(2, 9, 0, 100), {}}});
}

TEST(PanelHolds, TheHolderIsTheCurrentOneOnly) {
    Holds holds(2);
    const HoldTime start{};
    // The outcome names the cameras whose holder changed, both when a hold starts and when it
    // ends.
    EXPECT_EQ(holds.hold(1, 1, 0, {100, 0, 0}, start).holdersChanged, std::set<std::size_t>{0});
    EXPECT_EQ(holds.holder(0), PageId{1});
    EXPECT_EQ(holds.release(1, 1, start).holdersChanged, std::set<std::size_t>{0});
    EXPECT_FALSE(holds.holder(0).has_value());
    // A button press makes its page the holder just as a motion does.
    holds.button(2, 5, 1, "AUX1", true, start);
    EXPECT_EQ(holds.holder(1), PageId{2});
    // Camera 0 was released earlier and has no holder left to lose, so only camera 1 is reported.
    EXPECT_EQ(holds.stopAll(start).holdersChanged, std::set<std::size_t>{1});
    EXPECT_FALSE(holds.holder(1).has_value());
}

TEST(PanelHolds, EachPageHasItsOwnLimitUnderTheCeiling) {
    // The two presses of one page combine into one motion. A limit of 25 percent turns 4000 and
    // -2000 into 1000 and -500 and sends the new speed at once, but zoom has no speed and stays 1.
    // Releasing the zoom press clears the zoom and keeps the pad moving.
    play("pad and zoom", {{0, hold(1, 1, 0, 4000, -2000), {"move cam0 4000 -2000 0"}},
                          {50, hold(1, 2, 0, 0, 0, 1), {"move cam0 4000 -2000 1"}},
                          {100, limit(1, 25), {"move cam0 1000 -500 1"}},
                          {150, release(1, 2), {"move cam0 1000 -500 0"}},
                          {200, release(1, 1), {"stop cam0"}}});
    // The limit of page 2 slows only its own camera, from 8000 to 800, and the repeat of page 1
    // changes nothing. A pan of 5 at 10 percent would be 0.5 and is raised to 1, since a 0 would
    // mean standing still.
    play("another page's limit", {{0, hold(1, 1, 0, 8000), {"move cam0 8000 0 0"}},
                                  {10, hold(2, 1, 1, 8000), {"move cam1 8000 0 0"}},
                                  {50, limit(2, 10), {"move cam1 800 0 0"}},
                                  {60, hold(1, 1, 0, 8000), {}},
                                  // Small deflections still move, at the slowest.
                                  {70, hold(2, 1, 1, 5), {"move cam1 1 0 0"}}});
    // With a ceiling of 50, 8000 becomes 4000. A page limit of 100 cannot lift that, so no order
    // goes out. A limit of 25 gives 2000, so the percentage is taken of the full speed and not of
    // the ceiling, which would give 1000.
    play("the ceiling",
         {{0, hold(1, 1, 0, 8000, 4000), {"move cam0 4000 2000 0"}},
          {50, limit(1, 100), {}},
          {60, limit(1, 25), {"move cam0 2000 1000 0"}}},
         50);
}

TEST(PanelHolds, AButtonIsHeldAndReleasedWithItsPage) {
    // The camera and the button name are fixed, and only page, press and state vary.
    auto button = [](PageId page, std::int64_t press, bool pressed) -> Act {
        return [=](Holds& h, HoldTime now) { return h.button(page, press, 1, "AUX2", pressed, now); };
    };
    // A repeat of a button already on sends nothing. When page 1 closes, its button is switched
    // off just as its release would do, so an output is not left on with nobody holding it. At 500
    // no button is held, and the stop stands alone.
    play("aux", {{0, button(1, 1, true), {"aux cam1 AUX2 on"}},
                 {150, button(1, 1, true), {}},
                 {200, closed(1), {"aux cam1 AUX2 off", "ended page1 press1 closed"}},
                 {300, button(2, 4, true), {"aux cam1 AUX2 on"}},
                 {400, button(2, 4, false), {"aux cam1 AUX2 off"}},
                 // The line worker releases what the line has not taken.
                 {500, [](Holds& h, HoldTime now) { return h.stopAll(now); }, {"stop every camera"}}});
}

TEST(PanelHolds, TheLensDriveStopsBeforeItChangesAndZoomPressesAddUp) {
    auto lens = [](std::int64_t press, LensDrive drive) -> Act {
        return [=](Holds& h, HoldTime now) { return h.lens(1, press, 0, drive, now); };
    };
    // Going from near to far sends a stop first, so the two drives never follow each other
    // directly. When press 2 is released, press 1 is still down and takes over again. Only the
    // release of the last press leaves the lens at rest.
    play("lens", {{0, lens(1, LensDrive::FocusNear), {"lens cam0 drive"}},
                  {10, lens(2, LensDrive::FocusFar), {"lens cam0 stop", "lens cam0 drive"}},
                  // Back to the press still held, through a stop.
                  {20, release(1, 2), {"lens cam0 stop", "lens cam0 drive"}},
                  {30, release(1, 1), {"lens cam0 stop"}}});
    // Two presses in the same direction still give zoom 1, not 2, so the second one changes
    // nothing on the line. The first release leaves the other press in charge, and the stop comes
    // with the last.
    play("two zoom presses", {{0, hold(1, 1, 0, 0, 0, 1), {"move cam0 0 0 1"}},
                              {10, hold(1, 2, 0, 0, 0, 1), {}},
                              {20, release(1, 1), {}},
                              {30, release(1, 2), {"stop cam0"}}});
}

// The timing ties a stop to the page, the press and the moment of release.
TEST(PanelHolds, TheStopOfAReleaseCarriesItsTime) {
    Holds holds(1);
    const HoldTime start{};
    holds.hold(3, 9, 0, {100, 0, 0}, start);
    const HoldOutcome released = holds.release(3, 9, start + std::chrono::milliseconds(40));
    ASSERT_EQ(released.orders.size(), 1U);
    // Checked with an assertion because the lines below dereference it.
    ASSERT_TRUE(released.orders[0].timing.has_value());
    EXPECT_EQ(released.orders[0].timing->page, 3U);
    EXPECT_EQ(released.orders[0].timing->press, 9);
    // The time is that of the release, 40 ms in, not that of the press at the start.
    EXPECT_EQ(released.orders[0].timing->since, start + std::chrono::milliseconds(40));
}

// ---- The line queue as the line worker fills it ---------------------------

TEST(PanelLineQueue, MotionIsReplacedAndAStopJumpsTheBacklogButNothingCrossesARecall) {
    // Only kind, camera and name are set. The other fields keep their defaults, as the cases look
    // at the order of the queue and not at speeds.
    auto order = [](LineOrder::Kind kind, std::size_t camera, std::string name = {}) {
        LineOrder made;
        made.kind = kind;
        made.camera = camera;
        made.name = std::move(name);
        return made;
    };
    using K = LineOrder::Kind;
    struct Case {
        const char* name;
        std::vector<LineOrder> orders;   // pushed in this order, nothing taken between
        std::vector<std::size_t> taken;  // the orders that go out, by index
    };
    // In the first row the stop makes the three moves pointless, and only index 3 goes out. A
    // recall is a barrier: the move before it is kept although a later one follows, since the
    // camera must see move, recall and move in turn. In the third row the stop of camera 0 removes
    // the move at 2 and passes both frames of camera 1. A lens drive is neither replaced by a
    // later one nor overtaken by a move.
    const std::vector<Case> cases = {
        {"moves of a hold then its stop",
         {order(K::Move, 0), order(K::Move, 0), order(K::Move, 0), order(K::StopMotion, 0)},
         {3}},
        {"a move before a recall stays when another follows it",
         {order(K::Move, 0), order(K::Preset, 0, "goto"), order(K::Move, 0)},
         {0, 1, 2}},
        {"a stop goes ahead of another camera's frames",
         {order(K::Preset, 1, "goto"), order(K::Aux, 1, "AUX1"), order(K::Move, 0), order(K::StopMotion, 0)},
         {3, 0, 1}},
        {"Stop all's stop of a camera replaces its moves",
         {order(K::Move, 0), order(K::Move, 1), order(K::StopEvery, 0), order(K::StopEvery, 1)},
         {2, 3}},
        {"a lens drive keeps its place",
         {order(K::Lens, 0), order(K::Move, 0), order(K::Lens, 0)},
         {0, 1, 2}},
    };
    for (const Case& c : cases) {
        host::LineQueue<QueuedOrder> queue(64);
        for (std::size_t index = 0; index < c.orders.size(); ++index) {
            // The index goes in as the payload's batch, so each order can be recognised when it
            // comes out again.
            queue.push(
                {queueKind(c.orders[index]), c.orders[index].camera, {}, {index, c.orders[index], false}});
        }
        // The queue is emptied until it has no frame to give, so an order that was replaced shows
        // as a gap in the indexes.
        std::vector<std::size_t> taken;
        while (auto next = queue.take(HoldClock::now()).frame) taken.push_back(next->payload.batch);
        EXPECT_EQ(taken, c.taken) << c.name;
    }
}

// ---- The messages -----------------------------------------------------------

TEST(PanelMessages, EachFieldIsChecked) {
    // Three cameras means the indexes 0 to 2, so camera 3 is already one too many.
    MessageLimits limits;
    limits.cameras = 3;
    limits.buttons = {"AUX1"};
    limits.parameters = {"address"};
    limits.maxSpeed = 50;
    // An id may be text or a number, fractions included. A speed limit equal to the ceiling of 50
    // is still taken.
    for (const char* good :
         {R"({"type":"stopAll","id":"a"})", R"({"type":"stopAll","id":1.5})", R"({"type":"ping","id":3})",
          R"({"type":"speedLimit","value":50})", R"({"type":"pause","reason":"camera"})"}) {
        EXPECT_TRUE(parseMessage(good, limits).message) << good;
    }
    const auto ok = parseMessage(
        R"({"type":"hold","press":4,"camera":2,"pan":-8000,"tilt":4000,"zoom":1,"id":7})", limits);
    // Asserted first, because the checks below dereference the message.
    ASSERT_TRUE(ok.message) << ok.error;
    EXPECT_EQ(ok.message->camera, 2U);
    // Both speeds are at the driver's limit and must pass. The refused pan of 8001 below is just
    // one over.
    EXPECT_EQ(ok.message->motion, (Motion{-8000, 4000, 1}));
    // The id was sent as the number 7 and is kept as text.
    EXPECT_EQ(ok.message->id, "7");
    // The parser is strict on shape as well as on range. An unknown field and a key given twice
    // are refused, not ignored. Types are not converted: a press in quotes, true for a camera and
    // 1 for a pressed state all fail. An address has to come as text, so the plain number 5 is
    // refused.
    for (const char* bad : {
             R"({"type":"hold","press":4,"camera":3})",             // no such camera
             R"({"type":"hold","press":0,"camera":0})",             // presses count from 1
             R"({"type":"hold","press":1,"camera":0,"pan":8001})",  // faster than the driver
             R"({"type":"hold","press":1,"camera":0,"zoom":2})",
             R"({"type":"hold","press":1,"camera":0,"pan":1.5})",
             R"({"type":"hold","press":1,"camera":0,"laser":1})",
             R"({"type":"button","press":1,"camera":0,"button":"AUX9","pressed":true})",
             R"({"type":"preset","camera":0,"action":"goto","number":256})",
             R"({"type":"preset","camera":0,"action":"goto","number":1,"number":2})",
             R"({"type":"speedLimit","value":0})",
             R"({"type":"speedLimit","value":51})",  // over the ceiling
             R"({"type":"stopAll","id":{"a":1}})",
             R"({"type":"stopAll","id":[1]})",
             R"({"type":"stopAll","id":null})",
             R"({"type":"parameter","camera":0,"name":"address","value":5})",
             R"({"type":"hold","press":"1","camera":0})",
             R"({"type":"hold","press":1,"camera":true})",
             R"({"type":"button","press":1,"camera":0,"button":"AUX1","pressed":1})",
             R"({"type":"pause","reason":"bored"})",
             R"({"type":"teleport"})",
             R"(["stopAll"])",
             "{\"type\":\"stopAll\",\"x\":\"\xff\"}",
             "not json",
         }) {
        const auto parsed = parseMessage(bad, limits);
        EXPECT_FALSE(parsed.message) << bad;
        // Each refusal must also give a reason.
        EXPECT_FALSE(parsed.error.empty()) << bad;
    }
}

TEST(PanelMessages, AnAddressFollowsTheHostsRulesInTheHostsWords) {
    // Camera 2 has no address, so the list has a gap that the search for a duplicate has to step
    // over.
    const std::vector<std::optional<int>> addresses = {1, 3, std::nullopt};
    struct Case {
        const char* value;
        std::size_t camera;
        const char* refusal;  // "" taken
        // The address is filled in only when the value is taken; a refusal leaves it at 0.
        int address;
    };
    const std::vector<Case> cases = {
        {"5", 0, "", 5},
        {" 7 ", 0, "", 7},
        {"127", 0, "", 127},
        {"1", 0, "", 1},  // its own address
        {"3", 0, "address 3 is another camera's", 0},
        {"1", 1, "address 1 is another camera's", 0},
        {"200", 0, "'address' takes the driver's addresses 1 to 127, not 200", 0},
        {"0", 0, "'address' takes the driver's addresses 1 to 127, not 0", 0},
        {"   7   junk", 0, "malformed number '   7   junk'", 0},
        {"7#3", 0, "malformed number '7#3'", 0},
        {"", 0, "malformed number ''", 0},
        {"abc", 0, "malformed number 'abc'", 0},
        {"99999999999", 0, "number '99999999999' out of range", 0},
    };
    for (const Case& c : cases) {
        // Reset for each row, so that an address from an earlier row cannot pass for this one's.
        int address = 0;
        // Spaces around a number are accepted, but anything after it makes the whole text
        // malformed. A well-formed number that is too big for the type is told apart from one
        // outside 1 to 127.
        EXPECT_EQ(addressRefusal(c.value, c.camera, addresses, address), c.refusal) << c.value;
        EXPECT_EQ(address, c.address) << c.value;
    }
}

// The names' rules, for a book holding camera 1 "Gate" with preset 1
// "north": what an edit may give, and why not.
TEST(NamesBook, TheRulesOfAName) {
    tools::NamesBook book;
    book.setCamera(1, "Gate");
    book.setPreset(1, 1, "north");
    // The limit of 24 counts characters and not bytes, so a two-byte letter and 23 more still fit.
    // Names are compared without regard to case, but a camera may keep its own name in another
    // case. A name that reads as a whole number, such as -12, is refused, while 12a and 1-2 are
    // fine. One name is written as two adjacent literals because the b after \xA0 would be read as
    // another hex digit.
    struct Case {
        int address;
        int preset;  // 0: the camera's own name
        std::string name;
        std::string refusal;  // part of the refusal, "" when taken
    } cases[] = {
        {2, 0, "Yard", ""},
        {2, 0, "gATE", "already the name of the camera at address 1"},
        {1, 0, "GATE", ""},  // its own name in another case
        {2, 0, "", ""},      // removes it
        {2, 0, "123", "not a number"},
        {2, 0, "-12", "not a number"},
        {2, 0, "12a", ""},
        {2, 0, "1-2", ""},
        {2, 0, "front yard", ""},
        {2, 0, " yard", "begin or end with a space"},
        {2, 0, "yard ", "begin or end with a space"},
        {2, 0, "cam#2", "no '#'"},
        {2, 0, std::string(24, 'x'), ""},
        {2, 0, std::string(25, 'x'), "at most 24 characters"},
        {2, 0, "\xC3\xA9" + std::string(23, 'x'), ""},  // 24 characters, 25 bytes
        {2, 0, "bad\xC3", "UTF-8"},
        {2, 0, "tab\there", "control"},
        {2, 0, "del\x7F", "control"},
        {2, 0, "csi\xC2\x9B", "control"},  // U+009B, a terminal's CSI
        {2, 0,
         "n\xC2\xA0"
         "bsp",
         ""},  // U+00A0 is printable
        {1, 2, "NORTH", "already the name of preset 1"},
        {2, 1, "north", ""},  // another camera's presets are its own
        {1, 1, "North", ""},
        {1, 2, "7", "not a number"},
    };
    for (const Case& each : cases) {
        // The loop asks for refusals and sets no names, so each row is judged against the same
        // three entries.
        const std::string why = each.preset == 0 ? book.cameraRefusal(each.address, each.name)
                                                 : book.presetRefusal(each.address, each.preset, each.name);
        // An accepted name needs its own branch: searching for an empty text succeeds in any
        // string, so the other check would pass even on a refusal.
        if (each.refusal.empty()) {
            EXPECT_EQ(why, "") << each.name;
        } else {
            EXPECT_NE(why.find(each.refusal), std::string::npos) << each.name << ": " << why;
        }
    }
    // Looking a name up ignores case as well, and preset names are searched within one camera
    // only, so camera 2 does not find north.
    EXPECT_EQ(book.cameraNamed("gate"), 1);
    EXPECT_EQ(book.presetNamed(1, "NORTH"), 1);
    EXPECT_EQ(book.presetNamed(2, "north"), std::nullopt);
}

TEST(NamesBook, AReaddressMovesTheNamesAndTheTextReadsBack) {
    tools::NamesBook book;
    book.setCamera(3, "Yard");
    book.setPreset(3, 4, "gate");
    book.setCamera(9, "Old");
    // Address 9 already has a name. The move replaces it with Yard, takes preset 4 along and
    // leaves nothing behind at 3.
    book.moveCamera(3, 9);
    EXPECT_EQ(book.cameras, (std::map<int, std::string>{{9, "Yard"}}));
    EXPECT_EQ(book.presets.at(9), (std::map<int, std::string>{{4, "gate"}}));
    // The text is read by the same function that a names file would need, so whatever the book
    // writes must be readable again without loss.
    const tools::NamesRead read = tools::readNames(book.text());
    ASSERT_TRUE(read.book) << read.error;
    EXPECT_EQ(read.book->cameras, book.cameras);
    EXPECT_EQ(read.book->presets, book.presets);
}

// A book the file could not hold is not written (the next start would
// refuse the file): the file stays as it was.
TEST(NamesFile, AnEditThatWouldPassTheBoundIsNotWritten) {
    namespace fs = std::filesystem;
    // The random number in the folder's name keeps two runs at the same time out of each other's
    // files.
    const fs::path folder =
        fs::temp_directory_path() / ("zelvo-names-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder);
    const std::string path = (folder / "names.json").string();
    tools::NamesFile file(path, {}, "");
    tools::NamesBook book;
    book.setCamera(1, "Yard");
    std::string why;
    // A small book is written first, so there is a known file that the failed write could damage.
    ASSERT_TRUE(file.write(book, why)) << why;
    const std::string before = book.text();
    // The loops give 255 times 255, or 65,025 names. Each has 20 to 22 characters, within the
    // limit for a name, so only the total is too large: at least 1,300,500 bytes of names alone
    // against the 1,048,576 of 1 MiB.
    for (int address = 1; address <= 255; ++address)
        for (int number = 1; number <= 255; ++number)
            book.setPreset(address, number, "preset " + std::to_string(number) + std::string(12, 'x'));
    // The write reports failure through its result and gives the reason in the text.
    EXPECT_FALSE(file.write(book, why));
    EXPECT_NE(why.find("would be larger than 1 MiB"), std::string::npos) << why;
    std::string text;
    // Here an empty result means that the file was read, and its content arrives in the second
    // argument.
    EXPECT_EQ(tools::readNamesText(path, text), "");
    // The file must still hold the small book byte for byte, not a part of the large one.
    EXPECT_EQ(text, before);
    fs::remove_all(folder);
}

}  // namespace
}  // namespace zelvo::panel
