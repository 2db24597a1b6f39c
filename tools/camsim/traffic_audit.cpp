/*
 * Judges a stream of line events by a table of rules and reports when each finding starts and
 * ends. frame(), badChecksum() and skipped() each move the clock, evaluate the state as it stood,
 * record the event in the tracks, then evaluate again. evaluate() asks the rules since when they
 * hold, compares that with the findings open now and queues a start or an end on a change; take()
 * hands the queue over. Silence is noticed only through a call, so advance() must be called while
 * the line is quiet, and end() closes what is still open.
 */
#include "traffic_audit.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace zelvo::camsim {

namespace {

using Track = TrafficAudit::Track;
using Episode = TrafficAudit::Episode;

// "84 s", "2.5 s"
std::string seconds(double value) {
    char text[32];
    // The choice is made before rounding, so 9.96 gives "10.0 s" and 10 gives "10 s".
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

// Starts a new run at the event's own time unless the run is still open at
// the audit's clock (now).
void note(Episode& episode, double time, double now, double within, std::size_t amount, int address) {
    if (!episode.open(now, within)) episode = Episode{time, time, 0, 0, {}};
    // An event may carry an earlier time than the last one; the run's end then stays where it is.
    episode.last = std::max(episode.last, time);
    ++episode.count;
    episode.amount += amount;
    if (address != 0) episode.addresses.insert(address);
}

// Frames count as back to back up to one and a half frame times apart: at the default 70 / 4800 s,
// about 14.6 ms a frame, that is about 21.9 ms.
double busyGap(const AuditLimits& limits) { return 1.5 * limits.frameSeconds; }
// A rate needs this long a run before it is judged.
constexpr double kRateWindowSeconds = 1.0;
// Frames faster than the line carries, beyond clock jitter.
constexpr double kOverrunMargin = 1.05;

// Counts intervals, not frames: 81 frames over 1.0 s are 80 a second. A run without length gives 0
// instead of dividing by zero.
double episodeRate(const Episode& episode) {
    const double span = episode.last - episode.start;
    return span > 0 ? static_cast<double>(episode.count - 1) / span : 0;
}

// What a rule looks at: a track, the line's, and the audit's clock.
struct View {
    // For a rule on the whole line, track and line are the same object.
    const Track& track;
    const Track& line;
    std::size_t lineFrames;
    double now;
    const AuditLimits& limits;
};

struct Context {
    const Track& track;
    double start;  // when the finding began
    double now;
    bool ended;
    const AuditLimits& limits;
    const std::string& simulated;
};

// The audit's rules: since when each holds (negative: it does not), until
// when it held once it no longer does (the run's own end: the last fault
// and its quiet time, the line's last frame), and its words.
struct Rule {
    const char* name;
    bool perAddress;  // judged per address; else on the line as a whole
    double (*since)(const View&);
    double (*until)(const View&);
    std::string (*words)(const Context&);
};

// evaluate() takes any time from 0 up as holding, so a negative one can say no.
constexpr double kNot = -1;

double untilNow(const View& v) { return v.now; }

// A run of faults is over `quietSeconds` after its last.
double quietAfter(const Episode& episode, const View& v) {
    // The cap matters at end(): with the last fault at 12 and 5 quiet seconds, a run closed at 14
    // ends at 14, while one found over at 20 ends at 17.
    return std::min(v.now, episode.last + v.limits.quietSeconds);
}

// The line is free once the last frame of a back to back run is over.
double lineFree(const View& v) {
    // If the run is still open, the rule ended for another reason, such as a falling rate or
    // end(), and the time is now.
    const Episode& busy = v.line.busy;
    return busy.open(v.now, busyGap(v.limits)) ? v.now : std::min(v.now, busy.last + v.limits.frameSeconds);
}

// Repeats of one frame that fill the line while other addresses' frames come
// between them: those wait.
bool repeatsCrowd(const View& v) {
    const Episode& run = v.track.repeats;
    if (run.count < 2 || !v.line.busy.open(v.now, busyGap(v.limits)) ||
        run.last - run.start < kRateWindowSeconds) {
        return false;
    }
    // At least two frames are counted by here, so the unsigned subtraction cannot wrap. With 10
    // frames before the run and 110 now, 99 came after its first. 60 repeats are fewer than 99, so
    // others came between, and more than 0.5 * 99 = 49.5, so they crowd the line.
    const std::size_t after = v.lineFrames - v.track.lineAtRepeats - 1;  // the line's frames after the first
    const std::size_t repeats = run.count - 1;
    return after > repeats &&
           static_cast<double>(repeats) > v.limits.repeatShare * static_cast<double>(after);
}

// The lambdas capture nothing, so they convert to plain function pointers. evaluate() uses an
// element's address in its key for open findings.
const Rule kRules[] = {
    {"runaway", true,
     [](const View& v) {
         // Dated from the frame, not from the call that noticed: a last frame at 10 and a limit of
         // 30 give 40, even if advance() comes only at 55.
         const Track& t = v.track;
         return t.moving && v.now - t.last >= v.limits.runawaySeconds ? t.last + v.limits.runawaySeconds
                                                                      : kNot;
     },
     untilNow,
     [](const Context& c) {
         const std::string address = "address " + std::to_string(c.track.address);
         if (!c.ended)
             return address + " still moving " + seconds(c.limits.runawaySeconds) +
                    " after the host's last frame";
         // The start less the limit is the last frame's time again: 55 - (40 - 30) gives "45 s".
         return address + " moving for " + seconds(c.now - (c.start - c.limits.runawaySeconds)) +
                " since the host's last frame";
     }},
    {"busy", false,
     [](const View& v) {
         // Dated when the limit was reached: a run from 4 with a limit of 2 starts the finding at
         // 6.
         const Episode& busy = v.track.busy;
         return busy.open(v.now, busyGap(v.limits)) && busy.last - busy.start >= v.limits.busySeconds
                    ? busy.start + v.limits.busySeconds
                    : kNot;
     },
     lineFree,
     [](const Context& c) {
         const Episode& busy = c.track.busy;
         if (!c.ended)
             return "line busy back to back for " + seconds(c.limits.busySeconds) + " with " +
                    forAddresses(busy.addresses) + ": a stop would wait behind them";
         return "line busy back to back for " + seconds(busy.last - busy.start) + " with " +
                forAddresses(busy.addresses);
     }},
    {"overrun", false,
     [](const View& v) {
         // Judging takes a second of frames, but the finding is dated back to the run's start. By
         // default the line carries about 68.6 frames a second and the rule holds above 72.
         const Episode& busy = v.track.busy;
         return busy.open(v.now, busyGap(v.limits)) && busy.last - busy.start >= kRateWindowSeconds &&
                        episodeRate(busy) > kOverrunMargin / v.limits.frameSeconds
                    ? busy.start
                    : kNot;
     },
     lineFree,
     [](const Context& c) {
         const Episode& busy = c.track.busy;
         const std::string rates =
             perSecond(episodeRate(busy)) + ", the line carries " + perSecond(1 / c.limits.frameSeconds);
         if (!c.ended) return forAddresses(busy.addresses) + " faster than the line carries: " + rates;
         return forAddresses(busy.addresses) + " faster than the line carries for " +
                seconds(busy.last - busy.start) + ": " + rates;
     }},
    {"repeat", true, [](const View& v) { return repeatsCrowd(v) ? v.track.repeats.start : kNot; }, lineFree,
     [](const Context& c) {
         // While the run lasts, previous is the repeated frame itself, as frame() starts the run
         // afresh when a different one comes.
         const Episode& run = c.track.repeats;
         const std::string frame = "address " + std::to_string(c.track.address) + ": the same frame " +
                                   tools::hexBytes(c.track.previous.data(), c.track.previous.size());
         if (!c.ended)
             return frame + " again and again, " + perSecond(episodeRate(run)) +
                    ", most of a line busy back to back: frames for other addresses wait behind it";
         return frame + " " + std::to_string(run.count) + " times in " + seconds(run.last - run.start) +
                " on a busy line";
     }},
    {"unknown address", true,
     [](const View& v) {
         const Track& t = v.track;
         return !t.simulated && t.unknown.open(v.now, v.limits.quietSeconds) ? t.unknown.start : kNot;
     },
     [](const View& v) { return quietAfter(v.track.unknown, v); },
     [](const Context& c) {
         const std::string tail = ", which no camera here has (--address " + c.simulated + ")";
         if (!c.ended) return "frames for address " + std::to_string(c.track.address) + tail;
         return std::to_string(c.track.unknown.count) + (c.track.unknown.count == 1 ? " frame" : " frames") +
                " for address " + std::to_string(c.track.address) + " in " +
                seconds(c.track.unknown.last - c.track.unknown.start) + tail;
     }},
    {"checksum", false,
     [](const View& v) {
         const Track& t = v.track;
         return t.checksum.open(v.now, v.limits.quietSeconds) ? t.checksum.start : kNot;
     },
     [](const View& v) { return quietAfter(v.track.checksum, v); },
     [](const Context& c) {
         const Episode& run = c.track.checksum;
         if (!c.ended) return std::string("frames with a bad checksum");
         return std::to_string(run.count) + (run.count == 1 ? " frame" : " frames") +
                " with a bad checksum in " + seconds(run.last - run.start);
     }},
    {"skipped", false,
     [](const View& v) {
         const Track& t = v.track;
         return t.skipped.open(v.now, v.limits.quietSeconds) ? t.skipped.start : kNot;
     },
     [](const View& v) { return quietAfter(v.track.skipped, v); },
     [](const Context& c) {
         // amount adds up the bytes, count the calls: skips of 3 and 4 bytes make "7 bytes" in "2
         // runs".
         const Episode& run = c.track.skipped;
         if (!c.ended) return std::string("bytes that hold no frame");
         return std::to_string(run.amount) + (run.amount == 1 ? " byte" : " bytes") +
                " that held no frame, in " + std::to_string(run.count) + (run.count == 1 ? " run" : " runs") +
                " over " + seconds(run.last - run.start);
     }},
};

}  // namespace

TrafficAudit::TrafficAudit(const std::vector<int>& addresses, const AuditLimits& limits) : limits_(limits) {
    // The set sorts and drops duplicates, so 2, 1, 2 reads "1, 2" in messages. Tracks made here
    // keep simulated true; track() marks those it adds later as not simulated.
    std::set<int> simulated(addresses.begin(), addresses.end());
    simulated_ = addressList(simulated);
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

double TrafficAudit::at(double time) {
    // Times 5.0 then 4.8 leave the clock at 5.0, while the event is still noted with its own 4.8.
    now_ = std::max(now_, time);
    return now_;
}

void TrafficAudit::frame(double time, const tools::PelcoBytes& bytes) {
    const double now = at(time);
    // Comes before any change: note() may replace a run that is over, and its finding must first
    // end by the old run's times.
    evaluate(now, false);
    Track& t = track(bytes[1]);
    // Must precede the repeat test: after a gap this restarts the busy run at the frame's time,
    // later than the address's last repeat, and so breaks the repeats.
    note(line_.busy, time, now, busyGap(limits_), 1, t.address);
    // Repeats count while the line stays back to back since this address's
    // last frame; a gap on the line, or another frame, starts them afresh.
    const bool same = t.frames != 0 && t.previous == bytes && line_.busy.start <= t.repeats.last;
    if (!same) {
        t.repeats = Episode{};
        // lineFrames_ does not include this frame yet, which repeatsCrowd() relies on.
        t.lineAtRepeats = lineFrames_;
    }
    // With no time limit, only the reset above ends this run.
    note(t.repeats, time, now, std::numeric_limits<double>::infinity(), 0, 0);
    if (!t.simulated) note(t.unknown, time, now, limits_.quietSeconds, 0, 0);
    ++lineFrames_;
    ++t.frames;
    t.last = time;
    t.previous = bytes;
    // The camera's own reading of the frame says whether it now moves.
    if (t.simulated) {
        // Made at the address's first frame and kept, so later commands go to the same camera.
        CameraModel& camera = cameras_[t.address];
        camera.handle(tools::decodeCommand(bytes));
        t.moving = camera.moving();
    }
    evaluate(now, false);
}

void TrafficAudit::badChecksum(double time) {
    const double now = at(time);
    // With faults at 10 and 20 and 5 quiet seconds, this ends the first finding at 15. Without it
    // note() would start a new run and the old finding would carry on.
    evaluate(now, false);
    note(line_.checksum, time, now, limits_.quietSeconds, 1, 0);
    evaluate(now, false);
}

void TrafficAudit::skipped(double time, std::size_t count) {
    const double now = at(time);
    evaluate(now, false);
    note(line_.skipped, time, now, limits_.quietSeconds, count, 0);
    evaluate(now, false);
}

void TrafficAudit::advance(double time) { evaluate(at(time), false); }

void TrafficAudit::end(double time) {
    const double now = at(time);
    // Time passed since the last event may still start or end findings by the rules; the second
    // call then closes the rest.
    evaluate(now, false);
    evaluate(now, true);
}

void TrafficAudit::evaluate(double now, bool ended) {
    const auto judge = [&](const Rule& rule, const Track& t) {
        // A rule is judged either per address or on the line, so the line's address 0 cannot clash
        // with a frame's.
        const auto key = std::make_pair(static_cast<const void*>(&rule), t.address);
        const View view{t, line_, lineFrames_, now, limits_};
        const double since = ended ? kNot : rule.since(view);
        const auto open = open_.find(key);
        if (since >= 0) {
            // Inserting into the map leaves the iterator open unchanged, so comparing it with
            // end() still tells a new finding from one carried on.
            Open& finding = open != open_.end() ? open->second : open_[key];
            if (open == open_.end()) {
                finding.start = since;
                findings_.push_back(
                    {since, false, rule.name, rule.words({t, since, now, false, limits_, simulated_})});
            }
            finding.endWords = rule.words({t, finding.start, now, true, limits_, simulated_});
        } else if (open != open_.end()) {
            // Keeps an end from being dated before its own start.
            const double until = std::max(open->second.start, rule.until(view));
            findings_.push_back({until, true, rule.name, std::move(open->second.endWords)});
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
    // Findings can be dated back, as overrun's are, so the queue is not in time order. The stable
    // sort keeps a start ahead of an end with the same time. The order holds within one batch: a
    // later call may return an earlier time.
    std::stable_sort(findings_.begin(), findings_.end(),
                     [](const Finding& a, const Finding& b) { return a.time < b.time; });
    std::vector<Finding> taken;
    taken.swap(findings_);
    return taken;
}

}  // namespace zelvo::camsim
