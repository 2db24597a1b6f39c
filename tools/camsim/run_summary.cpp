/*
 * Turns the simulator's events into running counts, and those into a report as text or JSON.
 * note() adds one event at a time to the line's totals or to the entry of a frame's address.
 * figures() joins the counts with the cameras on the bus into one snapshot and changes nothing, so
 * it can be called at any point of a run. lines() and json() read only that snapshot, so given the
 * same one they show the same numbers.
 */
#include "run_summary.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string_view>

namespace zelvo::camsim {

namespace {

using Kind = CameraBus::Event::Kind;

// Zero takes the plural too: "0 frames", "1 frame", "2 frames".
std::string count(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace

// Counts only add up; nothing here resets them. A frame for an address without a camera gets an
// entry in counts_ like the others, and figures() later tells them apart by the bus.
void RunSummary::note(const CameraBus::Event& event, double time) {
    switch (event.kind) {
        case Kind::Acted:
        case Kind::Refused:
        case Kind::Unknown:
        case Kind::OtherAddress: {
            ++frames_;
            Counts& counts = counts_[event.address];
            // The count, not the time, marks the first frame, as 0 is a valid time.
            if (counts.frames == 0) counts.first = time;
            counts.last = time;
            ++counts.frames;
            if (event.kind == Kind::Refused) {
                ++counts.refused;
                ++counts.reasons[event.reason];
            }
            if (event.kind == Kind::Unknown) ++counts.unknown;
            break;
        }
        case Kind::BadChecksum:
            ++badChecksums_;
            break;
        case Kind::Skipped:
            // A frame with a bad checksum among the bytes counts as such, the
            // other bytes as holding no frame: each byte once.
            if (event.badChecksum) ++badChecksums_;
            // With no such bytes the event adds no run either.
            if (const std::size_t bytes = event.noFrameBytes(); bytes != 0) {
                skippedBytes_ += bytes;
                ++skippedRuns_;
            }
            break;
        case Kind::PelcoP:
            // Bytes that held no frame of this protocol, whatever they were.
            skippedBytes_ += event.bytes.size();
            ++skippedRuns_;
            break;
        case Kind::Diagnosis: {
            // The summary names the doctor itself.
            constexpr std::string_view prefix = "line doctor: ";
            // rfind from position 0 matches only at the start, so "line doctor: X" is kept as "X".
            // A later diagnosis replaces an earlier one.
            doctor_ = event.line.rfind(prefix, 0) == 0 ? event.line.substr(prefix.size()) : event.line;
            break;
        }
        case Kind::CutOff:
        case Kind::Notice:
            break;
    }
}

RunSummary::Figures RunSummary::figures(const CameraBus& bus, double seconds) const {
    Figures figures{seconds, frames_, badChecksums_, skippedBytes_, skippedRuns_, doctor_, {}};
    // Keyed by address, so a camera and its counts meet in one entry and the result comes out in
    // ascending order. A camera that got no frame keeps zero counts; an address without a camera
    // keeps simulated false and an empty state.
    std::map<int, Address> addresses;
    for (const auto& [address, camera] : bus.cameras()) {
        Address& entry = addresses[address];
        entry.simulated = true;
        entry.state = camera.stateText();
        entry.moving = camera.moving();
    }
    for (const auto& [address, counts] : counts_) {
        Address& entry = addresses[address];
        entry.frames = counts.frames;
        entry.refused = counts.refused;
        entry.reasons = counts.reasons;
        entry.unknown = counts.unknown;
        // The rate counts intervals, not frames: 11 frames from 2.0 s to 4.0 s make 10 / 2.0 = 5 a
        // second. One frame, or a span under kRateSpan, leaves perSecond at 0, which lines() takes
        // as no rate to show.
        const double span = counts.last - counts.first;
        if (counts.frames > 1 && span >= kRateSpan)
            entry.perSecond = static_cast<double>(counts.frames - 1) / span;
    }
    for (auto& [address, entry] : addresses) {
        entry.address = address;
        figures.addresses.push_back(std::move(entry));
    }
    return figures;
}

std::vector<std::string> RunSummary::lines(const Figures& figures) {
    std::vector<std::string> lines;
    lines.push_back(decimal(figures.seconds) + " s, " + count(figures.frames, "frame", "frames") + ", " +
                    count(figures.badChecksums, "bad checksum", "bad checksums") + ", " +
                    count(figures.skippedBytes, "byte", "bytes") + " that held no frame in " +
                    count(figures.skippedRuns, "run", "runs") +
                    "; line doctor: " + (figures.doctor.empty() ? "nothing said" : figures.doctor));
    for (const Address& entry : figures.addresses) {
        std::string line =
            "address " + std::to_string(entry.address) + ": " + count(entry.frames, "frame", "frames");
        if (entry.perSecond > 0) line += " (" + decimal(entry.perSecond) + " a second)";
        // Without a camera there is no refusal or state to tell, so the line ends here.
        if (!entry.simulated) {
            lines.push_back(line + ", ignored: no camera here has this address");
            continue;
        }
        line += ", " + std::to_string(entry.refused) + " refused";
        std::string reasons;
        for (const auto& [reason, n] : entry.reasons) {
            reasons += (reasons.empty() ? "" : "; ") + reason + ": " + std::to_string(n);
        }
        if (!reasons.empty()) line += " (" + reasons + ")";
        line += ", " + std::to_string(entry.unknown) + " unknown; state: " + entry.state;
        lines.push_back(line);
    }
    return lines;
}

std::string RunSummary::json(const Figures& figures) {
    nlohmann::json addresses = nlohmann::json::array();
    for (const Address& entry : figures.addresses) {
        // Starts as an object so that an address without refusals gives {} and not null.
        nlohmann::json reasons = nlohmann::json::object();
        for (const auto& [reason, n] : entry.reasons) reasons[reason] = n;
        nlohmann::json item = {{"address", entry.address},     {"simulated", entry.simulated},
                               {"frames", entry.frames},       {"refused", entry.refused},
                               {"refusals", reasons},          {"unknown", entry.unknown},
                               {"perSecond", entry.perSecond}, {"moving", entry.moving}};
        // null tells a script that no camera has the address, where an empty string could pass for
        // a state.
        item["state"] = entry.simulated ? nlohmann::json(entry.state) : nlohmann::json(nullptr);
        addresses.push_back(std::move(item));
    }
    const nlohmann::json document = {
        {"seconds", figures.seconds},
        {"frames", figures.frames},
        {"badChecksums", figures.badChecksums},
        {"skippedBytes", figures.skippedBytes},
        {"skippedRuns", figures.skippedRuns},
        {"doctor", figures.doctor.empty() ? nlohmann::json(nullptr) : nlohmann::json(figures.doctor)},
        {"addresses", addresses},
    };
    // Bytes from the line are escaped, never passed on raw.
    return document.dump(2, ' ', true, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace zelvo::camsim
