// The requests that make frames, each compared with the checker's own
// idea of the bytes: motion, lens, presets, auxiliary buttons, addresses.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "groups.hpp"
#include "protocol.hpp"

namespace zelvo::check {

namespace {

constexpr std::chrono::milliseconds kQuietPause{50};

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

std::string at(std::int32_t address) { return " at address " + std::to_string(address); }

// Every step's own speed, the speeds around each point halfway between two
// steps (a tie goes to the faster step), and the speeds beyond both ends.
std::vector<std::int32_t> speedProbes(const SpeedTable& table) {
    // Gathered in 64 bits and narrowed at the end, so that the sums below cannot overflow. The
    // table must not be empty, as back() is read at once.
    std::vector<std::int64_t> probes = {0, 1, 5, 9, table.back() + 1, table.back() + 1000, kMax};
    for (std::size_t step = 0; step < table.size(); ++step) {
        probes.push_back(table[step]);
        if (step + 1 < table.size()) {
            // Steps of 10 and 15 add up to 25: 12 and 13 lie either side of the tie at 12.5, with
            // 11 and 14 around them. Steps of 10 and 20 add up to 30: both middle values are 15,
            // the tie itself, between 14 and 16.
            const std::int64_t sum = std::int64_t{table[step]} + table[step + 1];
            probes.insert(probes.end(), {sum / 2 - 1, sum / 2, (sum + 1) / 2, (sum + 1) / 2 + 1});
        }
    }
    std::sort(probes.begin(), probes.end());
    // unique drops only equal neighbours, so the sort has to come first. An even sum gives the
    // same middle value twice, and steps that lie close together share probes.
    probes.erase(std::unique(probes.begin(), probes.end()), probes.end());
    std::vector<std::int32_t> speeds;
    for (const std::int64_t probe : probes) {
        // The value survives the cast as long as the table's last step plus 1000 fits in 32 bits.
        speeds.push_back(static_cast<std::int32_t>(probe));
    }
    return speeds;
}

// One request that makes a frame (or is refused), with the instance's
// address; its expected outcome comes from the checker's protocol tables.
struct FrameRequest {
    // The kind decides which fields count: Move reads first, second and zoom, Execute reads first
    // and second, Event reads only the two texts. A new kind needs a branch in describe,
    // expectedOutcome and madeOutcome alike.
    enum class Kind { Move, Execute, Event };
    Kind kind;
    std::int32_t first = 0;   // pan, or the command
    std::int32_t second = 0;  // tilt, or the value
    std::int32_t zoom = 0;
    std::string name;  // an event's
    std::string value;

    static FrameRequest move(std::int32_t pan, std::int32_t tilt, std::int32_t zoom) {
        return {Kind::Move, pan, tilt, zoom, {}, {}};
    }
    static FrameRequest execute(std::int32_t command, std::int32_t value) {
        return {Kind::Execute, command, value, 0, {}, {}};
    }
    static FrameRequest event(std::string name, std::string value) {
        return {Kind::Event, 0, 0, 0, std::move(name), std::move(value)};
    }
};

// The text stands both in the mark and in a failure's report, so it carries the arguments and also
// the address, without which the expected bytes could not be understood.
std::string describe(const FrameRequest& request, std::int32_t address) {
    switch (request.kind) {
        case FrameRequest::Kind::Move:
            return "movePtz(pan " + std::to_string(request.first) + ", tilt " +
                   std::to_string(request.second) + ", zoom " + std::to_string(request.zoom) + ")" +
                   at(address);
        case FrameRequest::Kind::Execute:
            return "execute(command " + std::to_string(request.first) + ", value " +
                   std::to_string(request.second) + ")" + at(address);
        // Event leaves the switch and is answered below it, so the function ends in a return while
        // the switch still names each kind.
        case FrameRequest::Kind::Event:
            break;
    }
    return "handleEvent(" + quoted(request.name.c_str()) + ", " + quoted(request.value.c_str()) + ")" +
           at(address);
}

// Works from the request and the address alone, without the driver. The result is compared as text
// with that of madeOutcome, so the two must keep the same form: bytes and result for Move and
// Execute, bytes alone for Event.
std::string expectedOutcome(const FrameRequest& request, std::int32_t address) {
    switch (request.kind) {
        case FrameRequest::Kind::Move:
            // The result expected of a move is 0 for whatever speeds it is given, kMin and kMax
            // included.
            return outcome(hex(motionFrame(address, request.first, request.second, request.zoom)), 0);
        case FrameRequest::Kind::Execute: {
            const ExecuteExpectation expected = executeExpectation(address, request.first, request.second);
            // A command that sends no frame still has a result to compare, so a driver that stays
            // silent but returns the wrong number fails.
            return outcome(expected.frame ? hex(*expected.frame) : "nothing", expected.result);
        }
        case FrameRequest::Kind::Event:
            break;
    }
    const std::optional<Frame> expected = eventFrame(address, request.name, request.value);
    // No frame is a valid expectation here: names and values outside the accepted ones must leave
    // the wire silent.
    return expected ? hex(*expected) : "nothing";
}

// The driver call is the argument of after, so it has returned before after puts the outcome
// together. An event has no result to hand over, and its outcome is just what take gives.
std::string madeOutcome(const DriverExports& driver, HostEnd& host, const FrameRequest& request) {
    switch (request.kind) {
        case FrameRequest::Kind::Move:
            return host.after(driver.movePtz(host.handle(), request.first, request.second, request.zoom));
        case FrameRequest::Kind::Execute:
            return host.after(driver.execute(host.handle(), request.first, request.second));
        case FrameRequest::Kind::Event:
            break;
    }
    driver.handleEvent(host.handle(), request.name.c_str(), request.value.c_str());
    return host.take();
}

// Each request in turn on the host's instance: marked, made, compared.
void checkRequests(const DriverExports& driver, GroupReport& report, HostEnd& host, std::int32_t address,
                   const std::vector<FrameRequest>& requests) {
    // The host must already hold an open instance. The address is what the caller says that
    // instance has: it shapes the expected bytes and the shown text, and is not set on the driver
    // here.
    for (const FrameRequest& request : requests) {
        const std::string shown = describe(request, address);
        report.mark(shown);
        // The two outcomes may be worked out in either order, because the expected one touches
        // neither the driver nor the host. The mark has to come before both, or a crash would be
        // blamed on the previous request.
        report.check(shown, expectedOutcome(request, address), madeOutcome(driver, host, request));
    }
}

// The frame groups' common body: an instance at address 1 and a table.
void checkOnFreshInstance(const DriverExports& driver, GroupReport& report,
                          const std::vector<FrameRequest>& requests) {
    HostEnd host(driver);
    if (openInstance(report, host, nullptr)) {
        checkRequests(driver, report, host, 1, requests);
        // A frame comes only inside its request: a timer the driver left
        // behind shows in a pause after the last one, the instance held.
        const std::string request = "a pause of " + std::to_string(kQuietPause.count()) +
                                    " ms after the last request, the instance still held";
        report.mark(request);
        std::this_thread::sleep_for(kQuietPause);
        report.check(request, "nothing", host.take());
    }
}

// The stop frame shows which address an instance holds.
void checkHeldAddress(const DriverExports& driver, GroupReport& report, HostEnd& host, std::int32_t address,
                      const std::string& after) {
    const std::string request = "movePtz(0, 0, 0) after " + after;
    report.mark(request);
    // The result is not looked at, since only the bytes sent tell the address; checkMotion judges
    // the result of a stop.
    driver.movePtz(host.handle(), 0, 0, 0);
    report.check(request, hex(motionFrame(address, 0, 0, 0)), host.take());
}

// A parameter text and the address the new instance must then hold, which checkAddress reads back
// from a stop frame.
struct InitCase {
    const char* params;
    // The full number, before it is cut for the wire: 300 is sent as 300 - 256 = 44 and -3 as 253.
    // A number too large for 32 bits ends at kMax, low byte 255, and one too small at kMin, low
    // byte 0.
    std::int32_t address;
};

// The address as creation reads it: taken as given, low 8 bits on the wire.
constexpr InitCase kInitCases[] = {
    {nullptr, 1},
    {"", 1},
    {"<parameter name='address'>5</parameter>", 5},
    {"<parameter name='address'>300</parameter>", 300},
    {"<parameter name='address'>-3</parameter>", -3},
    {"<parameter name='address'>0</parameter>", 0},
    {"<parameter name='address'>99999999999</parameter>", kMax},
    {"<parameter name='address'>-99999999999</parameter>", kMin},
    {"<parameter name='address'>  42</parameter>", 42},
    {"<parameter name='address'>3</parameter><parameter name='address'>9</parameter>", 9},
    {"<config><parameter name='other'>7</parameter> <parameter name='address'>12</parameter></config>", 12},
    {"<parameter name=\"address\">14</parameter>", 14},
    {"<parameter \t name = 'address' >15</parameter>", 15},
    {"<parameter name=xaddress'>21</parameter>", 21},
    {"<parameter name='Address'>5</parameter>", 1},
    {"<Parameter name='address'>5</parameter>", 1},
    {"<parameter name='address'>5</parameter >", 1},
    {"<parameter name=' address'>5</parameter>", 1},
    {"<parameter name=''>5</parameter>", 1},
    {"<parameter name='address'></parameter>", 1},
    {"<parameter name='other'>5</parameter>", 1},
    {"address=5", 1},
};

// Event texts for the address: in range, corrected up and down, not numbers.
const char* const kAddressTexts[] = {"64",  "1",   "127", "9",          "0127",        "0",
                                     "-5",  "128", "200", "2147483648", "-2147483649", "99999999999",
                                     "abc", "",    " 42", "+7",         "12abc",       "\t-0"};

}  // namespace

// First one axis at a time with the others at rest, in both directions, to find a wrong speed
// step; then the axes together, to find a wrong mix of directions.
void checkMotion(const DriverExports& driver, GroupReport& report) {
    std::vector<FrameRequest> requests;
    for (const std::int32_t speed : speedProbes(kPanSpeeds)) {
        requests.push_back(FrameRequest::move(speed, 0, 0));
        // The probes contain kMax but not kMin, so the negation stays in range; negating kMin
        // would overflow.
        requests.push_back(FrameRequest::move(-speed, 0, 0));
    }
    for (const std::int32_t speed : speedProbes(kTiltSpeeds)) {
        requests.push_back(FrameRequest::move(0, speed, 0));
        requests.push_back(FrameRequest::move(0, -speed, 0));
    }
    // Every combination of directions, the stop among them, at the extremes too.
    const std::int32_t axis[] = {kMin, -4000, -1, 0, 1, 95, kMax};
    const std::int32_t zoom[] = {kMin, -1000, -1, 0, 1, 1000, kMax};
    // Seven values on each of three axes make 343 requests; the one with 0 three times is the
    // stop.
    for (const std::int32_t pan : axis) {
        for (const std::int32_t tilt : axis) {
            for (const std::int32_t z : zoom) {
                requests.push_back(FrameRequest::move(pan, tilt, z));
            }
        }
    }
    checkOnFreshInstance(driver, report, requests);
}

void checkLens(const DriverExports& driver, GroupReport& report) {
    std::vector<FrameRequest> requests;
    // Values of both signs, zero and the limits of the type, 28 requests in all;
    // executeExpectation decides what each should bring.
    for (const std::int32_t command : {19, 20, 32, 33}) {
        for (const std::int32_t value : {kMin, -7, -1, 0, 1, 3, kMax}) {
            requests.push_back(FrameRequest::execute(command, value));
        }
    }
    // Mostly numbers next to those tried elsewhere: 18 and 21 around 19 and 20, 31 and 34 around
    // 32 and 33, 101 and 104 around the preset commands 102 and 103. A range check that is off by
    // one shows here.
    for (const std::int32_t command : {kMin, -1, 0, 1, 18, 21, 31, 34, 101, 104, 255, kMax}) {
        for (const std::int32_t value : {0, 5}) {
            requests.push_back(FrameRequest::execute(command, value));
        }
    }
    checkOnFreshInstance(driver, report, requests);
}

void checkPresets(const DriverExports& driver, GroupReport& report) {
    std::vector<FrameRequest> requests;
    // Every preset number, and the numbers either side of the range.
    for (const std::int32_t command : {102, 103}) {
        for (std::int32_t value = 1; value <= 255; ++value) {
            requests.push_back(FrameRequest::execute(command, value));
        }
        for (const std::int32_t value : {kMin, -1, 0, 256, 1000, kMax}) {
            requests.push_back(FrameRequest::execute(command, value));
        }
    }
    checkOnFreshInstance(driver, report, requests);
}

void checkAuxiliary(const DriverExports& driver, GroupReport& report) {
    std::vector<FrameRequest> requests;
    for (const char* name : {"AUX1", "AUX2", "AUX3", "AUX4"}) {
        // Twice each: a repeated event sends its frame again.
        for (const char* value : {"press", "press", "release", "release", "press"}) {
            requests.push_back(FrameRequest::event(name, value));
        }
        // Near misses in case, length and trailing space: a driver that ignores case or compares
        // only a prefix would send a frame. They follow real presses on the same instance, so a
        // remembered press must not cause one either.
        for (const char* value : {"", "Press", "RELEASE", "pressed", "press ", "1", "0", "on"}) {
            requests.push_back(FrameRequest::event(name, value));
        }
    }
    // The same for names, with the numbers 0 and 5 just outside AUX1 to AUX4. The values are good
    // ones, so only the name can be the reason for silence.
    for (const char* name : {"aux1", "Aux2", "AUX0", "AUX5", "AUX", "AUX1 ", " AUX1", "", "focus"}) {
        for (const char* value : {"press", "release"}) {
            requests.push_back(FrameRequest::event(name, value));
        }
    }
    checkOnFreshInstance(driver, report, requests);
}

void checkAddress(const DriverExports& driver, GroupReport& report) {
    for (const InitCase& init : kInitCases) {
        HostEnd host(driver);
        if (!openInstance(report, host, init.params)) {
            continue;
        }
        const std::string request = "init(params " + quoted(init.params) + ")";
        report.check(request + ": callbacks during creation", "nothing", host.take());
        checkHeldAddress(driver, report, host, init.address, request);
    }

    // Every prefix of every text above, each ending right before a page
    // that cannot be read: a text cut anywhere (in a name, in a quote) is
    // read to its end and no further.
    for (const InitCase& init : kInitCases) {
        const std::string text = init.params == nullptr ? "" : init.params;
        for (std::size_t length = 0; length < text.size(); ++length) {
            HostEnd host(driver);
            openInstance(report, host, text.substr(0, length).c_str());
        }
    }

    // Every kind of frame carries the address's low 8 bits; the checksum too.
    for (const std::int32_t address : {255, 300, -3, 0, 127, 128}) {
        HostEnd host(driver);
        if (openInstance(report, host, addressParams(address).c_str())) {
            checkRequests(driver, report, host, address,
                          {FrameRequest::move(-100, 2000, 1), FrameRequest::execute(102, 16),
                           FrameRequest::execute(103, 255), FrameRequest::execute(19, -1),
                           FrameRequest::event("AUX4", "release")});
        }
    }

    // Events: corrected into 1..127 and reported with the host's own name
    // pointer; nothing sent; later frames carry the new address.
    for (const char* text : kAddressTexts) {
        HostEnd host(driver);
        if (!openInstance(report, host, addressParams(3).c_str())) {
            continue;
        }
        char name[] = "address";
        host.eventName = name;
        const std::string request = "handleEvent('address', " + quoted(text) + ") at address 3";
        report.mark(request);
        driver.handleEvent(host.handle(), name, text);
        const AddressExpectation expected = addressEventExpectation(text);
        report.check(request, expected.reported ? "reported address=" + *expected.reported : "nothing",
                     host.take());
        checkHeldAddress(driver, report, host, expected.address, request);
        checkRequests(driver, report, host, expected.address, {FrameRequest::event("AUX3", "press")});
    }

    // The report comes first: while it runs, the instance still has the old
    // address, and the corrected one afterwards.
    for (const char* text : {"0", "200"}) {
        HostEnd host(driver);
        if (!openInstance(report, host, addressParams(3).c_str())) {
            continue;
        }
        char name[] = "address";
        host.eventName = name;
        host.onReport = [](HostEnd& self) { self.driver().movePtz(self.handle(), 0, 0, 0); };
        const std::string request = "handleEvent('address', " + quoted(text) +
                                    ") at address 3, movePtz(0, 0, 0) from inside the report";
        report.mark(request);
        driver.handleEvent(host.handle(), name, text);
        const AddressExpectation expected = addressEventExpectation(text);
        report.check(
            request,
            "reported address=" + expected.reported.value_or("?") + "; " + hex(motionFrame(3, 0, 0, 0)),
            host.take());
        checkHeldAddress(driver, report, host, expected.address, request);
    }
}

}  // namespace zelvo::check
