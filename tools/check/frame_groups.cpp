// The requests that make frames, each compared with the checker's own
// idea of the bytes: motion, lens, presets, auxiliary buttons, addresses.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "groups.hpp"
#include "protocol.hpp"

namespace zelvo::check {

namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

std::string at(std::int32_t address) { return " at address " + std::to_string(address); }

// Every step's own speed, the speeds around each point halfway between two
// steps (a tie goes to the faster step), and the speeds beyond both ends.
std::vector<std::int32_t> speedProbes(const SpeedTable& table) {
    std::vector<std::int64_t> probes = {0, 1, 5, 9, table.back() + 1, table.back() + 1000, kMax};
    for (std::size_t step = 0; step < table.size(); ++step) {
        probes.push_back(table[step]);
        if (step + 1 < table.size()) {
            const std::int64_t sum = std::int64_t{table[step]} + table[step + 1];
            probes.insert(probes.end(), {sum / 2 - 1, sum / 2, (sum + 1) / 2, (sum + 1) / 2 + 1});
        }
    }
    std::sort(probes.begin(), probes.end());
    probes.erase(std::unique(probes.begin(), probes.end()), probes.end());
    std::vector<std::int32_t> speeds;
    for (const std::int64_t probe : probes) {
        speeds.push_back(static_cast<std::int32_t>(probe));
    }
    return speeds;
}

class MotionCases {
public:
    MotionCases(const DriverExports& driver, GroupReport& report, HostEnd& host, std::int32_t address)
        : driver_(driver), report_(report), host_(host), address_(address) {}

    void check(std::int32_t pan, std::int32_t tilt, std::int32_t zoom) {
        const std::string request = "movePtz(pan " + std::to_string(pan) + ", tilt " + std::to_string(tilt) +
                                    ", zoom " + std::to_string(zoom) + ")" + at(address_);
        report_.mark(request);
        const std::int32_t result = driver_.movePtz(host_.handle(), pan, tilt, zoom);
        report_.check(request, outcome(hex(motionFrame(address_, pan, tilt, zoom)), 0),
                      outcome(host_.take(), result));
    }

private:
    const DriverExports& driver_;
    GroupReport& report_;
    HostEnd& host_;
    std::int32_t address_;
};

void checkExecute(const DriverExports& driver, GroupReport& report, HostEnd& host, std::int32_t address,
                  std::int32_t command, std::int32_t value) {
    const std::string request =
        "execute(command " + std::to_string(command) + ", value " + std::to_string(value) + ")" + at(address);
    report.mark(request);
    const std::int32_t result = driver.execute(host.handle(), command, value);
    const ExecuteExpectation expected = executeExpectation(address, command, value);
    report.check(request, outcome(expected.frame ? hex(*expected.frame) : "nothing", expected.result),
                 outcome(host.take(), result));
}

void checkEvent(const DriverExports& driver, GroupReport& report, HostEnd& host, std::int32_t address,
                const std::string& name, const std::string& value) {
    const std::string request =
        "handleEvent(" + quoted(name.c_str()) + ", " + quoted(value.c_str()) + ")" + at(address);
    report.mark(request);
    driver.handleEvent(host.handle(), name.c_str(), value.c_str());
    const std::optional<Frame> expected = eventFrame(address, name, value);
    report.check(request, expected ? hex(*expected) : "nothing", host.take());
}

// The stop frame shows which address an instance holds.
void checkHeldAddress(const DriverExports& driver, GroupReport& report, HostEnd& host, std::int32_t address,
                      const std::string& after) {
    const std::string request = "movePtz(0, 0, 0) after " + after;
    report.mark(request);
    driver.movePtz(host.handle(), 0, 0, 0);
    report.check(request, hex(motionFrame(address, 0, 0, 0)), host.take());
}

struct InitCase {
    const char* params;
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

void checkMotion(const DriverExports& driver, GroupReport& report) {
    HostEnd host(driver);
    if (!host.open(nullptr)) {
        instanceRefused(report, "null");
        return;
    }
    MotionCases cases(driver, report, host, 1);
    for (const std::int32_t speed : speedProbes(kPanSpeeds)) {
        cases.check(speed, 0, 0);
        cases.check(-speed, 0, 0);
    }
    for (const std::int32_t speed : speedProbes(kTiltSpeeds)) {
        cases.check(0, speed, 0);
        cases.check(0, -speed, 0);
    }
    // Every combination of directions, the stop among them, at the extremes too.
    const std::int32_t axis[] = {kMin, -4000, -1, 0, 1, 95, kMax};
    const std::int32_t zoom[] = {kMin, -1000, -1, 0, 1, 1000, kMax};
    for (const std::int32_t pan : axis) {
        for (const std::int32_t tilt : axis) {
            for (const std::int32_t z : zoom) {
                cases.check(pan, tilt, z);
            }
        }
    }
}

void checkLens(const DriverExports& driver, GroupReport& report) {
    HostEnd host(driver);
    if (!host.open(nullptr)) {
        instanceRefused(report, "null");
        return;
    }
    const std::int32_t values[] = {kMin, -7, -1, 0, 1, 3, kMax};
    for (const std::int32_t command : {19, 20, 32, 33}) {
        for (const std::int32_t value : values) {
            checkExecute(driver, report, host, 1, command, value);
        }
    }
    for (const std::int32_t command : {kMin, -1, 0, 1, 18, 21, 31, 34, 101, 104, 255, kMax}) {
        for (const std::int32_t value : {0, 5}) {
            checkExecute(driver, report, host, 1, command, value);
        }
    }
}

void checkPresets(const DriverExports& driver, GroupReport& report) {
    HostEnd host(driver);
    if (!host.open(nullptr)) {
        instanceRefused(report, "null");
        return;
    }
    for (const std::int32_t command : {102, 103}) {
        for (const std::int32_t value : {kMin, -1, 0, 1, 2, 5, 16, 128, 254, 255, 256, 1000, kMax}) {
            checkExecute(driver, report, host, 1, command, value);
        }
    }
}

void checkAuxiliary(const DriverExports& driver, GroupReport& report) {
    HostEnd host(driver);
    if (!host.open(nullptr)) {
        instanceRefused(report, "null");
        return;
    }
    for (const char* name : {"AUX1", "AUX2", "AUX3", "AUX4"}) {
        // Twice each: a repeated event sends its frame again.
        for (const char* value : {"press", "press", "release", "release", "press"}) {
            checkEvent(driver, report, host, 1, name, value);
        }
        for (const char* value : {"", "Press", "RELEASE", "pressed", "press ", "1", "0", "on"}) {
            checkEvent(driver, report, host, 1, name, value);
        }
    }
    for (const char* name : {"aux1", "Aux2", "AUX0", "AUX5", "AUX", "AUX1 ", " AUX1", "", "focus"}) {
        for (const char* value : {"press", "release"}) {
            checkEvent(driver, report, host, 1, name, value);
        }
    }
}

void checkAddress(const DriverExports& driver, GroupReport& report) {
    for (const InitCase& init : kInitCases) {
        HostEnd host(driver);
        const std::string request = "init(params " + quoted(init.params) + ")";
        report.mark(request);
        if (!host.open(init.params)) {
            instanceRefused(report, quoted(init.params));
            continue;
        }
        report.check(request + ": callbacks during creation", "nothing", host.take());
        checkHeldAddress(driver, report, host, init.address, request);
    }

    // Every kind of frame carries the address's low 8 bits; the checksum too.
    for (const std::int32_t address : {255, 300, -3, 0, 127, 128}) {
        HostEnd host(driver);
        if (!host.open(addressParams(address).c_str())) {
            instanceRefused(report, addressParams(address));
            continue;
        }
        MotionCases(driver, report, host, address).check(-100, 2000, 1);
        checkExecute(driver, report, host, address, 102, 16);
        checkExecute(driver, report, host, address, 103, 255);
        checkExecute(driver, report, host, address, 19, -1);
        checkEvent(driver, report, host, address, "AUX4", "release");
    }

    // Events: corrected into 1..127 and reported with the host's own name
    // pointer; nothing sent; later frames carry the new address.
    for (const char* text : kAddressTexts) {
        HostEnd host(driver);
        if (!host.open(addressParams(3).c_str())) {
            instanceRefused(report, addressParams(3));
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
        checkEvent(driver, report, host, expected.address, "AUX3", "press");
    }

    // The report comes first: while it runs, the instance still has the old
    // address, and the corrected one afterwards.
    for (const char* text : {"0", "200"}) {
        HostEnd host(driver);
        if (!host.open(addressParams(3).c_str())) {
            instanceRefused(report, addressParams(3));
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
