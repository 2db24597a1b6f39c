/*
 * Works out the exact bytes and results a conforming driver must produce, so that the checks can
 * compare them with what it did. Movements, numbered commands and button events all end in
 * frame(), which adds the checksum; nearestStep supplies the speed bytes of a movement. Address
 * text passes through decimalValue and is then clamped to 1..127. Nothing here keeps changing
 * state, so several threads may call these functions at once.
 */
#include "protocol.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace zelvo::check {

namespace {

// Command bytes as the camera reads them.
constexpr std::uint8_t kPanRight = 0x02;
constexpr std::uint8_t kPanLeft = 0x04;
constexpr std::uint8_t kTiltUp = 0x08;
constexpr std::uint8_t kTiltDown = 0x10;
constexpr std::uint8_t kZoomTele = 0x20;
constexpr std::uint8_t kZoomWide = 0x40;

constexpr std::int32_t kFocus = 19;
constexpr std::int32_t kIris = 20;
constexpr std::int32_t kGotoPreset = 102;
constexpr std::int32_t kSetPreset = 103;

constexpr std::int32_t kLowestAddress = 1;
constexpr std::int32_t kHighestAddress = 127;

struct Button {
    const char* id;
    std::uint8_t number;
};
constexpr Button kButtons[] = {{"AUX1", 1}, {"AUX2", 2}, {"AUX3", 3}, {"AUX4", 4}};

// The range from tab to carriage return also covers line feed, vertical tab and form feed. Unlike
// std::isspace, the result does not depend on the locale.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

// The index is the step sent in the frame, so the order matters, and it must stay ascending for a
// tie to go to the faster step. The axes differ: speed 100 is step 17 here but step 18 for tilt.
const SpeedTable kPanSpeeds = {10,   15,   20,   25,   30,   35,   40,   45,   50,   55,   60,   65,   70,
                               75,   80,   85,   90,   100,  200,  300,  400,  500,  600,  700,  800,  900,
                               1000, 1100, 1200, 1300, 1400, 1500, 1600, 1700, 1800, 1900, 2000, 2100, 2200,
                               2300, 2400, 2500, 2700, 3000, 3200, 3500, 3700, 4000, 4200, 4500, 4700, 5000,
                               5200, 5500, 5700, 6000, 6200, 6500, 6700, 7000, 7200, 7500, 7700, 8000};

const SpeedTable kTiltSpeeds = {10,   15,   20,   25,   30,   35,   40,   45,   50,   55,   60,   65,   70,
                                75,   80,   85,   90,   95,   100,  150,  200,  250,  300,  350,  400,  450,
                                500,  550,  600,  650,  700,  800,  900,  1000, 1100, 1200, 1300, 1400, 1500,
                                1600, 1700, 1800, 1900, 2000, 2100, 2200, 2300, 2400, 2500, 2600, 2700, 2800,
                                2900, 3000, 3100, 3200, 3300, 3400, 3500, 3600, 3700, 3800, 3900, 4000};

const char kModelName[] = "Pelco Spectra D-Protocol";

// The length must stay equal to kCapabilityDocumentLength: 123 bytes before the buttons, 355 for
// the four of them and 77 after make 555. The buttons stand 32 apart, at 0, 32, 64 and 96.
std::string capabilityDocument() {
    std::string text =
        "<caps><presetRange>1-255</presetRange>"
        "<supports ptz='1' focus='auto' iris='manual'/>"
        "<parameter name='address'>1</parameter>";
    for (const Button& button : kButtons) {
        const std::string n = std::to_string(button.number);
        text += "<element type='button' id='" + std::string(button.id) + "' icon='" + n + "' pos='0," +
                std::to_string(32 * (button.number - 1)) + "' label='AUX " + n + "' checked='0'></element>";
    }
    text += "<interface><type>RS485</type><settings>4800,8N1</settings></interface></caps>";
    return text;
}

Frame frame(std::int32_t address, std::uint8_t command1, std::uint8_t command2, std::uint8_t data1,
            std::uint8_t data2) {
    Frame bytes = {0xFF,     static_cast<std::uint8_t>(static_cast<std::uint32_t>(address) & 0xFFu),
                   command1, command2,
                   data1,    data2,
                   0};
    // The leading 0xFF is left out of the sum, and only the low 8 bits are kept. For address 127,
    // pan -8000 and tilt 4000, 7F + 00 + 0C + 3F + 3F is 0x109, so the last byte is 09.
    unsigned sum = 0;
    for (std::size_t i = 1; i < 6; ++i) {
        sum += bytes[i];
    }
    bytes[6] = static_cast<std::uint8_t>(sum & 0xFFu);
    return bytes;
}

std::uint8_t nearestStep(const SpeedTable& table, std::int64_t speed) {
    // The 64-bit parameter lets even the lowest 32-bit speed be negated without overflow. Pan
    // speed 95 is 5 away from both 90 and 100 and gives step 17, the 100; anything above 8000
    // gives step 63.
    const std::int64_t magnitude = speed < 0 ? -speed : speed;
    // Every step in turn; "<=" lets the later (faster) step win a tie.
    std::size_t best = 0;
    for (std::size_t step = 0; step < table.size(); ++step) {
        const std::int64_t distance =
            std::max<std::int64_t>(table[step] - magnitude, magnitude - table[step]);
        const std::int64_t bestDistance =
            std::max<std::int64_t>(table[best] - magnitude, magnitude - table[best]);
        if (distance <= bestDistance) {
            best = step;
        }
    }
    return static_cast<std::uint8_t>(best);
}

Frame motionFrame(std::int32_t address, std::int32_t pan, std::int32_t tilt, std::int32_t zoom) {
    std::uint8_t bits = 0;
    // Direction comes from the sign alone and speed from the magnitude, so opposite bits are never
    // set together. An axis at 0 has no direction bit, and its speed byte is 0, because step 0 is
    // the nearest to 0.
    bits |= pan < 0 ? kPanLeft : pan > 0 ? kPanRight : 0;
    bits |= tilt < 0 ? kTiltDown : tilt > 0 ? kTiltUp : 0;
    bits |= zoom < 0 ? kZoomWide : zoom > 0 ? kZoomTele : 0;
    return frame(address, 0, bits, nearestStep(kPanSpeeds, pan), nearestStep(kTiltSpeeds, tilt));
}

ExecuteExpectation executeExpectation(std::int32_t address, std::int32_t command, std::int32_t value) {
    switch (command) {
        case kFocus:
            // Only the sign of value counts. Zero gives a frame with all four command bytes zero,
            // the same one a movement of 0, 0, 0 gives.
            return {0, value < 0   ? frame(address, 0x00, 0x80, 0, 0)
                       : value > 0 ? frame(address, 0x01, 0x00, 0, 0)
                                   : frame(address, 0, 0, 0, 0)};
        case kIris:
            return {0, value < 0   ? frame(address, 0x02, 0x00, 0, 0)
                       : value > 0 ? frame(address, 0x04, 0x00, 0, 0)
                                   : frame(address, 0, 0, 0, 0)};
        case 32:
        case 33:
            // Success without a frame: the driver must return 0 and send nothing.
            return {0, std::nullopt};
        case kGotoPreset:
        case kSetPreset:
            // The preset travels in one byte, so the range is tested before the cast; 256 would
            // otherwise become 0.
            if (value < 1 || value > 255) {
                return {-2, std::nullopt};
            }
            return {0, frame(address, 0x00, command == kGotoPreset ? 0x07 : 0x03, 0,
                             static_cast<std::uint8_t>(value))};
        default:
            return {-1, std::nullopt};
    }
}

std::optional<Frame> eventFrame(std::int32_t address, const std::string& name, const std::string& value) {
    for (const Button& button : kButtons) {
        // Names and values must match exactly, including case. A known button with any other value
        // falls through to the empty result.
        if (name != button.id) {
            continue;
        }
        if (value == "press") {
            return frame(address, 0x00, 0x09, 0, button.number);
        }
        if (value == "release") {
            return frame(address, 0x00, 0x0B, 0, button.number);
        }
    }
    return std::nullopt;
}

std::int32_t decimalValue(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::int64_t value = 0;
    // Capping after each digit keeps value * 10 far inside 64 bits however long the text is.
    // "99999999999" stops at 2^32 and is then clamped to 2147483647, or to -2147483648 with a
    // minus sign.
    constexpr std::int64_t kCap = std::int64_t{1} << 32;  // beyond either limit
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = std::min(kCap, value * 10 + (text[i] - '0'));
    }
    if (negative) {
        value = -value;
    }
    // Without digits the result is 0, and reading stops at the first other character: "12ab" gives
    // 12 and "- 5" gives 0.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

AddressExpectation addressEventExpectation(const std::string& text) {
    const std::int32_t requested = decimalValue(text);
    const std::int32_t address = std::clamp(requested, kLowestAddress, kHighestAddress);
    // Only a changed address is reported: "9" gives 9 and no report, "200" gives 127 and "127",
    // and text without digits reads as 0 and gives 1 and "1".
    if (address == requested) {
        return {address, std::nullopt};
    }
    return {address, std::to_string(address)};
}

std::string checksumFault(const std::uint8_t* bytes) {
    // The caller must supply all seven bytes. Byte 0 is not looked at, so a wrong first byte is
    // not reported here.
    unsigned sum = 0;
    for (std::size_t i = 1; i < 6; ++i) {
        sum += bytes[i];
    }
    const auto expected = static_cast<std::uint8_t>(sum & 0xFFu);
    if (bytes[6] == expected) {
        return "";
    }
    return " (checksum " + hex(&bytes[6], 1) + ", should be " + hex(&expected, 1) + ")";
}

std::string hex(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        // Room for two digits and the terminating null.
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>(bytes[i]));
        text += (i == 0 ? "" : " ") + std::string(pair);
    }
    return text;
}

}  // namespace zelvo::check
