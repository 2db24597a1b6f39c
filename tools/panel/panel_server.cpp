#include "panel_server.hpp"

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "camera_model.hpp"
#include "driver_output.hpp"
#include "exit_status.hpp"
#include "number_text.hpp"
#include "panel_actions.hpp"
#include "panel_assets.hpp"
#include "panel_cameras.hpp"
#include "pelco_decoder.hpp"
#include "random_token.hpp"
#include "zelvodll.h"

namespace zelvo::panel {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The page repeats a hold this often; the server's timeout is kHoldTimeout.
constexpr int kRepeatMs = 150;
// The driver's fastest pan and tilt speeds: the pad's full deflection.
constexpr int kPanFull = 8000;
constexpr int kTiltFull = 4000;
// Event streams served at once (each takes a server thread) and the trace
// kept for a page that connects later.
constexpr std::size_t kMaxStreams = 4;
constexpr std::size_t kHistory = 200;
constexpr std::size_t kServerThreads = 12;

bool isLoopback(const std::string& host) { return host.rfind("127.", 0) == 0 || host == "::1"; }
bool isAnyAddress(const std::string& host) { return host == "0.0.0.0" || host == "::"; }

// The events pushed to every open page, and a short history for new ones.
class EventHub {
public:
    struct Stream {
        std::deque<std::string> pending;
    };

    void publish(const json& event) {
        const std::string text = event.dump();
        std::lock_guard<std::mutex> lock(mutex_);
        history_.push_back(text);
        if (history_.size() > kHistory) {
            history_.pop_front();
        }
        for (const auto& stream : streams_) {
            // A page that does not read is not allowed to grow without bound.
            if (stream->pending.size() < 4 * kHistory) {
                stream->pending.push_back(text);
            }
        }
        changed_.notify_all();
    }

    std::shared_ptr<Stream> open() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (streams_.size() >= kMaxStreams) {
            return nullptr;
        }
        auto stream = std::make_shared<Stream>();
        stream->pending.assign(history_.begin(), history_.end());
        streams_.push_back(stream);
        return stream;
    }

    void close(const std::shared_ptr<Stream>& stream) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase(streams_, stream);
    }

    // Waits briefly for events; false once the server is ending.
    bool take(const std::shared_ptr<Stream>& stream, std::vector<std::string>& out) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(200),
                          [&] { return ending_ || !stream->pending.empty(); });
        out.assign(stream->pending.begin(), stream->pending.end());
        stream->pending.clear();
        return !ending_;
    }

    void end() {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<Stream>> streams_;
    std::deque<std::string> history_;
    bool ending_ = false;
};

json errorBody(const std::string& why) { return json{{"error", why}}; }

void answer(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// Compares without stopping at the first difference.
bool sameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference = static_cast<unsigned char>(difference | (a[i] ^ b[i]));
    }
    return difference == 0;
}

std::string cookieValue(const std::string& header, const std::string& name) {
    std::size_t at = 0;
    while (at < header.size()) {
        std::size_t end = header.find(';', at);
        if (end == std::string::npos) {
            end = header.size();
        }
        std::string pair = header.substr(at, end - at);
        pair.erase(0, pair.find_first_not_of(' '));
        if (pair.rfind(name + "=", 0) == 0) {
            return pair.substr(name.size() + 1);
        }
        at = end + 1;
    }
    return {};
}

// An IPv4 or bracketed IPv6 literal followed by :port, as a Host header of
// a panel bound to every address must be (names invite DNS rebinding).
bool addressLiteralWithPort(const std::string& host, const std::string& port) {
    const std::string suffix = ":" + port;
    if (host.size() <= suffix.size() ||
        host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    const std::string name = host.substr(0, host.size() - suffix.size());
    if (name.front() == '[') {
        return name.back() == ']' &&
               name.find_first_not_of("[]:.0123456789abcdefABCDEF") == std::string::npos;
    }
    return name.find_first_not_of(".0123456789") == std::string::npos;
}

json stateJson(const camsim::CameraModel& model) {
    const tools::PelcoCommand& drive = model.drive();
    return json{{"pan", drive.pan},
                {"panStep", drive.panStep},
                {"tilt", drive.tilt},
                {"tiltStep", drive.tiltStep},
                {"zoom", drive.zoom},
                {"focus", drive.focus},
                {"iris", drive.iris},
                {"motion", tools::describeCommand(drive)},
                {"presets", std::vector<int>(model.presets().begin(), model.presets().end())},
                {"auxiliary", std::vector<int>(model.auxiliaryOn().begin(), model.auxiliaryOn().end())},
                {"text", model.stateText()}};
}

class PanelServer {
public:
    PanelServer(const PanelSetup& setup, PanelCameras& cameras)
        : setup_(setup), cameras_(cameras), holds_(cameras.count()), start_(Clock::now()) {
        for (const auto& button : setup_.capabilities.buttons) {
            limits_.buttons.push_back(button.id);
        }
        for (const auto& parameter : setup_.capabilities.parameters) {
            limits_.parameters.push_back(parameter.name);
        }
        auto declared = [&](const char* name) {
            const std::string value = setup_.capabilities.support(name);
            return !value.empty() && value != "0" && value != "none";
        };
        limits_.cameras = cameras.count();
        limits_.ptz = declared("ptz");
        limits_.focus = declared("focus");
        limits_.iris = declared("iris");
        cameras_.setObserver([this](const Observation& seen) { observe(seen); });
    }

    ~PanelServer() { cameras_.setObserver(nullptr); }

    int run(const std::atomic<bool>& stop);

private:
    struct Hold {
        bool active = false;
        // Stopped by the server, not released: repeats of the same hold are
        // ignored until a release or a new hold, so a camera stopped for
        // safety does not start again by itself.
        bool tripped = false;
        Action::Control control = Action::Control::Pad;
        std::int32_t pan = 0;
        std::int32_t tilt = 0;
        std::int32_t value = 0;
        Clock::time_point last;
    };

    std::int64_t elapsedMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
    }

    json stamped(json event) const {
        event["t"] = elapsedMs();
        return event;
    }

    // Called back during the cameras' calls, with cameraMutex_ held.
    void observe(const Observation& seen) {
        switch (seen.kind) {
            case Observation::Kind::Frame: {
                const tools::FrameText text = tools::frameText(seen.bytes.data(), seen.bytes.size());
                const std::string& bytes = text.bytes;
                const std::string& meaning = text.meaning;
                std::fprintf(setup_.out, "%s  %s\n", bytes.c_str(), meaning.c_str());
                std::fflush(setup_.out);
                const json frame{{"bytes", bytes}, {"meaning", meaning}};
                if (reply_ != nullptr) {
                    (*reply_)["frames"].push_back(frame);
                }
                hub_.publish(stamped({{"type", "frame"},
                                      {"camera", seen.camera},
                                      {"bytes", bytes},
                                      {"meaning", meaning},
                                      {"cause", cause_}}));
                break;
            }
            case Observation::Kind::Parameter:
                std::fprintf(setup_.out, "parameter %s changed to %s\n", seen.name.c_str(),
                             seen.value.c_str());
                std::fflush(setup_.out);
                if (reply_ != nullptr) {
                    (*reply_)["parameters"][seen.name] = seen.value;
                }
                hub_.publish(stamped({{"type", "parameter"},
                                      {"camera", seen.camera},
                                      {"name", seen.name},
                                      {"value", seen.value}}));
                break;
            case Observation::Kind::LineFailed:
                std::fprintf(setup_.err,
                             "zelvo-host: the line failed (%s); nothing more is sent, the panel ends\n",
                             seen.text.c_str());
                std::fflush(setup_.err);
                hub_.publish(stamped({{"type", "line"}, {"text", seen.text}}));
                break;
        }
    }

    void publishState(std::size_t camera) {
        if (const camsim::CameraModel* model = cameras_.simulated(camera)) {
            hub_.publish(stamped({{"type", "state"}, {"camera", camera}, {"state", stateJson(*model)}}));
        }
    }

    void refused(std::size_t camera, const std::string& request, std::int32_t result) {
        std::fprintf(setup_.err, "zelvo-host: '%s' refused: %d (%s)\n", request.c_str(),
                     static_cast<int>(result), tools::driverResultMeaning(result));
        std::fflush(setup_.err);
        hub_.publish(stamped({{"type", "refused"},
                              {"camera", camera},
                              {"request", request},
                              {"result", result},
                              {"meaning", tools::driverResultMeaning(result)}}));
    }

    // Runs one driver request with its cause named in the trace; a refusal
    // is reported. With cameraMutex_ held.
    std::int32_t request(std::size_t camera, const std::string& cause,
                         const std::function<std::int32_t()>& call) {
        cause_ = cause;
        const std::int32_t result = call();
        if (result != 0) {
            refused(camera, cause, result);
        }
        cause_.clear();
        return result;
    }

    std::int32_t sendHold(std::size_t camera, const Hold& hold) {
        switch (hold.control) {
            case Action::Control::Pad:
                return request(camera, "pad " + std::to_string(hold.pan) + " " + std::to_string(hold.tilt),
                               [&] { return cameras_.camera(camera).move(hold.pan, hold.tilt, 0); });
            case Action::Control::Zoom:
                return request(camera, "zoom " + std::to_string(hold.value),
                               [&] { return cameras_.camera(camera).move(0, 0, hold.value); });
            case Action::Control::Focus:
                return request(camera, "focus " + std::to_string(hold.value), [&] {
                    return cameras_.camera(camera).execute(ZELVODLL_CMD_FOCUS, hold.value);
                });
            case Action::Control::Iris:
                return request(camera, "iris " + std::to_string(hold.value), [&] {
                    return cameras_.camera(camera).execute(ZELVODLL_CMD_IRIS, hold.value);
                });
        }
        return 0;
    }

    // Ends a held control with its stop; with cameraMutex_ held.
    void endHold(std::size_t camera, const std::string& why) {
        Hold& hold = holds_[camera];
        if (!hold.active) {
            return;
        }
        hold.active = false;
        hold.tripped = why != "released";
        const std::string cause = std::string("stop ") + controlName(hold.control) + ": " + why;
        switch (hold.control) {
            case Action::Control::Pad:
            case Action::Control::Zoom:
                request(camera, cause, [&] { return cameras_.camera(camera).move(0, 0, 0); });
                break;
            case Action::Control::Focus:
                request(camera, cause,
                        [&] { return cameras_.camera(camera).execute(ZELVODLL_CMD_FOCUS, 0); });
                break;
            case Action::Control::Iris:
                request(camera, cause, [&] { return cameras_.camera(camera).execute(ZELVODLL_CMD_IRIS, 0); });
                break;
        }
        if (why != "released") {
            hub_.publish(stamped({{"type", "stopped"}, {"camera", camera}, {"reason", why}}));
        }
        publishState(camera);
    }

    void endAllHolds(const std::string& why) {
        for (std::size_t camera = 0; camera < holds_.size(); ++camera) {
            endHold(camera, why);
        }
    }

    // Carries out a checked action; with cameraMutex_ held.
    std::int32_t carryOut(const Action& action) {
        const std::size_t camera = action.camera;
        Hold& hold = holds_[camera];
        std::int32_t result = 0;
        switch (action.kind) {
            case Action::Kind::Hold: {
                Hold wanted{true, false, action.control, action.pan, action.tilt, action.value, Clock::now()};
                const bool same = hold.control == wanted.control && hold.pan == wanted.pan &&
                                  hold.tilt == wanted.tilt && hold.value == wanted.value;
                if (same && hold.tripped) {
                    break;
                }
                // A repeat of the same hold only keeps it alive.
                if (!same || !hold.active) {
                    result = sendHold(camera, wanted);
                }
                hold = wanted;
                break;
            }
            case Action::Kind::Release:
                endHold(camera, "released");
                hold.tripped = false;
                break;
            case Action::Kind::Preset: {
                const std::string verb = action.store ? "preset set " : "preset goto ";
                result = request(camera, verb + std::to_string(action.number), [&] {
                    return cameras_.camera(camera).execute(
                        action.store ? ZELVODLL_CMD_SET_PRESET : ZELVODLL_CMD_GOTO_PRESET, action.number);
                });
                // Going to a preset ends continuous motion: no stop is owed.
                if (!action.store && result == 0) {
                    hold.active = false;
                }
                break;
            }
            case Action::Kind::Button: {
                const char* value = action.press ? "press" : "release";
                request(camera, action.id + " " + value, [&] {
                    cameras_.camera(camera).event(action.id, value);
                    return 0;
                });
                break;
            }
            case Action::Kind::Parameter: {
                // The hold ends here, so that its repeats do not start the
                // camera again at a new address.
                endHold(camera, "parameter changes");
                const std::string value = std::to_string(action.value);
                request(camera, action.id + " " + value, [&] {
                    cameras_.camera(camera).event(action.id, value);
                    return 0;
                });
                break;
            }
            case Action::Kind::StopAll:
                endAllHolds("stop all");
                cause_ = "stop all";
                cameras_.stopAll();
                cause_.clear();
                for (std::size_t each = 0; each < holds_.size(); ++each) {
                    publishState(each);
                }
                return 0;
        }
        publishState(camera);
        return result;
    }

    void handleAction(const httplib::Request& req, httplib::Response& res) {
        const std::string type = req.get_header_value("Content-Type");
        if (type.rfind("application/json", 0) != 0) {
            answer(res, 415, errorBody("actions are posted as application/json"));
            return;
        }
        const ParsedAction parsed = parseAction(req.body, limits_);
        if (!parsed.action) {
            answer(res, 400, errorBody(parsed.error));
            return;
        }
        json reply{{"frames", json::array()}, {"parameters", json::object()}};
        std::int32_t result = 0;
        {
            std::lock_guard<std::mutex> lock(cameraMutex_);
            reply_ = &reply;
            result = carryOut(*parsed.action);
            reply_ = nullptr;
        }
        reply["ok"] = result == 0;
        reply["result"] = result;
        if (result != 0) {
            reply["meaning"] = tools::driverResultMeaning(result);
        }
        answer(res, 200, reply);
    }

    json pageConfig() const {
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
        json supports = json::object();
        for (const auto& [name, value] : caps.supports) {
            supports[name] = value;
        }
        json cameras = json::array();
        for (std::size_t camera = 0; camera < cameras_.count(); ++camera) {
            cameras.push_back(
                {{"label", cameras_.label(camera)}, {"simulated", cameras_.simulated(camera) != nullptr}});
        }
        json config{{"model", setup_.model},
                    {"presetRange", caps.presetRange},
                    {"supports", supports},
                    {"controls", {{"ptz", limits_.ptz}, {"focus", limits_.focus}, {"iris", limits_.iris}}},
                    {"buttons", buttons},
                    {"parameters", parameters},
                    {"line", caps.lineType + " " + caps.lineSettings},
                    {"cameras", cameras},
                    {"panFull", kPanFull},
                    {"tiltFull", kTiltFull},
                    {"repeatMs", kRepeatMs},
                    {"holdTimeoutMs", kHoldTimeout.count()}};
        if (caps.presetBounds) {
            config["presetMin"] = caps.presetBounds->first;
            config["presetMax"] = caps.presetBounds->second;
        }
        return config;
    }

    // Host, Origin and token, then the method; true when the request may go
    // on to its handler.
    bool admit(const httplib::Request& req, httplib::Response& res) {
        // Two of either leave open which one counts.
        for (const char* name : {"Host", "Origin"}) {
            if (req.get_header_value_count(name) > 1) {
                answer(res, 400, errorBody(std::string("more than one ") + name + " header"));
                return false;
            }
        }
        const std::string host = req.get_header_value("Host");
        const bool hostOk =
            anyAddress_ ? addressLiteralWithPort(host, std::to_string(boundPort_)) : host == hostPort_;
        if (!hostOk) {
            answer(res, 403, errorBody("Host '" + host + "' is not this panel's address"));
            return false;
        }
        if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + host) {
            answer(res, 403, errorBody("requests from another site are refused"));
            return false;
        }
        std::string token = req.has_param("token") ? req.get_param_value("token") : std::string();
        if (token.empty()) {
            token = cookieValue(req.get_header_value("Cookie"), cookieName_);
        }
        if (token.empty()) {
            answer(res, 401, errorBody("the panel's token is missing: open the URL that zelvo-host printed"));
            return false;
        }
        if (!sameSecret(token, token_)) {
            answer(res, 403, errorBody("wrong token"));
            return false;
        }
        struct Route {
            const char* path;
            const char* method;
        };
        static constexpr Route kRoutes[] = {{"/", "GET"},           {"/panel.css", "GET"},
                                            {"/panel.js", "GET"},   {"/api/page", "GET"},
                                            {"/api/events", "GET"}, {"/api/action", "POST"}};
        for (const Route& route : kRoutes) {
            if (req.path != route.path) {
                continue;
            }
            const std::string method = req.method == "HEAD" ? "GET" : req.method;
            if (method != route.method) {
                res.set_header("Allow", route.method);
                answer(res, 405, errorBody(std::string(req.path) + " takes " + route.method + " only"));
                return false;
            }
            return true;
        }
        answer(res, 404, errorBody("nothing is served at " + req.path));
        return false;
    }

    void serveEvents(httplib::Response& res) {
        auto stream = hub_.open();
        if (!stream) {
            answer(res, 503, errorBody("too many pages are open"));
            return;
        }
        {
            std::lock_guard<std::mutex> lock(cameraMutex_);
            for (std::size_t camera = 0; camera < cameras_.count(); ++camera) {
                if (const camsim::CameraModel* model = cameras_.simulated(camera)) {
                    stream->pending.push_back(
                        stamped({{"type", "state"}, {"camera", camera}, {"state", stateJson(*model)}})
                            .dump());
                }
            }
        }
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, stream](std::size_t, httplib::DataSink& sink) {
                std::vector<std::string> events;
                if (!hub_.take(stream, events)) {
                    return false;
                }
                std::string text;
                for (const std::string& event : events) {
                    text += "data: " + event + "\n\n";
                }
                // A comment when idle, so that a page gone away shows soon.
                if (text.empty()) {
                    text = ":\n\n";
                }
                return sink.write(text.data(), text.size());
            },
            [this, stream](bool) {
                hub_.close(stream);
                std::lock_guard<std::mutex> lock(cameraMutex_);
                endAllHolds("the page's event stream closed");
            });
    }

    void routes() {
        server_.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
        server_.set_payload_max_length(kActionBodyLimit);
        server_.set_keep_alive_timeout(2);
        server_.set_read_timeout(5);
        server_.set_write_timeout(2);
        server_.set_default_headers({
            {"Cache-Control", "no-store"},
            {"X-Content-Type-Options", "nosniff"},
            {"X-Frame-Options", "DENY"},
            {"Referrer-Policy", "no-referrer"},
            {"Content-Security-Policy",
             "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
             "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
        });
        server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            return admit(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                   : httplib::Server::HandlerResponse::Handled;
        });
        server_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
            if (res.body.empty()) {
                const std::string why =
                    res.status == 413
                        ? "the body is longer than " + std::to_string(kActionBodyLimit) + " bytes"
                    : res.status == 400 ? "malformed request"
                                        : "refused with status " + std::to_string(res.status);
                answer(res, res.status, errorBody(why));
            }
        });
        server_.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
            if (req.has_param("token")) {
                res.set_header("Set-Cookie",
                               cookieName_ + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
            }
            res.set_content(kPanelHtml, "text/html; charset=utf-8");
        });
        server_.Get("/panel.css", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kPanelCss, "text/css; charset=utf-8");
        });
        server_.Get("/panel.js", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kPanelJs, "text/javascript; charset=utf-8");
        });
        server_.Get("/api/page", [this](const httplib::Request&, httplib::Response& res) {
            answer(res, 200, pageConfig());
        });
        server_.Get("/api/events",
                    [this](const httplib::Request&, httplib::Response& res) { serveEvents(res); });
        server_.Post("/api/action",
                     [this](const httplib::Request& req, httplib::Response& res) { handleAction(req, res); });
    }

    void watchdog(const std::atomic<bool>& ending) {
        while (!ending) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::lock_guard<std::mutex> lock(cameraMutex_);
            const Clock::time_point now = Clock::now();
            for (std::size_t camera = 0; camera < holds_.size(); ++camera) {
                if (holds_[camera].active && now - holds_[camera].last > kHoldTimeout) {
                    endHold(camera, "no repeat within " + std::to_string(kHoldTimeout.count()) + " ms");
                }
            }
        }
    }

    const PanelSetup& setup_;
    PanelCameras& cameras_;
    ActionLimits limits_;
    httplib::Server server_;
    EventHub hub_;
    std::string token_ = randomToken();
    std::string hostPort_;
    std::string cookieName_;
    int boundPort_ = 0;
    bool anyAddress_ = false;

    // One call at a time into the driver; holds_, reply_ and cause_ with it.
    std::mutex cameraMutex_;
    std::vector<Hold> holds_;
    json* reply_ = nullptr;
    std::string cause_;
    Clock::time_point start_;
};

int PanelServer::run(const std::atomic<bool>& stop) {
    routes();
    const ServeAddress& address = setup_.address;
    int port = address.port;
    if (port == 0) {
        port = server_.bind_to_any_port(address.host);
    } else if (!server_.bind_to_port(address.host, port)) {
        port = -1;
    }
    if (port <= 0) {
        std::fprintf(setup_.err, "zelvo-host: cannot serve the panel on %s port %d\n", address.host.c_str(),
                     address.port);
        return tools::kExitUsage;
    }
    boundPort_ = port;
    anyAddress_ = isAnyAddress(address.host);
    const bool v6 = address.host.find(':') != std::string::npos;
    const std::string shownHost = v6 ? "[" + address.host + "]" : address.host;
    hostPort_ = shownHost + ":" + std::to_string(port);
    cookieName_ = "zelvo_panel_" + std::to_string(port);
    if (!isLoopback(address.host)) {
        std::fprintf(
            setup_.err,
            "zelvo-host: warning: the panel listens on %s, not only on this machine: anyone who can reach "
            "it and has the URL can move the cameras\n",
            hostPort_.c_str());
    }
    // Bound to every address, the URL names this machine's loopback one.
    const std::string urlHost = anyAddress_ ? "127.0.0.1:" + std::to_string(port) : hostPort_;
    std::fprintf(setup_.out, "panel: http://%s/?token=%s\n", urlHost.c_str(), token_.c_str());
    std::fflush(setup_.out);
    std::fprintf(setup_.err, "zelvo-host: serving the control panel; Ctrl-C ends\n");
    std::fflush(setup_.err);

    std::thread listener([this] { server_.listen_after_bind(); });
    std::atomic<bool> ending{false};
    std::thread guard([this, &ending] { watchdog(ending); });
    // The line is watched for a hang-up only briefly at a time, for the
    // actions wait for the same lock.
    bool lineFailed = false;
    while (!stop && !lineFailed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard<std::mutex> lock(cameraMutex_);
        lineFailed = !cameras_.watchLine(1, stop);
    }
    ending = true;
    hub_.end();
    server_.stop();
    listener.join();
    guard.join();
    std::lock_guard<std::mutex> lock(cameraMutex_);
    endAllHolds("the panel ends");
    cameras_.stopAll();
    return cameras_.lineFailed() ? tools::kExitLineFailed : tools::kExitDone;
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
        address.host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
        address.host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (address.host.empty() || address.host.find_first_not_of(".0123456789") != std::string::npos) {
            error = "the panel's address must be an IP address such as 127.0.0.1, not '" + address.host + "'";
            return std::nullopt;
        }
    }
    const auto number = tools::parseInt32(port);
    if (!number || *number < 0 || *number > 65535) {
        error = "the panel's port must be 0 to 65535, not '" + port + "'";
        return std::nullopt;
    }
    address.port = *number;
    return address;
}

int servePanel(const PanelSetup& setup, PanelCameras& cameras, const std::atomic<bool>& stop) {
    PanelServer server(setup, cameras);
    return server.run(stop);
}

}  // namespace zelvo::panel
