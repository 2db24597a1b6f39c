/*
 * Reads a names file into a NamesBook, answers lookups on it, and writes it back as JSON.
 * loadNamesFile gets the text from readNamesText and hands it to readNames, which walks the tree
 * from readJsonTree and puts each name through the book's refusal check before its setter, so a
 * clash within the file is found at the later entry. The setters check nothing themselves: a
 * caller asks cameraRefusal or presetRefusal first. Failures travel as text, where an empty string
 * means there is no objection.
 */
#include "names_book.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <vector>

#include "json_tree.hpp"
#include "number_text.hpp"

namespace zelvo::tools {

namespace {

using nlohmann::json;

// Addresses and preset numbers the file may hold: what the host's options
// and the command language take.
constexpr int kLastAddress = 255;
constexpr int kLastPreset = 255;

// Takes the length of each sequence from its first byte, then requires that many bytes less one of
// the form 10xxxxxx. For example, 0xC3 0xA9 passes: 0xC3 >> 5 is 0x6, so the length is 2, and 0xA9
// & 0xC0 is 0x80.
bool wellFormedUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80           ? 1
                                   : (c >> 5) == 0x6  ? 2
                                   : (c >> 4) == 0xE  ? 3
                                   : (c >> 3) == 0x1E ? 4
                                                      : 0;
        // A length of 0 means the byte cannot start a sequence, such as a stray 0x80. The second
        // test stops a sequence cut off at the end before the loop below reads past the text.
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

// Works on ASCII alone and ignores the locale, so the bytes of a multi-byte UTF-8 character are
// compared exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Takes only the one plain spelling of a number: "7" gives 7, while "07", "+7", "0" and "256" give
// nothing. Refusing a leading zero matters because twice() compares keys as text and would let "7"
// and "07" through as two different cameras.
std::optional<int> keyNumber(const std::string& key, int last) {
    if (key.empty() || key.size() > 3 || key.find_first_not_of("0123456789") != std::string::npos ||
        key[0] == '0')
        return std::nullopt;
    // At most three digits reach this line, so stoi can neither throw nor overflow.
    const int value = std::stoi(key);
    if (value < 1 || value > last) return std::nullopt;
    return value;
}

}  // namespace

// Returns the first reason found, and the order counts: the character count relies on the UTF-8
// check, and front() and back() further down rely on the text not being empty.
std::string nameRefusal(const std::string& text) {
    if (text.empty()) return "a name is 1 character or more";
    if (!wellFormedUtf8(text)) return "a name must be UTF-8";
    // Characters, not bytes: a continuation byte of UTF-8 starts none.
    const auto characters = static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    if (characters > kNameLimit) return "a name is at most " + std::to_string(kNameLimit) + " characters";
    // C0, DEL and C1 (U+0080 to U+009F, C2 80 to C2 9F in UTF-8): nothing
    // that moves a terminal's cursor or changes what it shows.
    bool c1 = false;
    // Looks at pairs of bytes because 0x80 to 0x9F alone prove nothing: they also occur as
    // continuation bytes of ordinary characters. Only after 0xC2 do they make a C1 control.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        const auto next = static_cast<unsigned char>(text[i + 1]);
        c1 = c1 || (static_cast<unsigned char>(text[i]) == 0xC2 && next >= 0x80 && next <= 0x9F);
    }
    if (c1 || std::any_of(text.begin(), text.end(),
                          [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        return "a name holds no control characters";
    // What the commands cannot take: the prompt and scripts read a name to
    // the end of the line, white space around it taken off, '#' on a comment.
    if (text.front() == ' ' || text.back() == ' ') return "a name does not begin or end with a space";
    if (text.find('#') != std::string::npos) return "a name holds no '#' (it starts a comment in a script)";
    // Refuses "12", "+5" and "-3", but "12a" remains a possible name.
    if (isDecimal(text)) return "a name is not a number (numbers are addresses and presets)";
    return {};
}

// The size test comes first because std::equal with three iterators would read past the end of a
// shorter b.
bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string NamesBook::camera(int address) const {
    const auto found = cameras.find(address);
    return found == cameras.end() ? std::string() : found->second;
}

// Walks the map in address order, so the lowest address would win if two cameras held the same
// name.
std::optional<int> NamesBook::cameraNamed(const std::string& name) const {
    for (const auto& [address, text] : cameras)
        if (sameName(text, name)) return address;
    return std::nullopt;
}

std::optional<int> NamesBook::presetNamed(int address, const std::string& name) const {
    const auto found = presets.find(address);
    if (found == presets.end()) return std::nullopt;
    for (const auto& [number, text] : found->second)
        if (sameName(text, name)) return number;
    return std::nullopt;
}

// An empty name passes because setCamera takes it as a removal. A match at the same address is no
// clash, so "Door" can become "door" on its own camera but not on another one.
std::string NamesBook::cameraRefusal(int address, const std::string& name) const {
    if (name.empty()) return {};
    if (std::string why = nameRefusal(name); !why.empty()) return why;
    if (const auto other = cameraNamed(name); other && *other != address)
        return "'" + name + "' is already the name of the camera at address " + std::to_string(*other);
    return {};
}

// Preset names need to be unique only within one camera: two cameras may each have a preset called
// "Gate".
std::string NamesBook::presetRefusal(int address, int number, const std::string& name) const {
    if (name.empty()) return {};
    if (std::string why = nameRefusal(name); !why.empty()) return why;
    if (const auto other = presetNamed(address, name); other && *other != number)
        return "'" + name + "' is already the name of preset " + std::to_string(*other) + " of this camera";
    return {};
}

void NamesBook::setCamera(int address, const std::string& name) {
    if (name.empty()) {
        cameras.erase(address);
    } else {
        cameras[address] = name;
    }
}

void NamesBook::setPreset(int address, int number, const std::string& name) {
    if (!name.empty()) {
        presets[address][number] = name;
        return;
    }
    // The inner map goes when its last preset goes, so an address present in presets has at least
    // one name. NamesFile::moveCamera relies on this when it counts presets to see whether there
    // is anything to move.
    if (const auto found = presets.find(address); found != presets.end()) {
        found->second.erase(number);
        if (found->second.empty()) presets.erase(found);
    }
}

void NamesBook::moveCamera(int from, int to) {
    // Without this return, the erases below would delete the very names that are to be kept.
    if (from == to) return;
    // The destination's old names go first, even where the moving camera has nothing to replace
    // them with. Otherwise a camera with a name but no presets would inherit the presets left at
    // the new address.
    cameras.erase(to);
    presets.erase(to);
    if (const auto found = cameras.find(from); found != cameras.end()) {
        // Inserting into a std::map leaves its iterators valid, so found can still be erased
        // afterwards.
        cameras[to] = found->second;
        cameras.erase(found);
    }
    if (const auto found = presets.find(from); found != presets.end()) {
        presets[to] = std::move(found->second);
        presets.erase(found);
    }
}

// Merges the two maps into one entry for each address; a camera with presets but no name gets an
// entry without "name". Keys are strings and sort as such, so "10" is written before "2".
std::string NamesBook::text() const {
    // Starts as an object rather than null, so that an empty book is written as "cameras": {} and
    // readNames accepts it.
    json all = json::object();
    for (const auto& [address, name] : cameras) all[std::to_string(address)]["name"] = name;
    for (const auto& [address, numbers] : presets) {
        json& names = all[std::to_string(address)]["presets"];
        names = json::object();
        for (const auto& [number, name] : numbers) names[std::to_string(number)] = name;
    }
    return json{{"cameras", all}}.dump(2) + "\n";
}

namespace {

// The fields of one object, each name once: the first given twice is
// refused at its second place, as a recording's entry refuses one.
std::string twice(const std::vector<JsonField>& fields, std::size_t& line) {
    std::set<std::string> seen;
    for (const JsonField& field : fields) {
        if (!seen.insert(field.name).second) {
            line = field.line;
            return "\"" + field.name + "\" given twice";
        }
    }
    return {};
}

NamesRead refusedAt(std::size_t line, const std::string& why) {
    return {std::nullopt, "line " + std::to_string(line) + ": " + why};
}

}  // namespace

// Stops at the first fault and returns no book at all, so a caller never gets half a file's names.
// An object without "cameras" is accepted and gives an empty book.
NamesRead readNames(const std::string& text) {
    const JsonTree tree = readJsonTree(text);
    if (!tree.root) return {std::nullopt, tree.error};
    // This and the references below point into tree, which has to live until the walk is done.
    const JsonNode& document = *tree.root;
    if (document.kind != JsonNode::Kind::Object)
        return refusedAt(document.line, "the file holds one JSON object");
    std::size_t line = 1;
    if (std::string why = twice(document.fields, line); !why.empty()) return refusedAt(line, why);
    NamesBook book;
    for (const JsonField& top : document.fields) {
        // Unknown fields are refused rather than skipped, since the next write builds the file
        // from the book alone and would drop them.
        if (top.name != "cameras") return refusedAt(top.line, "unknown field '" + top.name + "'");
        const JsonNode& cameras = top.value;
        if (cameras.kind != JsonNode::Kind::Object)
            return refusedAt(top.line, "'cameras' is an object keyed by address");
        if (std::string why = twice(cameras.fields, line); !why.empty())
            return refusedAt(line, "cameras: " + why);
        for (const JsonField& camera : cameras.fields) {
            const std::string& key = camera.name;
            const auto address = keyNumber(key, kLastAddress);
            if (!address) return refusedAt(camera.line, "'" + key + "' is not an address 1 to 255");
            const JsonNode& entry = camera.value;
            if (entry.kind != JsonNode::Kind::Object)
                return refusedAt(camera.line, "camera " + key + " is an object");
            if (std::string why = twice(entry.fields, line); !why.empty())
                return refusedAt(line, "camera " + key + ": " + why);
            // "name" and "presets" may come in either order, because they fill separate maps.
            for (const JsonField& field : entry.fields) {
                const JsonNode& value = field.value;
                if (field.name == "name") {
                    if (value.kind != JsonNode::Kind::String)
                        return refusedAt(field.line, "camera " + key + ": 'name' is a string");
                    const std::string& name = value.text;
                    // The empty name needs its own test: cameraRefusal lets it pass as a removal,
                    // but in a file it is an error. nameRefusal then supplies the reason.
                    if (std::string why = book.cameraRefusal(*address, name); !why.empty() || name.empty())
                        return refusedAt(value.line,
                                         "camera " + key + ": " + (name.empty() ? nameRefusal(name) : why));
                    book.setCamera(*address, name);
                } else if (field.name == "presets") {
                    if (value.kind != JsonNode::Kind::Object)
                        return refusedAt(field.line,
                                         "camera " + key + ": 'presets' is an object keyed by number");
                    if (std::string why = twice(value.fields, line); !why.empty())
                        return refusedAt(line, "camera " + key + " presets: " + why);
                    for (const JsonField& preset : value.fields) {
                        const std::string& number = preset.name;
                        const auto n = keyNumber(number, kLastPreset);
                        if (!n) return refusedAt(preset.line, "'" + number + "' is not a preset 1 to 255");
                        if (preset.value.kind != JsonNode::Kind::String)
                            return refusedAt(preset.line, "preset " + number + ": the name is a string");
                        const std::string& name = preset.value.text;
                        // Compared with the presets already read for this camera, so with 1 as
                        // "Gate" and 2 as "gate" the refusal names the line of the second. An
                        // empty name is refused here for the same reason as a camera's.
                        if (std::string why = book.presetRefusal(*address, *n, name);
                            !why.empty() || name.empty())
                            return refusedAt(preset.value.line, "camera " + key + " preset " + number + ": " +
                                                                    (name.empty() ? nameRefusal(name) : why));
                        book.setPreset(*address, *n, name);
                    }
                } else {
                    return refusedAt(field.line, "camera " + key + ": unknown field '" + field.name + "'");
                }
            }
        }
    }
    return {book, {}};
}

std::string readNamesText(const std::string& path, std::string& text) {
    text.clear();
    std::ifstream file(path, std::ios::binary);
    // A missing file counts as read, with text left empty; any other failure to open gives a
    // reason.
    if (!file) return errno == ENOENT ? "" : std::string("cannot read it: ") + std::strerror(errno);
    // Never more than one byte past the bound, whatever the path is (a
    // device such as /dev/zero has no end).
    std::string chunk(64 * 1024, '\0');
    // The last read usually comes up short and sets the fail state, yet gcount() still tells how
    // many bytes arrived, so they are appended before the state is tested. A file of exactly 1 MiB
    // fills sixteen chunks, and one more read finds nothing.
    while (file && text.size() <= kNamesFileLimit) {
        file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        text.append(chunk.data(), static_cast<std::size_t>(file.gcount()));
    }
    // Only bad() marks a real read error here; the end of the file sets eof and fail as well.
    if (file.bad()) return std::string("cannot read it: ") + std::strerror(errno);
    if (text.size() > kNamesFileLimit) {
        text.clear();
        return "larger than " + std::to_string(kNamesFileLimit / (1024 * 1024)) +
               " MiB (a names file is small)";
    }
    return {};
}

// A file of no bytes is treated like a missing one, since empty text is not a JSON value and
// readNames would refuse it.
NamesRead loadNamesFile(const std::string& path, std::string& text) {
    if (std::string why = readNamesText(path, text); !why.empty()) return {std::nullopt, why};
    if (text.empty()) return {NamesBook{}, {}};
    return readNames(text);
}

}  // namespace zelvo::tools
