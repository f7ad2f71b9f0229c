// `kalo serve` as its users meet it: a bridge that is unplugged and plugged in again comes back
// for every service (the socket's clients, the metrics), whichever of them runs, and the log says
// when it went and when it came back.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "RunTool.h"
#include "kalo/Bridge.h"
#include "kalo_sim/kalo_sim.h"

namespace kalo::tool::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// One GET on loopback; the whole answer, or "" when nothing answered.
std::string httpGet(int port, const std::string& path) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request =
            "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

// A simulated bridge on a pseudo-terminal behind a link that follows it across a replug, as
// /dev/serial/by-id follows an adapter.
class ReplugBench {
  public:
    ReplugBench()
        : sim_(sim::SimulatedBridge::Builder().withDefaultChips().timeScale(0.05).build()) {
        char pattern[] = "/tmp/kalo-serve-test-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        link_ = folder_ + "/bridge";
        pointLink();
    }
    ~ReplugBench() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    const std::string& link() const { return link_; }
    std::string socket() const { return folder_ + "/bus.sock"; }
    // The line hangs up and its terminal goes, as an unplugged adapter's.
    void unplug() {
        ::unlink(link_.c_str());
        sim_->hangUp();
    }
    void plugIn() {
        sim_->reconnect();
        pointLink();
    }

  private:
    void pointLink() {
        const std::string fresh = link_ + ".new";
        ::unlink(fresh.c_str());
        if (::symlink(sim_->devicePath().c_str(), fresh.c_str()) != 0 ||
            ::rename(fresh.c_str(), link_.c_str()) != 0)
            throw std::runtime_error("cannot link to the simulated bridge");
    }

    std::unique_ptr<sim::SimulatedBridge> sim_;
    std::string folder_, link_;
};

// Asks `works` every 100 ms until it says yes or `limit` has passed.
bool within(std::chrono::seconds limit, const std::function<bool()>& works) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        if (works()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The port of "metrics at http://127.0.0.1:PORT/metrics" in what kalo serve printed.
int metricsPort(const std::string& out) {
    const std::string mark = "metrics at http://127.0.0.1:";
    auto at = out.find(mark);
    return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + mark.size());
}

TEST(KaloServe, EveryServiceHasTheBridgeBackAfterAReplug) {
    struct Case {
        const char* name;
        std::vector<std::string> serviceArgs;
        // True while the service sees the bridge working; given the socket and what kalo serve
        // printed so far.
        std::function<bool(const std::string& socket, const RunResult& sofar)> works;
        // Nobody asks during the outage: the first request after the replug must work.
        bool idle = false;
    };
    // A program's transaction through the socket: the DS1631's configuration.
    auto socketWorks = [](const std::string& socket, const RunResult&) {
        try {
            kalo::Bridge served(socket);
            std::uint8_t command = 0xAC, configuration = 0;
            std::array messages{kalo::I2cMessage::write(0x48, {&command, 1}),
                                kalo::I2cMessage::read(0x48, {&configuration, 1})};
            served.transfer(messages);
            return true;
        } catch (const kalo::Error&) {
            return false;
        }
    };
    const Case cases[] = {
        {"the socket alone", {"--socket", "SOCKET"}, socketWorks},
        {"the socket alone, idle through the outage", {"--socket", "SOCKET"}, socketWorks, true},
        {"the metrics alone",
         {"--metrics", "127.0.0.1:0", "--chip", "ds1631@0x48", "--poll-interval", "0.1"},
         [](const std::string&, const RunResult& sofar) {
             const int port = metricsPort(sofar.out);
             if (port == 0) return false;
             const std::string page = httpGet(port, "/metrics");
             const auto at = page.find("\nkalo_bridge_up{");
             return at != std::string::npos && page.compare(page.find('}', at) + 1, 3, " 1\n") == 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReplugBench bench;
        std::vector<std::string> args{"--port", bench.link(), "serve"};
        for (const auto& a : c.serviceArgs) args.push_back(a == "SOCKET" ? bench.socket() : a);

        std::atomic<bool> done{false};
        std::atomic<int> step{0};  // 1: working at first, 2: failing once unplugged, 3: back
        std::mutex seenMutex;
        RunResult seen;
        std::thread user([&] {
            auto sofar = [&] {
                std::lock_guard lock(seenMutex);
                return seen;
            };
            auto works = [&] { return c.works(bench.socket(), sofar()); };
            if (within(std::chrono::seconds(20), works)) step = 1;
            if (step == 1 && c.idle) {
                // Unplugged and plugged in again with no request between, each for longer than
                // the keeper's look at the device a second; then one request, which must work.
                bench.unplug();
                std::this_thread::sleep_for(std::chrono::milliseconds(2500));
                step = 2;
                bench.plugIn();
                std::this_thread::sleep_for(std::chrono::milliseconds(2500));
                if (within(std::chrono::seconds(20),
                           [&] {
                               std::lock_guard lock(seenMutex);
                               return contains(seen.err, "answers again");
                           }) &&
                    works())
                    step = 3;
            }
            if (step == 1 && !c.idle) {
                bench.unplug();
                if (within(std::chrono::seconds(20), [&] { return !works(); })) step = 2;
            }
            if (step == 2) {
                // Plugged in again a while after the loss, as a person would.
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                bench.plugIn();
                if (within(std::chrono::seconds(20), works)) step = 3;
            }
            done = true;
        });
        RunOptions options;
        options.limit = std::chrono::seconds(120);
        options.interruptWhen = [&](pid_t, const RunResult& r) {
            {
                std::lock_guard lock(seenMutex);
                seen = r;
            }
            return done.load();
        };
        const RunResult r = runKalo(args, options);
        user.join();
        EXPECT_EQ(step.load(), 3) << r.err;
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // One line for the loss and one for the return.
        EXPECT_TRUE(contains(r.err, "kalo serve: lost " + bench.link() + " (")) << r.err;
        EXPECT_TRUE(contains(r.err, "kalo serve: " + bench.link() + " answers again")) << r.err;
    }
}

// Two thermometers at one address behind two channels of a TCA9548A: kalo serve polls each on
// its own channel, and the metrics tell them apart by the mux and the channel.
TEST(KaloServe, ChipsBehindMuxChannelsAreLabelledWithTheirChannel) {
    auto left = std::make_shared<sim::Ds1631Model>(), right = std::make_shared<sim::Ds1631Model>();
    left->setTemperature(20);
    right->setTemperature(30);
    auto bench = sim::SimulatedBridge::Builder()
                     .withChip("tca9548a", 0x70)
                     .withChip(left, sim::ChipAddress(0x70, 0, 0x48))
                     .withChip(right, sim::ChipAddress(0x70, 1, 0x48))
                     .timeScale(0.05)
                     .build();
    std::string page;
    RunOptions options;
    options.limit = std::chrono::seconds(60);
    options.interruptWhen = [&](pid_t, const RunResult& sofar) {
        const int port = metricsPort(sofar.out);
        if (port == 0) return false;
        page = httpGet(port, "/metrics");
        return contains(page, "channel=\"0\"") && contains(page, "channel=\"1\"") &&
               contains(page, "kalo_temperature_celsius{");
    };
    const RunResult r =
        runKalo({"--port", bench->devicePath(), "serve", "--metrics", "127.0.0.1:0", "--chip",
                 "ds1631@0x70/0/0x48", "--chip", "ds1631@0x70/1/0x48", "--poll-interval", "0.1"},
                options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // One line each, with its own temperature.
    auto line = [&](const std::string& channel) {
        std::size_t at = 0;
        while ((at = page.find("\nkalo_temperature_celsius{", at)) != std::string::npos) {
            ++at;
            const std::string text = page.substr(at, page.find('\n', at) - at);
            if (contains(text, "channel=\"" + channel + "\"")) return text;
        }
        return std::string();
    };
    EXPECT_TRUE(contains(line("0"), "address=\"0x48\"")) << page;
    EXPECT_TRUE(contains(line("0"), "mux=\"0x70\"")) << page;
    EXPECT_TRUE(line("0").ends_with(" 20")) << line("0");
    EXPECT_TRUE(line("1").ends_with(" 30")) << line("1");

    const RunResult twice =
        runKalo({"--port", bench->devicePath(), "serve", "--metrics", "127.0.0.1:0", "--chip",
                 "ds1631@0x70/0/0x48", "--chip", "ds1631@112/0/72"});
    EXPECT_EQ(twice.exitCode, 2);
    EXPECT_TRUE(contains(twice.err, "two chips at 0x70/0/0x48")) << twice.err;
    const RunResult badChannel = runKalo({"--port", bench->devicePath(), "serve", "--metrics",
                                          "127.0.0.1:0", "--chip", "ds1631@0x70/8/0x48"});
    EXPECT_EQ(badChannel.exitCode, 2);
    EXPECT_TRUE(contains(badChannel.err, "the channel 8 is outside 0..7")) << badChannel.err;
}

}  // namespace
}  // namespace kalo::tool::test
