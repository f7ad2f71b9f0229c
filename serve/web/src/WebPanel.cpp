#include "kalo_web/WebPanel.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "AccessGuard.h"
#include "Assets.h"
#include "BusConsole.h"
#include "BusGateway.h"
#include "ChipPanels.h"
#include "EventHub.h"
#include "Token.h"
#include "TraceLog.h"
#include "kalo_http/HttpServer.h"

namespace kalo::web {

namespace {

constexpr std::size_t kTraceKept = 2000;
constexpr std::size_t kTraceBytes = 4 << 20;
// What a page that opens gets of the trace: the newest entries, bounded in count and bytes.
constexpr std::size_t kTraceOnOpen = 200;
constexpr std::size_t kTraceOnOpenBytes = 256 << 10;
constexpr std::size_t kChartJsLimit = 4 << 20;
// Each event stream has a thread of its own; the workers answer the requests.
constexpr std::size_t kEventStreams = 24;
constexpr std::size_t kWorkers = 8;
constexpr auto kKeepAliveEvery = std::chrono::seconds(10);
constexpr auto kReopenEvery = std::chrono::milliseconds(1000);

// The routes that change something: POST, with the token in the header.
const std::vector<std::string> kWriteRoutes{"/api/scan",    "/api/chip", "/api/read",  "/api/panel",
                                            "/api/console", "/api/sim",  "/api/reopen"};

bool isWriteRoute(const std::string& path) {
    return std::find(kWriteRoutes.begin(), kWriteRoutes.end(), path) != kWriteRoutes.end();
}

void replyJson(http::Response& response, int status, const json& body) {
    response.set(status, body.dump(), "application/json");
}

void replyText(http::Response& response, int status, const std::string& text) {
    response.set(status, text, "text/plain; charset=utf-8");
}

// A name of a static asset: lower-case letters, digits, '.' and '-'.
bool isAssetName(const std::string& name) {
    return !name.empty() &&
           name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") == std::string::npos;
}

std::string readSmallFile(const std::string& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size() <= limit ? text : std::string();
}

}  // namespace

struct WebPanel::Impl {
    Impl(kalo::Bridge& b, WebPanelOptions o)
        : bridge(b),
          options(std::move(o)),
          token(options.token.empty() ? randomToken() : options.token),
          hub(kEventStreams),
          gateway(
              bridge, [this](const json& status) { hub.publish("bridge", status.dump()); },
              options.reopen),
          trace(kTraceKept, kTraceBytes,
                [this](const json& entry) { hub.publish("trace", entry.dump()); }),
          ownPoller(options.poller ? nullptr : std::make_unique<kalo::poll::ChipPoller>(bridge)),
          poller(options.poller ? *options.poller : *ownPoller),
          panels(
              gateway, poller, [this](const json& reading) { hub.publish("chip", reading.dump()); },
              options.pollInterval, options.bench) {}

    kalo::Bridge& bridge;
    WebPanelOptions options;
    std::string token;
    EventHub hub;
    BusGateway gateway;
    TraceLog trace;
    // The chips' poll loops: the program's, shared with its other front ends, or the panel's own.
    std::unique_ptr<kalo::poll::ChipPoller> ownPoller;
    kalo::poll::ChipPoller& poller;
    ChipPanels panels;
    std::unique_ptr<AccessGuard> guard;
    std::string chartJs;
    std::unique_ptr<http::Server> server;
    std::atomic<bool> ready{false};  // the guard and the assets are in place
    std::jthread supervisor;
    int port = 0;
    bool started = false;
    bool stopped = false;

    std::mutex scanMutex;
    json scanResult = json::object();

    json scan();
    json state();
    void serve(const http::Request& request, http::Response& response);
    void get(const http::Request& request, http::Response& response);
    void post(const http::Request& request, http::Response& response);
    void handle(const http::Request& request, http::Response& response,
                const std::function<json(const json&)>& body);
};

json WebPanel::Impl::scan() {
    json result = {{"time", std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count()}};
    try {
        std::vector<std::uint8_t> answering;
        gateway.run([&](kalo::Bridge& b) { answering = b.scan(0x08, 0x77); });
        json labels = json::object();
        // The chips that answer at several addresses of their own (a memory whose address pins
        // are not connected): the page lists such a run on one line.
        json filling = json::array();
        for (std::uint8_t a : answering) {
            json names = json::array();
            for (const auto* type : chipsAt(a)) {
                names.push_back(labelOf(*type));
                if (type->addressesFilled > 1 &&
                    std::find(filling.begin(), filling.end(), labelOf(*type)) == filling.end())
                    filling.push_back(labelOf(*type));
            }
            labels[std::to_string(a)] = names;
        }
        result["addresses"] = answering;
        result["labels"] = labels;
        result["filling"] = filling;
        panels.follow(answering);
    } catch (const BusFailure& failure) {
        result["error"] = failure.details;
    }
    {
        std::lock_guard lock(scanMutex);
        // A scan that failed keeps the last map on show, marked as old, beside its error.
        if (result.contains("error") && scanResult.contains("addresses")) {
            result["addresses"] = scanResult["addresses"];
            result["labels"] = scanResult["labels"];
            if (scanResult.contains("filling")) result["filling"] = scanResult["filling"];
            result["stale"] = true;
        }
        scanResult = result;
    }
    hub.publish("scan", result.dump());
    hub.publish("panels", panels.describe().dump());
    return result;
}

json WebPanel::Impl::state() {
    json scanned;
    {
        std::lock_guard lock(scanMutex);
        scanned = scanResult;
    }
    return {{"bridge", gateway.status()},
            {"scan", scanned},
            {"panels", panels.describe()},
            {"trace", trace.recent(kTraceOnOpen, kTraceOnOpenBytes)},
            {"simulator", static_cast<bool>(options.simulator)},
            {"chartJs", !chartJs.empty()}};
}

// A POST route: the JSON body in, the answer out; the failures as the page shows them.
void WebPanel::Impl::handle(const http::Request& request, http::Response& response,
                            const std::function<json(const json&)>& body) {
    json in = json::object();
    if (!request.body.empty()) {
        in = json::parse(request.body, nullptr, false);
        if (in.is_discarded() || !in.is_object())
            return replyJson(response, 400,
                             {{"error", {{"text", "the request body is not a JSON object"}}}});
    }
    try {
        replyJson(response, 200, body(in));
    } catch (const BusFailure& failure) {
        replyJson(response, failure.details.value("unavailable", false) ? 503 : 502,
                  {{"error", failure.details}});
    } catch (const json::exception& e) {
        replyJson(response, 400, {{"error", {{"text", std::string("bad request: ") + e.what()}}}});
    } catch (const std::out_of_range& e) {
        replyJson(response, 404, {{"error", {{"text", e.what()}}}});
    } catch (const std::exception& e) {
        replyJson(response, 400, {{"error", {{"text", e.what()}}}});
    }
}

std::uint8_t addressOf(const json& request) {
    if (!request.contains("address") || !request["address"].is_number_integer() ||
        request["address"].get<int>() < 0x03 || request["address"].get<int>() > 0x77)
        throw std::invalid_argument("'address' must be a 7-bit address 0x03..0x77");
    return static_cast<std::uint8_t>(request["address"].get<int>());
}

void WebPanel::Impl::serve(const http::Request& request, http::Response& response) {
    if (!ready.load(std::memory_order_acquire))
        return replyText(response, 503, "the panel is starting\n");
    AccessDecision decision = guard->check(request, isWriteRoute(request.path));
    if (!decision.allowed) return replyText(response, decision.status, decision.reason + "\n");
    if (decision.setCookie) {
        response.setHeader("Set-Cookie", guard->cookieHeader());
        // The token leaves the address bar, and so the history, once the cookie holds it.
        if (request.path == "/") {
            response.status = 303;
            // A picture from the command line (?snapshot) keeps its mode past the redirect.
            response.setHeader("Location", request.param("snapshot") ? "/?snapshot" : "/");
            return;
        }
    }
    if (request.method == "POST") return post(request, response);
    get(request, response);
}

void WebPanel::Impl::get(const http::Request& request, http::Response& response) {
    const std::string& path = request.path;
    if (path == "/") {
        const Asset* page = findAsset("index.html");
        std::string html(page->body);
        // The page's script sends the token in a header with every change; it cannot read the
        // HttpOnly cookie, so the page, which only a holder of the token gets, carries it.
        const std::string mark = "{{TOKEN}}";
        if (auto at = html.find(mark); at != std::string::npos)
            html.replace(at, mark.size(), token);
        return response.set(200, html, std::string(page->contentType));
    }
    if (path == "/favicon.ico") {  // asked for by browsers that did not read the page's link
        const Asset* icon = findAsset("favicon.svg");
        return response.set(200, std::string(icon->body), std::string(icon->contentType));
    }
    if (path.rfind("/static/", 0) == 0 && isAssetName(path.substr(8))) {
        const std::string name = path.substr(8);
        if (name == "chart.js") {
            if (chartJs.empty()) return replyText(response, 404, "no chart.js here\n");
            return response.set(200, chartJs, "text/javascript; charset=utf-8");
        }
        const Asset* asset = findAsset(name);
        if (asset == nullptr || name == "index.html")
            return replyText(response, 404, "no such file\n");
        return response.set(200, std::string(asset->body), std::string(asset->contentType));
    }
    if (path == "/api/state") return replyJson(response, 200, state());
    if (path == "/api/trace.jsonl") {
        response.setHeader("Content-Disposition", "attachment; filename=\"kalo-trace.jsonl\"");
        return response.set(200, trace.jsonLines(), "application/x-ndjson");
    }
    if (path == "/api/events") {
        auto subscription = hub.subscribe();
        if (!subscription) return replyText(response, 503, "too many open pages\n");
        response.setHeader("X-Accel-Buffering", "no");
        response.contentType = "text/event-stream";
        response.stream = [subscription]() -> std::optional<std::string> {
            auto text = subscription->next(
                std::chrono::duration_cast<std::chrono::milliseconds>(kKeepAliveEvery));
            if (text && text->empty()) *text = ": keep-alive\n\n";
            return text;
        };
        return;
    }
    replyText(response, 404, "nothing here\n");
}

void WebPanel::Impl::post(const http::Request& q, http::Response& r) {
    const std::string& path = q.path;
    if (path == "/api/scan") return handle(q, r, [this](const json&) { return scan(); });
    if (path == "/api/chip")
        return handle(q, r, [this](const json& in) { return panels.change(addressOf(in), in); });
    if (path == "/api/read")
        return handle(q, r, [this](const json& in) { return panels.readNow(addressOf(in)); });
    if (path == "/api/panel")
        return handle(q, r, [this](const json& in) {
            panels.configure(addressOf(in), in);
            json list = panels.describe();
            hub.publish("panels", list.dump());
            return json{{"panels", list}};
        });
    if (path == "/api/console")
        return handle(q, r, [this](const json& in) {
            json out;
            gateway.run([&](kalo::Bridge& b) { out = runConsole(b, in); });
            return out;
        });
    if (path == "/api/sim")
        return handle(q, r, [this](const json& in) {
            if (!options.simulator) throw std::out_of_range("this bridge is not simulated");
            return options.simulator(in);
        });
    if (path == "/api/reopen")
        return handle(q, r, [this](const json&) {
            if (gateway.reopen()) {
                panels.wakeAll();
                scan();
            }
            return gateway.status();
        });
    replyText(r, 404, "nothing here\n");
}

WebPanel::WebPanel(kalo::Bridge& bridge, WebPanelOptions options)
    : impl_(std::make_unique<Impl>(bridge, std::move(options))) {}

WebPanel::~WebPanel() {
    stop();
}

void WebPanel::start() {
    Impl& p = *impl_;
    if (p.started) throw std::runtime_error("the web panel was started already");
    if (!isLoopbackHost(p.options.host) && !p.options.allowRemote)
        throw std::runtime_error("listening on " + p.options.host +
                                 " opens the bus to other machines; that needs allowRemote");
    if (p.options.port < 0 || p.options.port > 65535)
        throw std::runtime_error("port " + std::to_string(p.options.port) + " is not 0..65535");
    http::ServerOptions serverOptions;
    serverOptions.host = p.options.host;
    serverOptions.port = p.options.port;
    serverOptions.workers = kWorkers;
    serverOptions.maxStreams = kEventStreams;
    serverOptions.maxBodyBytes = 1 << 20;
    serverOptions.headers = {
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Content-Security-Policy",
         "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; form-action 'self'"},
    };
    p.server = std::make_unique<http::Server>(serverOptions);
    // The guard needs the port, known once bound; no request is read before start() returns.
    p.server->mount(
        "/", [this](const http::Request& q, http::Response& r) { impl_->serve(q, r); },
        [this](const http::Request& q) {
            return impl_->ready.load(std::memory_order_acquire) && impl_->guard->showsToken(q);
        });
    p.server->start();
    p.port = p.server->port();
    p.guard = std::make_unique<AccessGuard>(p.token, p.options.host, p.port, p.options.reachedAt);
    p.chartJs = readSmallFile(p.options.chartJsFile, kChartJsLimit);
    // The transfer observer runs with the bridge's lock held: the trace copies a few bytes of each
    // message and builds its entry on a thread of its own.
    kalo::TransferObserver observer = [this](const kalo::TransferRecord& r) {
        impl_->trace.record(r);
    };
    if (p.options.transferObserverSlot)
        p.options.transferObserverSlot(std::move(observer));
    else
        p.bridge.setTransferObserver(std::move(observer));
    if (p.ownPoller) p.ownPoller->start();
    p.ready.store(true, std::memory_order_release);
    p.started = true;
    p.supervisor = std::jthread([this](std::stop_token stop) {
        Impl& s = *impl_;
        s.scan();
        std::mutex m;
        std::condition_variable_any idle;
        while (!stop.stop_requested()) {
            std::unique_lock lock(m);
            idle.wait_for(lock, stop, kReopenEvery, [] { return false; });
            if (stop.stop_requested()) break;
            // An unplugged bridge: open it again until it is back, then look at the bus anew.
            if (!s.gateway.connected() && s.gateway.reopen()) {
                s.panels.wakeAll();
                s.scan();
            }
        }
    });
}

void WebPanel::stop() {
    Impl& p = *impl_;
    if (!p.started || p.stopped) return;
    p.stopped = true;
    if (p.supervisor.joinable()) {
        p.supervisor.request_stop();
        p.supervisor.join();
    }
    p.panels.stopAll();
    if (p.ownPoller) p.ownPoller->stop();
    p.hub.close();
    p.server->stop();
    if (p.options.transferObserverSlot)
        p.options.transferObserverSlot({});
    else
        p.bridge.setTransferObserver({});
}

int WebPanel::port() const {
    return impl_->port;
}

std::string WebPanel::url() const {
    if (!impl_->options.reachedAt.empty())
        return "http://" + impl_->options.reachedAt.front() + "/?token=" + impl_->token;
    std::string host = impl_->options.host;
    if (host == "0.0.0.0" || host == "::") host = "127.0.0.1";
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

const std::string& WebPanel::token() const {
    return impl_->token;
}

}  // namespace kalo::web
