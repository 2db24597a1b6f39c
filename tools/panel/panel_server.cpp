/*
 * Serves a web control panel for a set of cameras: it turns the pages' messages into orders for a
 * line worker and sends the worker's events back to the pages. A message is parsed against what
 * the cameras offer, passed through the holds, which decide who may move what, and the resulting
 * orders are submitted in apply(). The worker's events and batch results are posted through the
 * transport before they touch pages, views or names, since that state has no lock. Name edits go
 * past the worker: they are checked against the file on disk and a version number, then written.
 * The server must be listening and the worker created before the transport's loop runs, and the
 * worker is finished after that loop returns.
 */
#include "panel_server.hpp"

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "exit_status.hpp"
#include "names_file.hpp"
#include "number_text.hpp"
#include "output_queue.hpp"
#include "panel_announce.hpp"
#include "panel_cameras.hpp"
#include "panel_events.hpp"
#include "panel_holds.hpp"
#include "panel_line_worker.hpp"
#include "panel_messages.hpp"
#include "panel_transport.hpp"
#include "random_token.hpp"
#include "url_file.hpp"

namespace zelvo::panel {

namespace {

using nlohmann::json;

// The trace kept for a page that connects later.
constexpr std::size_t kHistory = 200;
// How often the holds' timeouts and the stop request are looked at.
constexpr std::chrono::milliseconds kTick{20};
// How long the pages wait at most to see the last stops taken before the
// panel closes them, when the line does not take them.
constexpr std::chrono::seconds kEndingTime{1};

// Closing has two stages. With endingSince_ set, new messages are turned away but batch results
// still come in; with ended_ set, the pages are gone and the transport is told to stop. A line
// lost without a retry goes straight to the second.
class PanelServer final : public TransportUser {
public:
    // Members are initialised in the order they are declared, not the order listed here. retries_
    // and retryText_ read retry before retry_ moves it away, so they must stay declared ahead of
    // retry_.
    PanelServer(const PanelSetup& setup, PanelCameras& cameras, LineRetry retry)
        : setup_(setup),
          cameras_(cameras),
          retries_(static_cast<bool>(retry.reopen)),
          retryText_(retry.limitText),
          retry_(std::move(retry)),
          holds_(cameras.count(), setup.maxSpeed),
          views_(cameras.count()),
          start_(HoldClock::now()),
          transport_({setup.address.host, setup.address.port, token_, this}),
          optionNames_(setup.names),
          names_(setup.namesFile, setup.book, setup.namesText) {
        for (const auto& button : setup_.capabilities.buttons) limits_.buttons.push_back(button.id);
        for (const auto& parameter : setup_.capabilities.parameters)
            limits_.parameters.push_back(parameter.name);
        // An empty answer, "0" and "none" all mean the control is not offered; any other value,
        // such as "1", turns it on.
        auto declared = [&](const char* name) {
            const std::string value = setup_.capabilities.support(name);
            return !value.empty() && value != "0" && value != "none";
        };
        limits_.cameras = cameras.count();
        // Taken from holds_ rather than from the setup, so the parser's ceiling is the one the
        // holds work with.
        limits_.maxSpeed = holds_.maxSpeed();
        limits_.ptz = declared("ptz");
        limits_.focus = declared("focus");
        limits_.iris = declared("iris");
        // Without declared bounds the 1 to 255 of MessageLimits stand.
        if (setup_.capabilities.presetBounds) {
            limits_.presetMin = setup_.capabilities.presetBounds->first;
            limits_.presetMax = setup_.capabilities.presetBounds->second;
        }
        for (std::size_t camera = 0; camera < cameras.count(); ++camera) {
            views_[camera].camera = camera;
            views_[camera].address = cameras.camera(camera).address();
        }
    }

    // Blocks until the transport's loop ends and returns the process's exit status.
    int run(const std::atomic<bool>& stop);

    void api(Route route, std::string body, std::function<void(HttpAnswer)> respond) override;
    void opened(const std::shared_ptr<PageSocket>& socket) override;
    void message(PageSocket& socket, std::string text) override;
    void closed(PageSocket& socket) override;

private:
    // --name first, then the names file.
    std::string nameOf(std::size_t camera) const {
        // Names are kept by address, not by camera index, so a camera whose address is unknown has
        // no name.
        const auto address = views_.at(camera).address;
        if (!address) return {};
        const auto found = optionNames_.find(*address);
        return found != optionNames_.end() ? found->second : names_.book().camera(*address);
    }

    json presetsOf(std::size_t camera) const {
        json presets = json::array();
        const auto address = views_.at(camera).address;
        const tools::NamesBook& book = names_.book();
        // An unknown address is turned into end(), so it and an address without presets take the
        // same way out, with an empty array rather than null.
        const auto found = address ? book.presets.find(*address) : book.presets.end();
        if (found == book.presets.end()) return presets;
        for (const auto& [number, name] : found->second)
            presets.push_back({{"number", number}, {"name", name}});
        return presets;
    }

    std::string namesEvent() const {
        json cameras = json::array();
        for (std::size_t camera = 0; camera < views_.size(); ++camera) {
            cameras.push_back({{"camera", camera},
                               {"name", nameOf(camera)},
                               {"label", labelOf(camera)},
                               {"presets", presetsOf(camera)}});
        }
        // The version goes out as text because a page sends it back in Message::value, where
        // editName compares it as text.
        return safeDump(
            {{"type", "names"}, {"version", std::to_string(namesVersion_)}, {"cameras", cameras}});
    }

    // To be called after the book or an address has changed. The version goes up first so that the
    // event carries the new number, and an edit based on the one before is then refused. The
    // camera events follow because they hold the name too.
    void namesChanged() {
        ++namesVersion_;
        broadcast(namesEvent());
        for (std::size_t camera = 0; camera < views_.size(); ++camera) broadcastCamera(camera);
    }

    // The file as it is on disk now: when another program changed it, the
    // panel takes it (if it reads) and the pages are told. False when it
    // changed, with why set.
    bool sameOnDisk(std::string& why);
    // A name edit from a page: the answer to send back.
    json editName(const Message& message);
    // Writes book to the names file; false with why set when it could not.
    bool keep(const tools::NamesBook& book, std::string& why);
    // A readdress moves the camera's names with it.
    void readdressed(int from, int to);

    // The same hold reads You on the page that has it and Other elsewhere, which is why
    // broadcastCamera builds its event anew for each page.
    Holder holderFor(std::size_t camera, PageId page) const {
        const auto holder = holds_.holder(camera);
        return !holder ? Holder::None : *holder == page ? Holder::You : Holder::Other;
    }

    std::string cameraFor(std::size_t camera, PageId page) const {
        return cameraEvent(views_[camera], nameOf(camera), holderFor(camera, page), holds_.holder(camera));
    }

    // The camera as the page's selector names it.
    std::string labelOf(std::size_t camera) const {
        const std::string name = nameOf(camera);
        // People count cameras from 1: index 0 at address 3 with the name Stage becomes "camera 1
        // (address 3) Stage".
        std::string label = "camera " + std::to_string(camera + 1);
        if (views_[camera].address) label += " (address " + std::to_string(*views_[camera].address) + ")";
        if (!name.empty()) label += " " + name;
        return label;
    }

    // The position in the result is the camera's index, with an empty entry for an unknown
    // address, as addressRefusal expects.
    std::vector<std::optional<int>> addresses() const {
        std::vector<std::optional<int>> all;
        for (const CameraView& view : views_) all.push_back(view.address);
        return all;
    }

    // A page may close while its orders are still with the worker; the late answer finds no socket
    // here and is dropped.
    void sendTo(PageId page, std::string text) {
        if (const auto found = pages_.find(page); found != pages_.end()) found->second->send(std::move(text));
    }

    void broadcast(const std::string& text) {
        for (const auto& [id, socket] : pages_) socket->send(text);
    }

    void broadcastCamera(std::size_t camera) {
        for (const auto& [id, socket] : pages_) socket->send(cameraFor(camera, id));
    }

    // The page data as page (0: an HTTP request) sees it.
    std::string pageData(PageId page) const;
    // The answer to a message, once the line carried it out.
    json answer(const Message& message, const BatchResult& result) const;
    // Carries out one message from a page (0: posted over HTTP); done comes
    // with the line's result once the orders were carried out.
    void handle(PageId page, const Message& message, std::function<void(BatchResult)> done);
    void apply(HoldOutcome outcome, std::function<void(BatchResult)> done = {});
    void onWorker(WorkerEvent event);
    void tick(const std::atomic<bool>& stop);
    void end(std::string lastWords);
    // The cameras that may be moving, for the last word on a lost line.
    std::string mayBeMoving() const;

    // Held by reference, as are the cameras: both must outlive the server.
    const PanelSetup& setup_;
    PanelCameras& cameras_;
    // Remembered apart from retry_, which run() moves into the worker and which must not be asked
    // afterwards.
    const bool retries_;     // a lost line is tried again
    std::string retryText_;  // for how long
    LineRetry retry_;        // handed to the worker
    // The trace and the refusals, written by threads of their own: a
    // terminal that does not keep up never holds up a frame or a timer.
    tools::OutputQueue out_{1};
    tools::OutputQueue err_{2};
    // Must stay declared before transport_, whose initialiser reads it.
    std::string token_ = randomToken();
    MessageLimits limits_;
    Holds holds_;
    // One view per camera by index. The size is fixed in the constructor, and a Camera event
    // replaces an entry whole.
    std::vector<CameraView> views_;
    HoldTime start_;
    // Frame events as sent, oldest first, at most kHistory of them.
    std::deque<std::string> history_;
    // The pages that get broadcasts: a socket enters in opened() and leaves in closed() or end().
    std::map<PageId, std::shared_ptr<PageSocket>> pages_;
    bool ended_ = false;
    // Since Ctrl-C: the stops are on their way, the pages are told once
    // they were taken (or after kEndingTime).
    std::optional<HoldTime> endingSince_;
    bool lineFailed_ = false;  // lost for good: no retry
    bool lineDown_ = false;    // lost, and being tried again
    bool retryOver_ = false;   // lost, and its retry's time ran out
    Transport transport_;
    std::unique_ptr<LineWorker> worker_;
    std::map<int, std::string> optionNames_;  // --name, by the camera's address now
    tools::NamesFile names_;                  // --names FILE (an empty path: none)
    std::uint64_t namesVersion_ = 1;
};

// True lets an edit go on. When a changed file was taken in, the edit is refused all the same,
// since the page made it while looking at the older names; the pages get the new ones first, so a
// second try carries the right version.
bool PanelServer::sameOnDisk(std::string& why) {
    switch (names_.refresh(why)) {
        case tools::NamesFile::Disk::Same:
            return true;
        case tools::NamesFile::Disk::Unreadable:
            return false;
        case tools::NamesFile::Disk::Malformed:
            // The log gets the bare reason, so this must come before why is rebuilt into the
            // longer text for the page.
            err_.put("zelvo-host: --names " + names_.path() + ": " + why + "\n");
            why = "the names file " + names_.path() + " changed on disk and does not read (" + why +
                  "): nothing is written over it";
            return false;
        case tools::NamesFile::Disk::Taken:
            break;
    }
    namesChanged();
    why = "the names file changed on disk: the page shows the names as they are now";
    return false;
}

// The pages are told after the write has succeeded, so a failed write does not raise the version.
bool PanelServer::keep(const tools::NamesBook& book, std::string& why) {
    if (!names_.write(book, why)) return false;
    namesChanged();
    return true;
}

// Checks run from the outside in: is there a file, is it unchanged on disk, is the page's version
// current, has the camera an address, does the book accept the name. Nothing is written until all
// have passed. The conflict flag goes with the disk and version refusals, so a page can tell them
// from a name that was turned down.
json PanelServer::editName(const Message& message) {
    const auto refuse = [](const std::string& text, bool conflict = false) {
        json answer{{"type", "result"}, {"ok", false}, {"message", text}};
        if (conflict) answer["conflict"] = true;
        return answer;
    };
    if (setup_.namesFile.empty()) return refuse("names are kept only with --names FILE");
    std::string why;
    if (!sameOnDisk(why)) return refuse(why, true);
    // Two pages may both have read version 4. The first edit raises it to 5, and the second, still
    // sending "4", is refused instead of overwriting a name its user has not seen.
    if (message.value != std::to_string(namesVersion_))
        return refuse("the names changed since this page read them: the page shows them as they are now",
                      true);
    const auto address = views_.at(message.camera).address;
    if (!address) return refuse("this camera has no address to keep its names by");
    const tools::NamesBook& book = names_.book();
    // The edit is made on a copy. The refusal is looked at after the change below, and a refused
    // name is simply dropped with the copy while the live book stays as it was.
    tools::NamesBook next = book;
    if (message.kind == Message::Kind::CameraName) {
        // nameOf prefers a --name over the file, so a name stored here would not show on the
        // pages.
        if (optionNames_.count(*address) != 0)
            return refuse("this camera is named by --name " + std::to_string(*address) + "=...");
        why = book.cameraRefusal(*address, message.name);
        next.setCamera(*address, message.name);
    } else {
        why = book.presetRefusal(*address, message.number, message.name);
        next.setPreset(*address, message.number, message.name);
    }
    if (!why.empty()) return refuse(why);
    if (!keep(next, why)) return refuse(why);
    // An empty name is how a page removes one; the two cases differ here just in the wording.
    return {
        {"type", "result"}, {"ok", true}, {"message", message.name.empty() ? "name removed" : "name kept"}};
}

// Expects views_ to hold the new address already, because the events sent at the end look names up
// by it. The pages are told even when moving the names in the file reported a problem.
void PanelServer::readdressed(int from, int to) {
    // A name given by --name goes with its camera too.
    if (const auto named = optionNames_.find(from); named != optionNames_.end()) {
        // from and to must differ, or the erase would drop the name just stored. Moving from 3 to
        // 5 leaves the name under 5 and nothing under 3.
        optionNames_[to] = named->second;
        optionNames_.erase(from);
    }
    std::string why;
    if (!setup_.namesFile.empty()) {
        names_.moveCamera(from, to, why);
        if (!why.empty()) err_.put("zelvo-host: " + why + "\n");
    }
    namesChanged();
}

// The same object answers an HTTP request and travels inside the welcome event. The speed limit is
// the one field that depends on the page.
std::string PanelServer::pageData(PageId page) const {
    const tools::CapabilityInfo& caps = setup_.capabilities;
    json buttons = json::array();
    for (const auto& button : caps.buttons) {
        buttons.push_back({{"id", button.id},
                           {"label", button.label},
                           {"icon", button.icon},
                           {"x", button.x},
                           {"y", button.y},
                           {"checked", button.checked}});
    }
    json parameters = json::array();
    for (const auto& parameter : caps.parameters) {
        parameters.push_back({{"name", parameter.name}, {"default", parameter.defaultValue}});
    }
    json cameras = json::array();
    for (std::size_t camera = 0; camera < cameras_.count(); ++camera) {
        cameras.push_back(
            {{"index", camera},
             {"address", views_[camera].address ? json(*views_[camera].address) : json(nullptr)},
             {"name", nameOf(camera)},
             {"label", labelOf(camera)},
             {"presets", presetsOf(camera)}});
    }
    // lineDown_ picks a text, and retryOver_ chooses between "being tried" and "lost". A line lost
    // without a retry sets lineFailed_ alone: the state is then down with an empty text.
    const json lineState{{"state", lineFailed_ || lineDown_ ? "down" : "up"},
                         {"text", !lineDown_   ? ""
                                  : retryOver_ ? kLineLostText
                                               : kLineDownText}};
    json data{{"model", setup_.model},
              {"line", caps.lineType + " " + caps.lineSettings},
              {"simulated", cameras_.count() > 0 && cameras_.simulating()},
              {"cameras", cameras},
              {"presets", {{"min", limits_.presetMin}, {"max", limits_.presetMax}}},
              {"buttons", buttons},
              {"parameters", parameters},
              {"controls", {{"ptz", limits_.ptz}, {"focus", limits_.focus}, {"iris", limits_.iris}}},
              {"panFull", kPanFull},
              {"tiltFull", kTiltFull},
              {"repeatMs", kRepeatInterval.count()},
              {"holdTimeoutMs", kHoldTimeout.count()},
              {"speedLimit", holds_.speedLimit(page)},
              {"maxSpeed", holds_.maxSpeed()},
              {"names",
               {{"version", std::to_string(namesVersion_)},
                {"file", !setup_.namesFile.empty()},
                {"limit", kNameLimit}}},
              {"pages", {{"open", pages_.size()}, {"max", kMaxPageSockets}}},
              {"lineState", lineState}};
    // The key is left out altogether when there are no pan steps, so a page must test for it.
    if (!setup_.speedSteps.pan.empty())
        data["speedSteps"] = {{"pan", setup_.speedSteps.pan}, {"tilt", setup_.speedSteps.tilt}};
    return safeDump(data);
}

// Pages hear about busy cameras, ended holds and new holders before the orders are handed over.
// Needs worker_, which run() creates before the loop starts.
void PanelServer::apply(HoldOutcome outcome, std::function<void(BatchResult)> done) {
    for (const PageNote& note : outcome.notes) {
        sendTo(note.page, note.kind == PageNote::Kind::Busy ? busyEvent(note, labelOf(note.camera))
                                                            : holdEndedEvent(note));
    }
    for (const std::size_t camera : outcome.holdersChanged) broadcastCamera(camera);
    // A done without orders still submits an empty batch, so that the answer comes back through
    // the worker like the others. With neither, nothing is submitted.
    if (!outcome.orders.empty() || done) {
        std::function<void(BatchResult)> back;
        if (done) {
            // The worker calls back with the result; posting it makes done run from the
            // transport's loop, where it may use pages_ and views_.
            back = [this, done = std::move(done)](BatchResult result) {
                transport_.post([done, result = std::move(result)]() mutable { done(std::move(result)); });
            };
        }
        worker_->submit(std::move(outcome.orders), std::move(back));
    }
}

// Every message that may move or stop a camera comes through here. Page 0 arrives with presets,
// parameters and stop all, and those three cases do not use the page. done may be empty when the
// sender asked for no answer.
void PanelServer::handle(PageId page, const Message& message, std::function<void(BatchResult)> done) {
    const HoldTime now = HoldClock::now();
    switch (message.kind) {
        case Message::Kind::Hello:
            // Changes nothing; the empty batch is there to bring an answer back when one was asked
            // for.
            return apply({}, std::move(done));
        case Message::Kind::Hold:
            return apply(holds_.hold(page, message.press, message.camera, message.motion, now),
                         std::move(done));
        case Message::Kind::Lens:
            return apply(holds_.lens(page, message.press, message.camera, message.lens, now),
                         std::move(done));
        case Message::Kind::Button:
            return apply(
                holds_.button(page, message.press, message.camera, message.name, message.pressed, now),
                std::move(done));
        case Message::Kind::Release:
            return apply(holds_.release(page, message.press, now), std::move(done));
        case Message::Kind::Pause:
            return apply(holds_.pause(page, now), std::move(done));
        case Message::Kind::Preset: {
            HoldOutcome outcome;
            // A recall moves the camera by itself, so a running hold is ended first. The preset
            // order is appended below, behind whatever orders ending the hold produced. Other
            // preset actions leave the hold alone.
            if (message.name == "goto") outcome = holds_.endCamera(message.camera, EndReason::Preset, now);
            LineOrder order;
            order.kind = LineOrder::Kind::Preset;
            order.camera = message.camera;
            order.name = message.name;
            order.number = message.number;
            order.cause = "preset " + message.name + " " + std::to_string(message.number);
            outcome.orders.push_back(order);
            return apply(std::move(outcome), std::move(done));
        }
        case Message::Kind::Parameter: {
            std::string value = message.value;
            if (message.name == "address") {
                int address = 0;
                // Checked before any hold is ended, so a refused address does not interrupt a
                // camera that is moving.
                const std::string why = addressRefusal(message.value, message.camera, addresses(), address);
                if (!why.empty()) {
                    BatchResult refused;
                    refused.refusal = why;
                    // Answered on the spot, without the worker, because no order came of it.
                    if (done) done(std::move(refused));
                    return;
                }
                value = std::to_string(address);  // the driver is given the number as read
            }
            // Unlike presets, a change to any parameter ends the camera's hold. The parameter
            // order is appended after the orders that ending it produced.
            HoldOutcome outcome = holds_.endCamera(message.camera, EndReason::Parameter, now);
            LineOrder order;
            order.kind = LineOrder::Kind::Parameter;
            order.camera = message.camera;
            order.name = message.name;
            order.text = value;
            order.cause = message.name + " " + value;
            outcome.orders.push_back(order);
            return apply(std::move(outcome), std::move(done));
        }
        case Message::Kind::SpeedLimit: {
            HoldOutcome outcome = holds_.setSpeedLimit(page, message.number);
            // Read back from holds_ instead of echoing the request, so the page shows the limit in
            // force.
            sendTo(page, speedLimitEvent(holds_.speedLimit(page), holds_.maxSpeed()));
            return apply(std::move(outcome), std::move(done));
        }
        case Message::Kind::Ping:
        case Message::Kind::CameraName:
        case Message::Kind::PresetName:
            return;  // answered by message() at once
        case Message::Kind::StopAll:
            return apply(holds_.stopAll(now), std::move(done));
    }
}

// The text follows a fixed order of precedence: a refusal, a failed line, a driver's non-zero
// result, then the word on stop all. A plain success has an empty text.
json PanelServer::answer(const Message& message, const BatchResult& result) const {
    const bool ok = result.refusal.empty() && result.result == 0 && !result.lineFailed;
    std::string text;
    if (!result.refusal.empty()) {
        text = result.refusal;
    } else if (result.lineFailed && lineDown_) {
        text = "The line is down and being tried again: not every frame went out.";
    } else if (result.lineFailed) {
        text = "The line failed: not every frame went out.";
    } else if (result.result != 0) {
        text = "Refused by the driver.";
    } else if (message.kind == Message::Kind::StopAll) {
        text = "Stop all went out to every camera.";
    }
    json answer{{"type", "result"}, {"ok", ok}, {"message", text}};
    if (message.kind == Message::Kind::Parameter && message.name == "address") {
        // Reports the address the view holds now, not the one asked for: a refused change from 3
        // to 200 answers with 3, so the page can put its field back.
        const auto address = views_.at(message.camera).address;
        answer["address"] = address ? json(*address) : json(nullptr);
        if (ok && address) answer["message"] = "address " + std::to_string(*address);
    }
    return answer;
}

// Page data is served at any time, even while the panel ends. For messages, 400 means the text or
// its kind was not accepted, 503 that the panel is ending, and 200 that it was handled; a driver's
// refusal is still a 200, with ok false inside.
void PanelServer::api(Route route, std::string body, std::function<void(HttpAnswer)> respond) {
    if (route == Route::PageData) return respond({200, pageData(0)});
    const ParsedMessage parsed = parseMessage(body, limits_);
    if (!parsed.message) return respond({400, safeDump({{"error", parsed.error}})});
    const Message::Kind kind = parsed.message->kind;
    // Held controls and a page's own settings need the socket, whose
    // closing ends them.
    if (kind != Message::Kind::Preset && kind != Message::Kind::Parameter && kind != Message::Kind::StopAll) {
        return respond(
            {400, safeDump({{"error", "held controls and page settings go over the page's socket"}})});
    }
    if (ended_ || endingSince_) return respond({503, safeDump({{"error", "the panel is ending"}})});
    // The message is copied into the callback because parsed is gone by the time the worker's
    // result arrives.
    handle(0, *parsed.message, [this, respond, message = *parsed.message](BatchResult result) {
        json frames = json::array();
        for (const auto& [bytes, meaning] : result.frames)
            frames.push_back({{"bytes", bytes}, {"meaning", meaning}});
        json reply = answer(message, result);
        reply["result"] = result.result;
        reply["frames"] = frames;
        respond({200, safeDump(reply)});
    });
}

void PanelServer::opened(const std::shared_ptr<PageSocket>& socket) {
    // After a line failure the page is closed with an empty text instead of the ending event.
    if (ended_ || endingSince_) return socket->close(lineFailed_ ? std::string() : endingEvent());
    // Entered before the page data is built, so that the count of open pages includes this one.
    pages_[socket->id()] = socket;
    socket->send(welcomeEvent(socket->id(), pageData(socket->id())));
    for (std::size_t camera = 0; camera < views_.size(); ++camera)
        socket->send(cameraFor(camera, socket->id()));
    // The welcome and the camera states go first, then the trace from oldest to newest, so the
    // page knows the cameras before it reads their frames.
    for (const std::string& event : history_) socket->send(event);
}

// Orders sent without an id are carried out without a result event. Messages that do not parse,
// pings and name edits are answered either way.
void PanelServer::message(PageSocket& socket, std::string text) {
    const PageId page = socket.id();
    const ParsedMessage parsed = parseMessage(text, limits_);
    if (!parsed.message) {
        socket.send(resultEvent(parsed.id, false, parsed.error));
        return;
    }
    // The link's round trip: answered here, never behind the line.
    if (parsed.message->kind == Message::Kind::Ping) return socket.send(pongEvent(parsed.id));
    // Dropped without a word: the final stops are already on their way, and a new press must not
    // follow them.
    if (ended_ || endingSince_) return;
    if (parsed.message->kind == Message::Kind::CameraName ||
        parsed.message->kind == Message::Kind::PresetName) {
        json body = editName(*parsed.message);
        // The id was kept as JSON text, so a number 7 comes back as a number and "7" as a string.
        // The last argument turns exceptions off: text that does not parse gives a discarded value
        // instead of a throw.
        if (!parsed.id.empty()) body["id"] = json::parse(parsed.id, nullptr, false);
        return socket.send(safeDump(body));
    }
    std::function<void(BatchResult)> done;
    if (!parsed.id.empty()) {
        // Keeps the page's id, not its socket, which may be closed before the result is in.
        done = [this, page, id = parsed.id, message = *parsed.message](BatchResult result) {
            json body = answer(message, result);
            body["id"] = json::parse(id, nullptr, false);
            sendTo(page, safeDump(body));
        };
    }
    handle(page, *parsed.message, std::move(done));
}

// The page leaves the map first, so the events caused by ending its holds go to the pages that
// remain. During the ending nothing more is needed, as all holds were ended already.
void PanelServer::closed(PageSocket& socket) {
    const PageId page = socket.id();
    pages_.erase(page);
    if (!ended_ && !endingSince_) apply(holds_.closed(page, HoldClock::now()));
}

void PanelServer::onWorker(WorkerEvent event) {
    switch (event.kind) {
        case WorkerEvent::Kind::Frame: {
            // Time since the server was built, taken when the event is handled, not when the frame
            // was sent.
            const double seconds = std::chrono::duration<double>(HoldClock::now() - start_).count();
            const std::string name = nameOf(event.camera);
            out_.put(event.bytes + "  " + event.meaning + (name.empty() ? "" : "  [" + name + "]") + "\n");
            std::string text = traceEvent(seconds, event, name);
            history_.push_back(text);
            if (history_.size() > kHistory) history_.pop_front();
            broadcast(text);
            break;
        }
        case WorkerEvent::Kind::Parameter:
            out_.put("parameter " + event.name + " changed to " + event.value + "\n");
            broadcast(parameterEvent(event));
            break;
        case WorkerEvent::Kind::Refused:
            err_.put("zelvo-host: '" + event.cause + "' refused: " + event.text + "\n");
            broadcast(refusedEvent(event));
            break;
        case WorkerEvent::Kind::Camera: {
            // The old address must be read before the view is replaced: it is the key the names
            // are still stored under.
            const auto oldAddress = views_[event.camera].address;
            const bool newAddress = oldAddress != event.view.address;
            views_[event.camera] = event.view;
            // The names move first: no page sees the new address without its name.
            if (newAddress && oldAddress && event.view.address) {
                // This tells the pages about every camera itself, hence the single camera event in
                // the other branch alone. That branch also takes an address that became known or
                // was lost, when there is no pair to move names between.
                readdressed(*oldAddress, *event.view.address);
            } else {
                broadcastCamera(event.camera);
            }
            if (newAddress) {
                // The page data holds addresses, labels and presets, so a new address means a new
                // welcome. It goes out after the names have moved.
                for (const auto& [id, socket] : pages_) socket->send(welcomeEvent(id, pageData(id)));
            }
            break;
        }
        case WorkerEvent::Kind::StopTaken:
            sendTo(event.timing.page, stopTakenEvent(event));
            break;
        case WorkerEvent::Kind::LineFailed:
            if (retries_) {
                err_.put("zelvo-host: the line failed (" + event.text + "); " +
                         (retryText_.empty() ? "--reconnect 0: not trying it again, the panel serves on"
                                             : "trying it again " + retryText_) +
                         ", Ctrl-C ends\n");
                // Set before the holds are ended, so page data and answers made from here on speak
                // of a line that is down.
                lineDown_ = true;
                apply(holds_.endAll(EndReason::LineDown, HoldClock::now()));
                broadcast(lineEvent(false, kLineDownText));
                break;
            }
            err_.put("zelvo-host: the line failed (" + event.text +
                     "); nothing more is sent, the panel ends\n");
            lineFailed_ = true;
            // Must come before end(), which empties pages_: the notes about ended holds would find
            // no page afterwards.
            apply(holds_.endAll(EndReason::LineDown, HoldClock::now()));
            end(lineFailedEvent(event.text));
            break;
        case WorkerEvent::Kind::LineGaveUp:
            // The panel serves on: the pages see what may move, and Ctrl-C ends.
            if (!retryText_.empty())
                err_.put("zelvo-host: " + event.text + "; the panel serves on, Ctrl-C ends\n");
            // lineDown_ stays set, so answers still report the line as down and run() still lists
            // the cameras that may be moving.
            retryOver_ = true;
            broadcast(lineEvent(false, kLineLostText));
            break;
        case WorkerEvent::Kind::LineBack:
            // The stops went out before this came. A press made while the
            // line was down is over too: only a new press moves.
            err_.put("zelvo-host: " + event.text + "\n");
            lineDown_ = false;
            apply(holds_.endAll(EndReason::LineBack, HoldClock::now()));
            broadcast(lineEvent(true, event.text));
            break;
    }
}

// May be called twice: when the last stops are taken just as kEndingTime runs out, both ask for
// the ending, and the second call returns at once. Stopping the transport is what lets run() go
// on.
void PanelServer::end(std::string lastWords) {
    if (ended_) return;
    ended_ = true;
    for (const auto& [id, socket] : pages_) socket->close(lastWords);
    pages_.clear();
    transport_.stop();
}

// Does one of three things: waits out the ending, begins it, or lets the holds check their
// timeouts.
void PanelServer::tick(const std::atomic<bool>& stop) {
    if (ended_) return;
    const HoldTime now = HoldClock::now();
    if (endingSince_) {
        // The fallback when the stops' result does not come. At one tick every 20 ms the pages are
        // closed at the first tick a full second after the stop request.
        if (now - *endingSince_ >= kEndingTime) end(endingEvent());
        return;
    }
    if (stop) {
        // The stops first; the pages see them taken, then the ending.
        endingSince_ = now;
        // endingSince_ is already set, so no new hold can slip in behind these stops. Because a
        // done is given, a batch is submitted even when nothing was moving, and the ending follows
        // without the wait.
        apply(holds_.endAll(EndReason::Ending, now), [this](BatchResult) { end(endingEvent()); });
        return;
    }
    apply(holds_.tick(now));
}

int PanelServer::run(const std::atomic<bool>& stop) {
    std::string error;
    if (!transport_.listen(error)) {
        std::fprintf(setup_.err, "zelvo-host: cannot serve the panel on %s port %d: %s\n",
                     setup_.address.host.c_str(), setup_.address.port, error.c_str());
        return tools::kExitUsage;
    }
    // The port is asked of the transport because the setup may say 0, which leaves the choice to
    // the system; the URLs need the real one.
    const PanelUrls urls = machineUrls(setup_.address.host, transport_.port(), token_);
    // The file first: whoever reads the printed URL may look for it.
    if (!setup_.urlFile.empty()) {
        std::string text = urls.local + "\n";
        for (const std::string& url : urls.onSite) text += url + "\n";
        if (const std::string why = writeNewPrivateFile(setup_.urlFile, text); !why.empty()) {
            std::fprintf(setup_.err, "zelvo-host: --url-file %s: %s (it must be a new file)\n",
                         setup_.urlFile.c_str(), why.c_str());
            transport_.stop();  // its accept is under way: ended, not left behind
            transport_.run();
            return tools::kExitUsage;
        }
    }
    announce(setup_.address.host, transport_.port(), urls, setup_.out, setup_.err);
    std::fprintf(setup_.err, "zelvo-host: serving the control panel; Ctrl-C ends\n");
    std::fflush(setup_.err);
    // Created after the steps that can still fail, so their early returns have no worker to
    // finish, and before the loop, because apply() uses it without a check.
    worker_ = std::make_unique<LineWorker>(
        cameras_,
        [this](WorkerEvent event) {
            transport_.post([this, event = std::move(event)]() mutable { onWorker(std::move(event)); });
        },
        std::move(retry_));
    // stop is captured by reference; it is the caller's and stays valid while this call blocks.
    transport_.every(kTick, [this, &stop] { tick(stop); });
    transport_.run();
    // The worker carries out what is queued (the stops of the holds that
    // ended), then stops whatever still moves.
    worker_->finish();
    // Asked after finish(), because the line can also fail during the last stops.
    if (!cameras_.lineFailed()) return tools::kExitDone;
    // Without a retry the failure was already reported when it happened, so this last word is for
    // a line that was being tried again.
    if (lineDown_) {
        const std::string cameras = mayBeMoving();
        err_.put("zelvo-host: the line is still down: " +
                 (cameras.empty() ? std::string("no camera was left moving") : cameras + " may be moving") +
                 "\n");
    }
    return tools::kExitLineFailed;
}

// Cameras whose state is Unknown are named by their labels, joined as in "camera 1 (address 1),
// camera 3 (address 3)". Empty when there is none.
std::string PanelServer::mayBeMoving() const {
    std::string cameras;
    for (std::size_t camera = 0; camera < views_.size(); ++camera) {
        if (views_[camera].state == CameraState::Unknown)
            cameras += (cameras.empty() ? "" : ", ") + labelOf(camera);
    }
    return cameras;
}

}  // namespace

std::optional<ServeAddress> parseServeAddress(const std::string& text, std::string& error) {
    ServeAddress address;
    std::string port = text;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find("]:");
        if (close == std::string::npos) {
            error = "expected [ADDRESS]:PORT for an IPv6 address";
            return std::nullopt;
        }
        // In "[::1]:8080" the closing pair is found at 4, so the host is the 3 characters from 1,
        // "::1", and the port starts at 6.
        address.host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
        // Split at the last colon. An IPv6 address without brackets leaves colons in the host and
        // is refused below, as are a host name such as localhost and the empty host of ":8080".
        address.host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (address.host.empty() || address.host.find_first_not_of(".0123456789") != std::string::npos) {
            error = "the panel's address must be an IP address such as 127.0.0.1, not '" + address.host + "'";
            return std::nullopt;
        }
    }
    // Text that is no number gives an empty result and is refused like -1 or 65536. 0 is accepted.
    const auto number = tools::parseInt32(port);
    if (!number || *number < 0 || *number > 65535) {
        error = "the panel's port must be 0 to 65535, not '" + port + "'";
        return std::nullopt;
    }
    address.port = *number;
    return address;
}

// Blocks until the panel has ended; setup, cameras and stop are used by reference throughout.
int servePanel(const PanelSetup& setup, PanelCameras& cameras, const std::atomic<bool>& stop,
               LineRetry retry) {
    PanelServer server(setup, cameras, std::move(retry));
    return server.run(stop);
}

}  // namespace zelvo::panel
