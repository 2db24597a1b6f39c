// The names of cameras and presets an operator gives them (--names FILE):
// camera names by bus address, preset names by camera address and preset
// number. Names are matched without regard to case (ASCII letters) and
// are never all digits, so that a name and a number never mean the same.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace zelvo::tools {

// The longest camera or preset name, in characters: what fits the page's
// selector on a phone.
constexpr std::size_t kNameLimit = 24;

// Why text cannot be a name ("" when it can): empty, longer than
// kNameLimit characters, not UTF-8, a control character, a space at
// either end, a '#', a number (digits, with a sign or not).
std::string nameRefusal(const std::string& text);

// Equal without regard to the case of ASCII letters.
bool sameName(const std::string& a, const std::string& b);

class NamesBook {
public:
    std::map<int, std::string> cameras;                 // by address
    std::map<int, std::map<int, std::string>> presets;  // by address, then number

    std::string camera(int address) const;
    std::optional<int> cameraNamed(const std::string& name) const;
    std::optional<int> presetNamed(int address, const std::string& name) const;

    // Why the name cannot be given ("" when it can); "" as name removes.
    std::string cameraRefusal(int address, const std::string& name) const;
    std::string presetRefusal(int address, int number, const std::string& name) const;
    void setCamera(int address, const std::string& name);
    void setPreset(int address, int number, const std::string& name);

    // A readdress: the camera's names go with it to its new address.
    void moveCamera(int from, int to);

    // The file's text, as readNames reads it back.
    std::string text() const;
};

struct NamesRead {
    std::optional<NamesBook> book;
    std::string error;  // "line N: why" when the text is refused
};

NamesRead readNames(const std::string& text);

// The file at path: missing, an empty book (the first edit creates it);
// text is what was read ("" when missing), to tell a change on disk later.
NamesRead loadNamesFile(const std::string& path, std::string& text);

// The largest names file read: far more than 255 cameras' names need.
constexpr std::size_t kNamesFileLimit = 1024 * 1024;

// What the file holds now ("" when it is missing); why not ("" when read)
// when it exists but cannot be read or is larger than kNamesFileLimit,
// found before more than that is read.
std::string readNamesText(const std::string& path, std::string& text);

}  // namespace zelvo::tools
