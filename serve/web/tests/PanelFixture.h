#pragma once

// A web panel on the simulated bridge in this process, and a client for it.

#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "kalo/Bridge.h"
#include "kalo_sim/kalo_sim.h"
#include "kalo_web/WebPanel.h"

namespace kalo::web::testing {

using nlohmann::json;

class PanelFixture {
  public:
    PanelFixture()
        : sim_(kalo::sim::SimulatedBridge::Builder().withDefaultChips().timeScale(0.05).build()) {
        // The bridge opens a link that follows the simulation across a reconnect, as
        // /dev/serial/by-id follows a replugged adapter.
        char pattern[] = "/tmp/kalo-web-test-XXXXXX";
        directory_ = ::mkdtemp(pattern);
        link_ = directory_ + "/bridge";
        pointLink();
        bridge_ = std::make_unique<kalo::Bridge>(link_);
        WebPanelOptions options;
        options.pollInterval = std::chrono::milliseconds(100);
        for (const auto& placed : kalo::sim::defaultBench())
            options.bench.push_back({std::string(placed.type), placed.address});
        panel_ = std::make_unique<WebPanel>(*bridge_, options);
        panel_->start();
        client_ = std::make_unique<httplib::Client>("127.0.0.1", panel_->port());
        client_->set_read_timeout(30, 0);
    }
    ~PanelFixture() {
        panel_->stop();
        panel_.reset();
        bridge_.reset();
        ::unlink(link_.c_str());
        ::rmdir(directory_.c_str());
    }

    void pointLink() {
        std::string fresh = link_ + ".new";
        ::unlink(fresh.c_str());
        if (::symlink(sim_->devicePath().c_str(), fresh.c_str()) != 0 ||
            ::rename(fresh.c_str(), link_.c_str()) != 0)
            throw std::runtime_error("cannot link to the simulated bridge");
    }
    /// Unplugs the simulated bridge: the line hangs up and its device node goes. The old
    /// terminal's number is freed and may soon be another program's, so a link left pointing at
    /// it would let the panel's reopen take that program's terminal.
    void unplug() {
        ::unlink(link_.c_str());
        sim_->hangUp();
    }
    /// Plugs the simulated bridge in again after a hang-up.
    void reconnect() {
        sim_->reconnect();
        pointLink();
    }

    kalo::sim::SimulatedBridge& sim() { return *sim_; }
    kalo::Bridge& bridge() { return *bridge_; }
    WebPanel& panel() { return *panel_; }
    httplib::Client& client() { return *client_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(panel_->port()); }
    httplib::Headers withToken(httplib::Headers headers = {}) const {
        headers.emplace("X-Kalo-Token", panel_->token());
        return headers;
    }

    /// A POST with the token; the answer's JSON (null when it is no JSON).
    json post(const std::string& path, const json& body, int* status = nullptr) {
        auto r = client_->Post(path.c_str(), withToken(), body.dump(), "application/json");
        if (status != nullptr) *status = r ? r->status : -1;
        if (!r) return nullptr;
        return json::parse(r->body, nullptr, false);
    }
    json state() {
        auto r = client_->Get("/api/state", withToken());
        return r && r->status == 200 ? json::parse(r->body) : json();
    }

    /// Waits (generously: a loaded machine is slow) until `done` holds.
    template <class Condition>
    static bool eventually(Condition done, std::chrono::seconds limit = std::chrono::seconds(30)) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    }

  private:
    std::string directory_;
    std::string link_;
    std::unique_ptr<kalo::sim::SimulatedBridge> sim_;
    std::unique_ptr<kalo::Bridge> bridge_;
    std::unique_ptr<WebPanel> panel_;
    std::unique_ptr<httplib::Client> client_;
};

}  // namespace kalo::web::testing
