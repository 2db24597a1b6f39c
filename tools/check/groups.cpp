/*
 * Holds the table that ties each group's name and summary to the function that runs it, with a
 * lookup by name and the helpers the group bodies share. A caller walks the table or finds one
 * entry, then calls its run pointer with the driver and a report. The helpers word requests
 * uniformly and open the instance a group works on.
 */
#include "groups.hpp"

namespace zelvo::check {

namespace {

// The table has static storage, so the span from contractGroups() and the pointers from
// findGroup() stay valid for the whole run. Names must be unique, since the lookup stops at the
// first match.
constexpr Group kGroups[] = {
    {"model-list", "the model list: one model, a null end, the same pointer every call", checkModelList},
    {"capabilities", "the capability document byte for byte, the same pointer; no icon data",
     checkCapabilities},
    {"motion",
     "movePtz: every speed step, the ties between steps and the limits on both axes, all directions, "
     "the stop",
     checkMotion},
    {"lens", "focus and iris drives, the accepted commands without effect, unknown commands", checkLens},
    {"presets", "store and recall every preset 1..255; 0, 256 and beyond refused, nothing sent",
     checkPresets},
    {"auxiliary", "AUX1..AUX4 press and release, repeated; other values and names send nothing",
     checkAuxiliary},
    {"address",
     "the address from the parameters (every prefix of each text too) and from events: correction, the "
     "report and its order",
     checkAddress},
    {"null-rules", "null handles, texts and callbacks", checkNullRules},
    {"reentry", "driver calls from inside both callbacks, releasing the instance included", checkReentry},
    {"instances", "many instances at once, each with its own context and address", checkInstances},
    {"memory", "creating and releasing 20,000 instances: memory does not grow", checkMemory},
    {"threads", "instances on several threads at once; one instance handed from thread to thread",
     checkThreads},
    {"time",
     "each request's CPU time (at most 100 us) and its median wall time (under 1 ms) over 201 calls; the "
     "slowest named",
     checkTime},
};

}  // namespace

std::span<const Group> contractGroups() { return kGroups; }

// Compares the characters exactly, case included; an unknown name gives null, which the caller
// must test before use.
const Group* findGroup(const std::string& name) {
    for (const Group& group : kGroups) {
        if (name == group.name) {
            return &group;
        }
    }
    return nullptr;
}

std::string quoted(const char* text) { return text == nullptr ? "null" : "'" + std::string(text) + "'"; }

std::string addressParams(std::int32_t address) {
    return "<parameter name='address'>" + std::to_string(address) + "</parameter>";
}

bool openInstance(GroupReport& report, HostEnd& host, const char* params, bool withSend, bool withChanged) {
    const std::string request = "init(params " + quoted(params) + ")" +
                                (withSend ? "" : " without a send callback") +
                                (withChanged ? "" : " without a report callback");
    // Marked before the call, so that if init crashes the last mark written already names it. Null
    // params without a send callback read "init(params null) without a send callback".
    report.mark(request);
    if (host.open(params, withSend, withChanged)) {
        return true;
    }
    report.fail(request, "a handle", "null");
    return false;
}

}  // namespace zelvo::check
