// The rules around the requests: null pointers, calls from inside the
// callbacks, many instances, several threads.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "groups.hpp"
#include "heap_use.hpp"
#include "isolated_run.hpp"
#include "protocol.hpp"

namespace zelvo::check {

namespace {

// The stop request's frame as hex. Its motion is zero, so among instances only the address can
// change it: the groups send movePtz(0, 0, 0) to read back which address an instance holds.
std::string stopAt(std::int32_t address) { return hex(motionFrame(address, 0, 0, 0)); }

// One request as the groups below run it: marked, made, its outcome checked.
void expectOutcome(GroupReport& report, const std::string& request, const std::string& expected,
                   const std::function<std::string()>& make) {
    // The mark comes before make() touches the driver, so a call that never returns has already
    // been named. make() then runs once, as an argument of the check.
    report.mark(request);
    report.check(request, expected, make());
}

}  // namespace

// Goes from no instance at all to instances lacking one callback, then to null event texts. The
// blocks have a HostEnd of their own, so an address changed in one does not reach the next, and an
// instance that cannot be opened skips its own block only.
void checkNullRules(const DriverExports& driver, GroupReport& report) {
    // A null handle: nothing happens, and execute never reports success.
    expectOutcome(report, "movePtz(null handle, 100, 0, 0)", "0",
                  [&] { return std::to_string(driver.movePtz(nullptr, 100, 0, 0)); });
    // 102 and 19 return 0 on a live instance further down (with the values 5 and 1), so the -1
    // expected here has to come from the null handle and not from the command.
    for (const std::int32_t command : {102, 19, 32, 7}) {
        expectOutcome(report, "execute(null handle, " + std::to_string(command) + ", 5)", "-1",
                      [&] { return std::to_string(driver.execute(nullptr, command, 5)); });
    }
    // There is no result to compare: the lambda hands back the expected word itself, so the check
    // can only miss it by not getting that far. The same holds for release below.
    expectOutcome(report, "handleEvent(null handle, 'AUX1', 'press') and ('address', '200')", "returns", [&] {
        driver.handleEvent(nullptr, "AUX1", "press");
        driver.handleEvent(nullptr, "address", "200");
        return std::string("returns");
    });
    expectOutcome(report, "release(null handle)", "returns", [&] {
        driver.release(nullptr);
        return std::string("returns");
    });

    // No send callback: the usual results, the frames go nowhere, the
    // report still comes.
    {
        HostEnd host(driver);
        // The two flags choose the callbacks init is given: the first the send callback, the
        // second the report callback.
        if (openInstance(report, host, addressParams(3).c_str(), false, true)) {
            expectOutcome(report, "movePtz(100, 0, 0) without a send callback", outcome("nothing", 0),
                          [&] { return host.after(driver.movePtz(host.handle(), 100, 0, 0)); });
            struct Execute {
                std::int32_t command;
                std::int32_t value;
                std::int32_t result;
            };
            // The four commands give three different results, 0, -2 and -1, so a driver that
            // settles on one fixed result when it has nowhere to send is seen.
            for (const Execute& one :
                 {Execute{102, 5, 0}, Execute{103, 0, -2}, Execute{19, 1, 0}, Execute{50, 1, -1}}) {
                expectOutcome(report,
                              "execute(" + std::to_string(one.command) + ", " + std::to_string(one.value) +
                                  ") without a send callback",
                              outcome("nothing", one.result), [&] {
                                  return host.after(driver.execute(host.handle(), one.command, one.value));
                              });
            }
            char name[] = "address";
            host.eventName = name;
            // The AUX1 press must leave no trace, as its frame has nowhere to go. The address 200
            // is corrected to 127 and that correction is still reported, so the report is the
            // whole of what the host takes.
            expectOutcome(report, "handleEvent('AUX1', 'press'), ('address', '200') without a send callback",
                          "reported address=127", [&] {
                              driver.handleEvent(host.handle(), "AUX1", "press");
                              driver.handleEvent(host.handle(), name, "200");
                              return host.take();
                          });
        }
    }

    // No report callback: the corrected address still applies.
    {
        HostEnd host(driver);
        if (openInstance(report, host, addressParams(3).c_str(), true, false)) {
            // With nobody to tell, the correction shows only in the next frame: 200 must have
            // become 127. A driver that applied the address only after a successful report would
            // still send address 3.
            expectOutcome(report,
                          "handleEvent('address', '200') without a report callback, then movePtz(0, 0, 0)",
                          stopAt(127), [&] {
                              driver.handleEvent(host.handle(), "address", "200");
                              driver.movePtz(host.handle(), 0, 0, 0);
                              return host.take();
                          });
        }
    }

    // Null event texts: the event is ignored.
    {
        HostEnd host(driver);
        // Null params are themselves a case: the instance is expected to be at address 1. The five
        // events share this one instance, so an address wrongly taken from one of them also spoils
        // the checks after it.
        if (openInstance(report, host, nullptr)) {
            struct Event {
                const char* name;
                const char* value;
            };
            for (const Event& event :
                 {Event{nullptr, "press"}, Event{"AUX1", nullptr}, Event{"address", nullptr},
                  Event{nullptr, "5"}, Event{nullptr, nullptr}}) {
                expectOutcome(report,
                              "handleEvent(" + quoted(event.name) + ", " + quoted(event.value) +
                                  ") at address 1, then movePtz(0, 0, 0)",
                              stopAt(1), [&] {
                                  // The stop frame answers two questions: its address byte shows
                                  // that no address was taken, for example the 5 that came without
                                  // a name, and its being alone shows that the event sent nothing.
                                  driver.handleEvent(host.handle(), event.name, event.value);
                                  driver.movePtz(host.handle(), 0, 0, 0);
                                  return host.take();
                              });
            }
        }
    }
}

// Requests made while the driver is still inside another request. A case's run sets the hooks on a
// fresh instance at address 3, makes the outer request and returns the host's record as text, with
// results where they matter. The expected texts fix the order of the frames and whether the outer
// request works with old or new state.
void checkReentry(const DriverExports& driver, GroupReport& report) {
    struct Case {
        const char* request;
        std::string expected;
        // Sets up the host's hooks, makes the outer request, returns what was seen.
        std::function<std::string(HostEnd&)> run;
    };
    const std::string outer = hex(motionFrame(3, 100, 0, 0));
    const std::vector<Case> cases = {
        {"movePtz(100, 0, 0), movePtz(-100, 0, 0) from inside the send",
         outcome(outer + "; " + hex(motionFrame(3, -100, 0, 0)), 0),
         [](HostEnd& host) {
             // The hook has no guard of its own against the nested movePtz, which sends too. The
             // host must not fire it again for that send, or the calls would never end; the
             // expected text has just the two frames.
             host.onSend = [](HostEnd& self) { self.driver().movePtz(self.handle(), -100, 0, 0); };
             return host.after(host.driver().movePtz(host.handle(), 100, 0, 0));
         }},
        {"execute(102, 5), execute(103, 6) from inside the send",
         hex(frame(3, 0, 0x07, 0, 5)) + "; " + hex(frame(3, 0, 0x03, 0, 6)) + "; nested returns 0, returns 0",
         [](HostEnd& host) {
             // 99 is not an expected result, so a hook that never ran shows as "nested returns
             // 99". The frames are FF 03 00 07 00 05 0F for the outer request (3 + 7 + 5 = 15) and
             // FF 03 00 03 00 06 0C for the nested one.
             std::int32_t nested = 99;
             host.onSend = [&nested](HostEnd& self) {
                 nested = self.driver().execute(self.handle(), 103, 6);
             };
             const std::int32_t result = host.driver().execute(host.handle(), 102, 5);
             return host.take() + "; nested returns " + std::to_string(nested) + ", returns " +
                    std::to_string(result);
         }},
        {"handleEvent('AUX1', 'press'), handleEvent('AUX1', 'release') from inside the send",
         hex(frame(3, 0, 0x09, 0, 1)) + "; " + hex(frame(3, 0, 0x0B, 0, 1)),
         [](HostEnd& host) {
             host.onSend = [](HostEnd& self) { self.driver().handleEvent(self.handle(), "AUX1", "release"); };
             host.driver().handleEvent(host.handle(), "AUX1", "press");
             return host.take();
         }},
        {"movePtz(100, 0, 0), handleEvent('address', '9') from inside the send, then movePtz(0, 0, 0)",
         outcome(outer, 0) + "; " + stopAt(9),
         [](HostEnd& host) {
             // The outer frame carries address 3, as it was already handed over when the address
             // changed. The stop frame afterwards must carry 9: the outer movePtz may not put the
             // old address back when it ends.
             host.onSend = [](HostEnd& self) { self.driver().handleEvent(self.handle(), "address", "9"); };
             const std::string first = host.after(host.driver().movePtz(host.handle(), 100, 0, 0));
             host.driver().movePtz(host.handle(), 0, 0, 0);
             return first + "; " + host.take();
         }},
        {"handleEvent('address', '200'), execute(102, 7) and handleEvent('AUX2', 'press') from inside the "
         "report",
         "reported address=127; " + hex(frame(3, 0, 0x07, 0, 7)) + "; " + hex(frame(3, 0, 0x09, 0, 2)),
         [](HostEnd& host) {
             // The report comes before the new address applies: both frames sent from inside it
             // still carry 3, not 127. A driver that stores the address first and reports
             // afterwards fails here.
             host.onReport = [](HostEnd& self) {
                 self.driver().execute(self.handle(), 102, 7);
                 self.driver().handleEvent(self.handle(), "AUX2", "press");
             };
             host.driver().handleEvent(host.handle(), "address", "200");
             return host.take();
         }},
        {"handleEvent('address', '200'), handleEvent('address', '5') from inside the report, then movePtz(0, "
         "0, 0)",
         "reported address=127; " + stopAt(127),
         [](HostEnd& host) {
             // The nested event sets 5, but the outer one stores its own 127 once the report has
             // returned, so the last word belongs to the outer event and the stop frame carries
             // 127.
             host.onReport = [](HostEnd& self) { self.driver().handleEvent(self.handle(), "address", "5"); };
             host.driver().handleEvent(host.handle(), "address", "200");
             host.driver().movePtz(host.handle(), 0, 0, 0);
             return host.take();
         }},
        {"movePtz(100, 0, 0), another instance made, used and released from inside the send",
         outer + "; the other: " + stopAt(8),
         [](HostEnd& host) {
             // This text stays if the hook never ran or the second instance could not be opened.
             // The second host keeps its own record, so its stop frame at address 8 must not turn
             // up among the frames of the first.
             std::string other = "not made";
             host.onSend = [&other](HostEnd& self) {
                 HostEnd second(self.driver());
                 if (second.open(addressParams(8).c_str())) {
                     self.driver().movePtz(second.handle(), 0, 0, 0);
                     other = second.take();
                     second.release();
                 }
             };
             host.driver().movePtz(host.handle(), 100, 0, 0);
             return host.take() + "; the other: " + other;
         }},
        // Releasing the instance from inside its own callback: the request
        // that made the callback ends without touching it, and requests on
        // the released handle before then do nothing, as for a null handle.
        {"movePtz(100, 0, 0), release from inside the send", outcome(outer, 0),
         [](HostEnd& host) {
             host.onSend = [](HostEnd& self) { self.release(); };
             return host.after(host.driver().movePtz(host.handle(), 100, 0, 0));
         }},
        {"handleEvent('address', '200'), release from inside the report", "reported address=127",
         [](HostEnd& host) {
             host.onReport = [](HostEnd& self) { self.release(); };
             host.driver().handleEvent(host.handle(), "address", "200");
             return host.take();
         }},
        {"movePtz(100, 0, 0), movePtz(200, 0, 0) from inside the send, release from inside that one's send",
         outcome(outer + "; " + hex(motionFrame(3, 200, 0, 0)), 0),
         [](HostEnd& host) {
             // Releases the instance two requests deep, so that both movePtz calls have to end
             // without it. The hook is replaced while it is running, so it must use nothing it
             // captured after that line; it uses only self.
             host.onSend = [](HostEnd& self) {
                 self.onSend = [](HostEnd& inner) { inner.release(); };
                 self.driver().movePtz(self.handle(), 200, 0, 0);
             };
             return host.after(host.driver().movePtz(host.handle(), 100, 0, 0));
         }},
        {"movePtz(100, 0, 0); from inside the send: release, then movePtz, execute(102, 5) and "
         "handleEvent('AUX1', 'press') on the released handle",
         outer + "; released handle: movePtz returns 0, execute returns -1, returns 0",
         [](HostEnd& host) {
             std::string nested;
             host.onSend = [&nested](HostEnd& self) {
                 // The handle is copied out first because the host's own handle() reads null after
                 // release, which checkInstances relies on too. The calls below would otherwise
                 // only repeat the null handle rules.
                 const ZelvoHandle released = self.handle();
                 self.release();
                 // The results must be those for a null handle, 0 and -1. A frame sent for any of
                 // the three requests would join the outer one in the host's record and fail the
                 // check.
                 const std::int32_t moved = self.driver().movePtz(released, 1, 0, 0);
                 const std::int32_t executed = self.driver().execute(released, 102, 5);
                 self.driver().handleEvent(released, "AUX1", "press");
                 nested = "released handle: movePtz returns " + std::to_string(moved) + ", execute returns " +
                          std::to_string(executed);
             };
             // This call is what fills nested, so it stands in a statement of its own. Inside the
             // expression below, nothing would fix whether nested is read before or after it.
             const std::int32_t result = host.driver().movePtz(host.handle(), 100, 0, 0);
             return host.take() + "; " + nested + ", returns " + std::to_string(result);
         }},
        {"handleEvent('address', '200'); from inside the report: release, then movePtz and "
         "handleEvent('address', '300') on the released handle",
         "reported address=127",
         [](HostEnd& host) {
             // 300 is no address to accept as it stands, so a driver that still acted on the
             // released handle would report a second correction, or send a frame for the movePtz.
             host.onReport = [](HostEnd& self) {
                 const ZelvoHandle released = self.handle();
                 self.release();
                 self.driver().movePtz(released, 1, 0, 0);
                 self.driver().handleEvent(released, "address", "300");
             };
             host.driver().handleEvent(host.handle(), "address", "200");
             return host.take();
         }},
    };
    for (const Case& one : cases) {
        // A new host per case keeps hooks, addresses and releases from reaching the next one. A
        // case whose instance cannot be opened is passed over and the others still run.
        HostEnd host(driver);
        if (!openInstance(report, host, addressParams(3).c_str())) {
            continue;
        }
        report.mark(one.request);
        report.check(std::string(one.request) + " at address 3", one.expected, one.run(host));
    }
}

// Keeps 100 instances alive together and sends through them in three passes: as made, after one
// address has changed, and after half of them were released. State shared between instances shows
// as a wrong address or as a frame at the wrong host.
void checkInstances(const DriverExports& driver, GroupReport& report) {
    constexpr int kCount = 100;
    std::vector<std::unique_ptr<HostEnd>> hosts;
    report.mark(std::to_string(kCount) + " instances at addresses 1.." + std::to_string(kCount));
    for (int i = 1; i <= kCount; ++i) {
        hosts.push_back(std::make_unique<HostEnd>(driver));
        if (!openInstance(report, *hosts.back(), addressParams(i).c_str())) {
            return;
        }
    }
    // Compares each pair once, 100 * 99 / 2 = 4,950 pairs. The first shared handle ends the group,
    // since the passes below take a handle to stand for one instance.
    for (int i = 0; i < kCount; ++i) {
        for (int j = 0; j < i; ++j) {
            if (hosts[static_cast<std::size_t>(i)]->handle() ==
                hosts[static_cast<std::size_t>(j)]->handle()) {
                report.fail(
                    "init " + std::to_string(kCount) + " times", "distinct handles",
                    "instances " + std::to_string(j + 1) + " and " + std::to_string(i + 1) + " share one");
                return;
            }
        }
    }
    // Each instance's frames reach its own host with its own address.
    auto checkAll = [&](const std::string& after, const std::vector<std::int32_t>& addresses) {
        for (std::size_t i = 0; i < hosts.size(); ++i) {
            // A released instance makes no request, but its host is still read in the inner loop,
            // so a frame that arrives there after the release is seen.
            if (hosts[i]->handle() == nullptr) {
                continue;
            }
            // The speed differs by instance, from 0 for the first to 99 * 80 = 7920 for the last;
            // instance 5 gets 320. The frames therefore do not differ by address alone.
            const std::int32_t pan = static_cast<std::int32_t>(i) * 80;
            const std::string request = "movePtz(" + std::to_string(pan) + ", 0, 0) on instance " +
                                        std::to_string(i + 1) + " of " + std::to_string(kCount) + after;
            report.mark(request);
            driver.movePtz(hosts[i]->handle(), pan, 0, 0);
            std::string seen;
            // Reads all the hosts after a single request, which also empties them for the next. A
            // frame at the wrong host gets a prefix such as "instance 6: ", so it cannot match the
            // expected text even if its bytes are right.
            for (std::size_t j = 0; j < hosts.size(); ++j) {
                const std::string taken = hosts[j]->take();
                if (taken != "nothing") {
                    seen += (seen.empty() ? "" : "; ") +
                            std::string(j == i ? "" : "instance " + std::to_string(j + 1) + ": ") + taken;
                }
            }
            report.check(request, hex(motionFrame(addresses[i], pan, 0, 0)), seen.empty() ? "nothing" : seen);
        }
    };
    std::vector<std::int32_t> addresses;
    for (int i = 1; i <= kCount; ++i) {
        addresses.push_back(i);
    }
    checkAll("", addresses);

    report.mark("handleEvent('address', '120') on instance 5");
    // Index 4 is instance 5. Address 120 lies outside 1..100, so no other instance can produce its
    // frame. The host is not read here: an unexpected report from this event would show at the
    // first request of the next pass.
    driver.handleEvent(hosts[4]->handle(), "address", "120");
    addresses[4] = 120;
    checkAll(" after instance 5 moved to address 120", addresses);

    // Released in another order than made: the rest go on as before.
    for (std::size_t i = 0; i < hosts.size(); i += 2) {
        // Indexes 0, 2, ... 98 are instances 1, 3, ... 99, so 50 stay alive, the even-numbered
        // ones. Instance 5 with its address 120 is among the released, and the last pass skips it.
        hosts[i]->release();
    }
    checkAll(" after every other instance was released", addresses);
    hosts.clear();
}

// Judges leaks in two steps. Holding 10,000 instances at once gives the size of one; two equal
// rounds of making and releasing then show whether memory still grows, measured against that size.
// A system whose figure cannot show the instances ends as not judged, neither passed nor failed.
void checkMemory(const DriverExports& driver, GroupReport& report) {
    constexpr std::size_t kHeld = 10000;
    constexpr std::int64_t kRounds = 10000;
    // Everything the checker needs is had before the first figure: between
    // two figures only the driver allocates. Each instance has a context
    // and a host value of its own; nothing may call back.
    std::vector<ZelvoHandle> held(kHeld, nullptr);
    std::vector<void*> contexts(kHeld);
    for (void*& context : contexts) {
        context = freshContext();
    }
    const std::string params = addressParams(7);
    constexpr std::intptr_t kValues = 0x3C3C0001;
    // Calls init directly, without a HostEnd, whose own memory would count in the figures. The
    // host values go up in steps of 2, so no two instances share one.
    auto make = [&](std::size_t i) {
        return driver.init(contexts[i], kValues + static_cast<std::intptr_t>(2 * i), params.c_str(),
                           &HostEnd::sendData, &HostEnd::parameterChanged);
    };
    const std::string holding = std::to_string(kHeld) + " instances held at once";
    report.mark(holding);
    const std::optional<std::int64_t> before = heapBytesInUse();
    for (std::size_t i = 0; i < kHeld; ++i) {
        held[i] = make(i);
        if (held[i] == nullptr) {
            report.fail("init, instance " + std::to_string(i + 1) + " of " + holding, "a handle", "null");
            break;
        }
    }
    // Taken before the next mark, because building that text may allocate as well.
    const std::optional<std::int64_t> all = heapBytesInUse();
    report.mark("the " + holding + " released");
    // After a failed init the rest of held is still null. Releasing null handles must do nothing,
    // so the loop needs no count of how many were made.
    for (const ZelvoHandle one : held) {
        driver.release(one);
    }
    if (!report.passed()) {
        return;
    }
    if (!before || !all || *before == 0) {
        report.notJudged("this system gives no figure for the memory in use");
        return;
    }
    // A figure that does not rise with 10,000 instances held would not rise with leaked ones
    // either, so a pass would mean nothing.
    if (*all <= *before) {
        report.notJudged("holding " + std::to_string(kHeld) +
                         " instances did not change the memory figure: their memory is not where it looks");
        return;
    }
    // An average, kept at 1 or more so that the limit below cannot become 0. A rise of 1,280,000
    // bytes gives 128 per instance; a rise of 5,000 bytes would divide to 0 and is taken as 1.
    const std::int64_t perInstance = std::max<std::int64_t>(1, (*all - *before) / std::int64_t{kHeld});

    auto cycle = [&](std::int64_t first) {
        const std::string request = "instances " + std::to_string(first) + " to " +
                                    std::to_string(first + kRounds - 1) + " made and released one at a time";
        report.mark(request);
        for (std::int64_t i = 0; i < kRounds; ++i) {
            // kHeld and kRounds are both 10,000, so the remainder changes nothing now; it keeps
            // the index inside contexts if kRounds is raised.
            const ZelvoHandle one = make(static_cast<std::size_t>(i) % kHeld);
            if (one == nullptr) {
                report.fail("init in " + request, "a handle", "null");
                return false;
            }
            driver.release(one);
        }
        return true;
    };
    // The first round is not judged: what the driver or the heap sets up once and keeps falls
    // before the first figure, so the second round shows only lasting growth.
    if (!cycle(1)) {
        return;
    }
    const std::optional<std::int64_t> first = heapBytesInUse();
    if (!cycle(kRounds + 1)) {
        return;
    }
    const std::optional<std::int64_t> second = heapBytesInUse();
    const std::int64_t growth = *second - *first;
    // Under one instance's size per 1,000 instances made and released.
    const std::int64_t allowed = perInstance * kRounds / 1000;
    // With 128 bytes per instance the limit is 128 * 10,000 / 1,000 = 1,280 bytes. Losing a single
    // byte per release would already add up to 10,000. Growth can be negative when memory is given
    // back, and that passes.
    if (growth >= allowed) {
        report.fail("instances " + std::to_string(kRounds + 1) + " to " + std::to_string(2 * kRounds) +
                        " made and released one at a time",
                    "memory grows by less than " + std::to_string(allowed) + " bytes (one instance holds " +
                        std::to_string(perInstance) + ")",
                    "it grew by " + std::to_string(growth) + " bytes: a release frees less than was made");
    }
}

namespace {

// Runs body on a thread of its own with a host's stack, as a host's own
// threads have, and waits for it; false when no such thread could be had.
bool onHostStack(std::function<void()> body) {
    // The lambda captures nothing, so it converts to a plain function pointer, and the body
    // travels as the untyped argument. Passing the address of a parameter is only valid because
    // the call waits for the thread to end.
    return runOnHostStack([](void* given) { (*static_cast<std::function<void()>*>(given))(); }, &body);
}

}  // namespace

// First eight threads work at once, each on three instances of its own, so no instance is used by
// two threads. Then a single instance goes from thread to thread, one after another, which shows
// state the driver ties to the thread that made it.
void checkThreads(const DriverExports& driver, GroupReport& report) {
    constexpr int kThreads = 8;
    constexpr int kInstancesEach = 3;
    constexpr int kRounds = 400;
    report.mark(std::to_string(kThreads) + " threads at once, " + std::to_string(kInstancesEach) +
                " instances each, " + std::to_string(kRounds) + " rounds of requests");
    // Each thread's requests depend on its number, so frames that cross
    // between instances or threads show.
    auto work = [&](int thread) {
        std::vector<std::unique_ptr<HostEnd>> hosts;
        for (int k = 0; k < kInstancesEach; ++k) {
            // Thread 0 gets addresses 1..3 and thread 7 gets 22..24. No two instances share an
            // address, so a frame that strays between them can be told by its address byte.
            const std::int32_t address = 1 + thread * kInstancesEach + k;
            hosts.push_back(std::make_unique<HostEnd>(driver));
            if (!hosts.back()->open(addressParams(address).c_str())) {
                report.fail("init(params " + quoted(addressParams(address).c_str()) + ") on thread " +
                                std::to_string(thread + 1),
                            "a handle", "null");
                return;
            }
        }
        for (int round = 0; round < kRounds; ++round) {
            const auto k = static_cast<std::size_t>(round % kInstancesEach);
            HostEnd& host = *hosts[k];
            const std::int32_t address = 1 + thread * kInstancesEach + static_cast<std::int32_t>(k);
            // The sum is never negative, so the remainder is not either: pan runs from -4500 to
            // 4499, tilt from -2500 to 2499 and preset from 1 to 255. Round 399 on thread 7 gives
            // 15470 % 9000 - 4500 = 1970.
            const std::int32_t pan = (round * 37 + thread * 101) % 9000 - 4500;
            const std::int32_t tilt = (round * 53 + thread * 7) % 5000 - 2500;
            const std::int32_t preset = 1 + (round + thread) % 255;
            driver.movePtz(host.handle(), pan, tilt, round % 3 - 1);
            driver.execute(host.handle(), 102 + round % 2, preset);
            driver.handleEvent(host.handle(), "AUX2", round % 2 == 0 ? "press" : "release");
            // Both optionals are dereferenced without a test, so the rounds may only make requests
            // for which the protocol has a frame. Widening the preset range or changing the event
            // needs a look at executeExpectation and eventFrame first.
            const std::string expected =
                hex(motionFrame(address, pan, tilt, round % 3 - 1)) + "; " +
                hex(*executeExpectation(address, 102 + round % 2, preset).frame) + "; " +
                hex(*eventFrame(address, "AUX2", round % 2 == 0 ? "press" : "release"));
            report.check("thread " + std::to_string(thread + 1) + ", round " + std::to_string(round + 1) +
                             ": movePtz(" + std::to_string(pan) + ", " + std::to_string(tilt) + ", " +
                             std::to_string(round % 3 - 1) + "), execute(" + std::to_string(102 + round % 2) +
                             ", " + std::to_string(preset) + "), handleEvent('AUX2', ...) at address " +
                             std::to_string(address),
                         expected, host.take());
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads start. The rest
        // goes by reference and has to outlive the threads, which the joins below ensure.
        threads.emplace_back([&, t] {
            if (!onHostStack([&] { work(t); })) {
                report.fail("thread " + std::to_string(t + 1), "a thread with a stack of 1 MiB",
                            "none could be had");
            }
        });
    }
    // Destroying a std::thread that was not joined ends the whole program.
    for (std::thread& thread : threads) {
        thread.join();
    }

    // One instance used from one thread after another.
    report.mark("one instance handed from thread to thread");
    HostEnd host(driver);
    if (!openInstance(report, host, addressParams(2).c_str())) {
        return;
    }
    for (int t = 0; t < kThreads; ++t) {
        const std::string address = std::to_string(10 + t);
        // Addresses 10 to 17, a new one per thread, so a stop frame with an earlier number shows
        // that the new thread's event did not take. onHostStack waits, so the host is read only
        // after that thread is done.
        if (!onHostStack([&] {
                driver.handleEvent(host.handle(), "address", address.c_str());
                driver.movePtz(host.handle(), 0, 0, 0);
            })) {
            report.fail("thread " + std::to_string(t + 1), "a thread with a stack of 1 MiB",
                        "none could be had");
        }
        report.check("on thread " + std::to_string(t + 1) + ": handleEvent('address', '" +
                         std::to_string(10 + t) + "'), movePtz(0, 0, 0)",
                     stopAt(10 + t), host.take());
    }
}

}  // namespace zelvo::check
