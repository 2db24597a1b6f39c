/*
 * Converts line settings between text and numbers, works out how long one byte takes, and words
 * the complaints about settings. One table of speeds serves both the parser and the message for
 * refused text, so what is accepted and what is listed stay the same.
 */
#include "line_settings.hpp"

#include <cstddef>

namespace zelvo::line {

namespace {

// A speed added here also needs an entry in kSpeeds of posix_serial.cpp, where speedCode falls
// back to 4800 for a speed it does not find.
constexpr int kBaudRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};

bool knownBaud(int baud) {
    for (const int rate : kBaudRates) {
        if (rate == baud) {
            return true;
        }
    }
    return false;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::chrono::microseconds byteTime(const LineSettings& settings) {
    const long long bits = 1 + settings.dataBits + (settings.parity == 'N' ? 0 : 1) + settings.stopBits;
    // A speed of zero or less is taken as 1, which keeps the division below defined.
    const long long baud = settings.baud > 0 ? settings.baud : 1;
    // Adding baud - 1 before the division rounds up: 4800,8N1 has 10 bits, and 10000000 / 4800
    // becomes 2084 microseconds, not 2083.
    return std::chrono::microseconds((1000000LL * bits + baud - 1) / baud);
}

std::string LineSettings::text() const {
    return std::to_string(baud) + "," + std::to_string(dataBits) + parity + std::to_string(stopBits);
}

std::optional<LineSettings> parseLineSettings(const std::string& text) {
    const std::size_t comma = text.find(',');
    // Exactly three characters must follow the comma: "4800,8N1" has its comma at 4 and a size of
    // 8. The fixed reads below rely on this.
    if (comma == std::string::npos || comma == 0 || text.size() != comma + 4) {
        return std::nullopt;
    }
    LineSettings settings;
    settings.baud = 0;
    for (std::size_t i = 0; i < comma; ++i) {
        // The size is tested before another digit goes in, so the value never passes 10000009 and
        // a long run of digits cannot overflow the int.
        if (text[i] < '0' || text[i] > '9' || settings.baud > 1000000) {
            return std::nullopt;
        }
        settings.baud = settings.baud * 10 + (text[i] - '0');
    }
    const char data = text[comma + 1];
    const char parity = upper(text[comma + 2]);
    const char stop = text[comma + 3];
    if (data < '5' || data > '8' || (parity != 'N' && parity != 'E' && parity != 'O') ||
        (stop != '1' && stop != '2') || !knownBaud(settings.baud)) {
        return std::nullopt;
    }
    settings.dataBits = data - '0';
    settings.parity = parity;
    settings.stopBits = stop - '0';
    return settings;
}

std::string unusableLineSettings(const std::string& text) {
    std::string speeds;
    for (const int rate : kBaudRates) {
        speeds += (speeds.empty() ? "" : " ") + std::to_string(rate);
    }
    return "unusable line settings '" + text + "': expected SPEED,DPS with SPEED one of " + speeds +
           ", data bits 5-8, parity N/E/O, stop bits 1 or 2, such as " + LineSettings{}.text();
}

std::vector<std::string> settingsNotKept(const std::string& port, const LineSettings& wanted,
                                         const KeptSettings& kept) {
    std::vector<std::string> warnings;
    auto check = [&](const char* what, const std::string& want, const std::string& has, bool reported) {
        // Tested first because has is only a filler, such as "0", when the port reported nothing.
        if (!reported) {
            warnings.push_back(port + " did not confirm " + what + " " + want);
        } else if (has != want) {
            warnings.push_back(port + " did not keep " + what + " " + want + " (it has " + has + ")");
        }
    };
    // A negative speed counts as reported, so it gives "did not keep ... (it has another)", while
    // 0 gives "did not confirm".
    check("the speed", std::to_string(wanted.baud), kept.baud < 0 ? "another" : std::to_string(kept.baud),
          kept.baud != 0);
    check("data bits", std::to_string(wanted.dataBits), std::to_string(kept.dataBits), kept.dataBits != 0);
    check("parity", std::string(1, wanted.parity), std::string(1, kept.parity), kept.parity != '\0');
    check("stop bits", std::to_string(wanted.stopBits), std::to_string(kept.stopBits), kept.stopBits != 0);
    return warnings;
}

}  // namespace zelvo::line
