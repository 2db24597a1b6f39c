/*
 * Turns a timed stream of line events into findings that open and close. Each event is judged
 * twice: the rules are evaluated at its time before it is folded into the run it belongs to, and
 * once more after. The rules sit in a table, each a test on a track plus its wording, and apply
 * either to the track of the whole line or to one track per address. evaluate compares each result
 * with the findings already open and queues the changes until take hands them over. Times must not
 * be negative or run backwards.
 */
#include "traffic_audit.hpp"

#include <algorithm>
#include <cstdio>

namespace zelvo::camsim {

namespace {

using Track = TrafficAudit::Track;
using Episode = TrafficAudit::Episode;

// "84 s", "2.5 s"
std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, value >= 10 ? "%.0f s" : "%.1f s", value);
    return text;
}

std::string perSecond(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f a second", value);
    return text;
}

std::string addressList(const std::set<int>& addresses) {
    std::string text;
    for (const int address : addresses) text += (text.empty() ? "" : ", ") + std::to_string(address);
    return text;
}

std::string forAddresses(const std::set<int>& addresses) {
    return (addresses.size() == 1 ? "frames for address " : "frames for addresses ") + addressList(addresses);
}

// Starts a new run unless the event follows the last one within `within`.
void note(Episode& episode, double now, double within, std::size_t amount, int address) {
    // An open run keeps growing; otherwise the old one is thrown away and a new one begins at now.
    // An unused Episode has count 0, so open is false for it and the first event begins a run.
    if (!episode.open(now, within)) episode = Episode{now, now, 0, 0, {}};
    episode.last = now;
    ++episode.count;
    episode.amount += amount;
    if (address != 0) episode.addresses.insert(address);
}

// With the default limits a frame lasts 70/4800 s, about 14.6 ms, so frames up to about 21.9 ms
// apart count as back to back.
double busyGap(const AuditLimits& limits) { return 1.5 * limits.frameSeconds; }
// A rate needs this long a run before it is judged.
constexpr double kRateWindowSeconds = 1.0;
// Frames faster than the line carries, beyond clock jitter.
constexpr double kOverrunMargin = 1.05;

// Counts the gaps, not the events: 11 frames over 1 s are 10 a second. A run without a span gives
// 0, which also avoids a division by zero.
double episodeRate(const Episode& episode) {
    const double span = episode.last - episode.start;
    return span > 0 ? static_cast<double>(episode.count - 1) / span : 0;
}

struct Context {
    const Track& track;
    double start;  // when the finding began
    double now;
    bool ended;
    const AuditLimits& limits;
    const std::string& simulated;
};

// The audit's rules: since when each holds (negative: it does not) and its words.
struct Rule {
    const char* name;
    bool perAddress;  // judged per address; else on the line as a whole
    double (*since)(const Track&, double now, const AuditLimits&);
    std::string (*words)(const Context&);
};

// evaluate tests for since >= 0, so a finding may start at time 0, while a negative start would
// read as not holding.
constexpr double kNot = -1;

// evaluate uses each element's address in the key of an open finding, so the elements must stay in
// place while an audit exists. A rule added here is judged without further changes.
const Rule kRules[] = {
    {"runaway", true,
     [](const Track& t, double now, const AuditLimits& limits) {
         // Dated when the limit was passed, not when that was noticed: a last frame at 10 s and a
         // limit of 30 s give 40 s, even if the next evaluation comes at 94 s.
         return t.moving && now - t.last >= limits.runawaySeconds ? t.last + limits.runawaySeconds : kNot;
     },
     [](const Context& c) {
         const std::string address = "address " + std::to_string(c.track.address);
         if (!c.ended)
             return address + " still moving " + seconds(c.limits.runawaySeconds) +
                    " after the host's last frame";
         // start minus the limit is the time of the last frame again: with a start at 40 s, a
         // limit of 30 s and now at 94 s the text says 84 s.
         return address + " moving for " + seconds(c.now - (c.start - c.limits.runawaySeconds)) +
                " since the host's last frame";
     }},
    {"busy", false,
     [](const Track& t, double now, const AuditLimits& limits) {
         const Episode& busy = t.busy;
         return busy.open(now, busyGap(limits)) && busy.last - busy.start >= limits.busySeconds
                    ? busy.start + limits.busySeconds
                    : kNot;
     },
     [](const Context& c) {
         const Episode& busy = c.track.busy;
         if (!c.ended)
             return "line busy back to back for " + seconds(c.limits.busySeconds) + " with " +
                    forAddresses(busy.addresses) + ": a stop would wait behind them";
         return "line busy back to back for " + seconds(busy.last - busy.start) + " with " +
                forAddresses(busy.addresses);
     }},
    {"overrun", false,
     [](const Track& t, double now, const AuditLimits& limits) {
         const Episode& busy = t.busy;
         // The default line carries about 68.6 frames a second, so with the margin the rate must
         // exceed 72. The finding is dated at the start of the run, a second or more before it can
         // be noticed.
         return busy.open(now, busyGap(limits)) && busy.last - busy.start >= kRateWindowSeconds &&
                        episodeRate(busy) > kOverrunMargin / limits.frameSeconds
                    ? busy.start
                    : kNot;
     },
     [](const Context& c) {
         const Episode& busy = c.track.busy;
         const std::string rates =
             perSecond(episodeRate(busy)) + ", the line carries " + perSecond(1 / c.limits.frameSeconds);
         if (!c.ended) return forAddresses(busy.addresses) + " faster than the line carries: " + rates;
         return forAddresses(busy.addresses) + " faster than the line carries for " +
                seconds(busy.last - busy.start) + ": " + rates;
     }},
    {"repeat", true,
     [](const Track& t, double now, const AuditLimits& limits) {
         const Episode& run = t.repeats;
         return run.open(now, kRateWindowSeconds) && run.last - run.start >= kRateWindowSeconds &&
                        episodeRate(run) > limits.repeatsPerSecond
                    ? run.start
                    : kNot;
     },
     [](const Context& c) {
         const Episode& run = c.track.repeats;
         const std::string frame = "address " + std::to_string(c.track.address) + ": the same frame " +
                                   tools::hexBytes(c.track.previous.data(), c.track.previous.size());
         if (!c.ended)
             return frame + " " + perSecond(episodeRate(run)) + ", more than " +
                    perSecond(c.limits.repeatsPerSecond);
         return frame + " " + std::to_string(run.count) + " times in " + seconds(run.last - run.start);
     }},
    {"unknown address", true,
     [](const Track& t, double now, const AuditLimits& limits) {
         return !t.simulated && t.unknown.open(now, limits.quietSeconds) ? t.unknown.start : kNot;
     },
     [](const Context& c) {
         const std::string tail = ", which no camera here has (--address " + c.simulated + ")";
         if (!c.ended) return "frames for address " + std::to_string(c.track.address) + tail;
         return std::to_string(c.track.unknown.count) + (c.track.unknown.count == 1 ? " frame" : " frames") +
                " for address " + std::to_string(c.track.address) + " in " +
                seconds(c.track.unknown.last - c.track.unknown.start) + tail;
     }},
    {"checksum", false,
     [](const Track& t, double now, const AuditLimits& limits) {
         return t.checksum.open(now, limits.quietSeconds) ? t.checksum.start : kNot;
     },
     [](const Context& c) {
         const Episode& run = c.track.checksum;
         if (!c.ended) return std::string("frames with a bad checksum");
         return std::to_string(run.count) + (run.count == 1 ? " frame" : " frames") +
                " with a bad checksum in " + seconds(run.last - run.start);
     }},
    {"skipped", false,
     [](const Track& t, double now, const AuditLimits& limits) {
         return t.skipped.open(now, limits.quietSeconds) ? t.skipped.start : kNot;
     },
     [](const Context& c) {
         const Episode& run = c.track.skipped;
         if (!c.ended) return std::string("bytes that hold no frame");
         return std::to_string(run.amount) + (run.amount == 1 ? " byte" : " bytes") +
                " that held no frame, in " + std::to_string(run.count) + (run.count == 1 ? " run" : " runs") +
                " over " + seconds(run.last - run.start);
     }},
};

}  // namespace

TrafficAudit::TrafficAudit(const std::vector<int>& addresses, const AuditLimits& limits) : limits_(limits) {
    std::set<int> simulated(addresses.begin(), addresses.end());
    simulated_ = addressList(simulated);
    // Tracks made here keep simulated at its default of true; those that track() adds later are
    // set to false, which is what the unknown address rule tests.
    for (const int address : simulated) addresses_[address].address = address;
}

TrafficAudit::Track& TrafficAudit::track(int address) {
    auto [it, added] = addresses_.try_emplace(address);
    if (added) {
        it->second.address = address;
        it->second.simulated = false;
    }
    return it->second;
}

void TrafficAudit::frame(double time, const tools::PelcoBytes& bytes) {
    // Judged before anything changes, while last, previous and the runs still describe the old
    // state. For a camera moving since a frame at 10 s and the next frame at 94 s, this call opens
    // the runaway finding dated 40 s and saves its end words; the call at the bottom closes it at
    // 94 s.
    evaluate(time, false);
    Track& t = track(bytes[1]);
    // previous starts as zeros, so the frame count keeps a first frame from being compared with
    // one that was never received.
    const bool same = t.frames != 0 && t.previous == bytes;
    if (!same) t.repeats = Episode{};
    note(t.repeats, time, kRateWindowSeconds, 0, 0);
    if (!t.simulated) note(t.unknown, time, limits_.quietSeconds, 0, 0);
    ++t.frames;
    t.last = time;
    t.previous = bytes;
    // The camera's own reading of the frame says whether it now moves.
    if (t.simulated) {
        CameraModel& camera = cameras_[t.address];
        camera.handle(tools::decodeCommand(bytes));
        t.moving = camera.moving();
    }
    note(line_.busy, time, busyGap(limits_), 1, t.address);
    evaluate(time, false);
}

void TrafficAudit::badChecksum(double time) {
    evaluate(time, false);
    note(line_.checksum, time, limits_.quietSeconds, 1, 0);
    evaluate(time, false);
}

void TrafficAudit::skipped(double time, std::size_t count) {
    evaluate(time, false);
    note(line_.skipped, time, limits_.quietSeconds, count, 0);
    evaluate(time, false);
}

void TrafficAudit::advance(double time) { evaluate(time, false); }

void TrafficAudit::end(double time) {
    // The first pass opens what has become true by now and refreshes the end words; the second
    // treats each rule as no longer holding, which closes whatever is open.
    evaluate(time, false);
    evaluate(time, true);
}

void TrafficAudit::evaluate(double now, bool ended) {
    const auto judge = [&](const Rule& rule, const Track& t) {
        const auto key = std::make_pair(static_cast<const void*>(&rule), t.address);
        const double since = ended ? kNot : rule.since(t, now, limits_);
        const auto open = open_.find(key);
        if (since >= 0) {
            Open& finding = open != open_.end() ? open->second : open_[key];
            // Inserting into a std::map leaves its iterators valid, so open still equals end()
            // after the line above made a new entry, and that marks the finding as just started.
            if (open == open_.end()) {
                finding.start = since;
                findings_.push_back(
                    {since, false, rule.name, rule.words({t, since, now, false, limits_, simulated_})});
            }
            finding.endWords = rule.words({t, finding.start, now, true, limits_, simulated_});
        } else if (open != open_.end()) {
            findings_.push_back({now, true, rule.name, std::move(open->second.endWords)});
            open_.erase(open);
        }
    };
    for (const Rule& rule : kRules) {
        if (!rule.perAddress) {
            judge(rule, line_);
            continue;
        }
        for (const auto& [address, t] : addresses_) judge(rule, t);
    }
}

std::vector<TrafficAudit::Finding> TrafficAudit::take() {
    // Findings can be queued out of order because starts are dated back: an overrun noticed at 6 s
    // is dated 5 s, before a checksum finding queued at 5.5 s. The stable sort keeps queue order
    // for equal times, so a start stays before its own end.
    std::stable_sort(findings_.begin(), findings_.end(),
                     [](const Finding& a, const Finding& b) { return a.time < b.time; });
    std::vector<Finding> taken;
    taken.swap(findings_);
    return taken;
}

}  // namespace zelvo::camsim
