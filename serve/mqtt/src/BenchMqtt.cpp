#include "kalo_mqtt/BenchMqtt.h"

#include <mosquitto.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "BirthCoalescer.h"
#include "OutboundLimit.h"
#include "RateLimitedLog.h"
#include "RetainedCommands.h"
#include "kalo/Error.h"
#include "kalo/chips/Catalog.h"
#include "kalo/chips/Chip.h"
#include "kalo_mqtt/ChipEntities.h"

namespace kalo::mqtt {

namespace {

// Home Assistant's births are served at most once per interval.
constexpr std::chrono::seconds kBirthInterval{5};
// Messages waiting in libmosquitto: every config (some 80 for a full bench) and a few readings'
// worth of states, several times over.
constexpr std::size_t kOutboundLimit = 2000;
// Lines that a broker's clients cause, per kind.
constexpr std::size_t kRefusalsShown = 10;
constexpr std::chrono::seconds kRefusalWindow{10};
const std::string kRefused = "refused a command";
const std::string kCleared = "cleared a stale config";

// libmosquitto's global set-up, once for the process.
struct Library {
    Library() { mosquitto_lib_init(); }
    ~Library() { mosquitto_lib_cleanup(); }
};

void libraryOnce() {
    static Library library;
}

// Outside text for a log line: control bytes and what is not ASCII as \xNN.
std::string printable(const std::string& text) {
    std::string shown;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            shown += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        }
    }
    return shown;
}

std::string numberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

}  // namespace

struct BenchMqtt::Impl {
    kalo::poll::ChipPoller& poller;
    MqttOptions options;
    Log log;
    mosquitto* client = nullptr;
    std::optional<RetainedCommands> retained;    // made with the client
    std::string base;                            // kalo/<bench>
    std::string status;                          // kalo/<bench>/status
    std::string node;                            // kalo_<bench>
    std::string configs;                         // homeassistant/+/kalo_<bench>/+/config
    std::set<std::string, std::less<>> offered;  // the config topics this run publishes

    std::mutex mutex;  // guards what follows
    bool connectedOnce = false;
    bool lostSaid = false;
    bool connected = false;
    // The last payload sent of each state topic since the connection was made: a state goes out
    // when it changes, so a slow broker's backlog holds changes alone, and none is queued
    // without a connection (all go out again on connecting).
    std::map<std::string, std::string> sent;

    // Commands, carried out one at a time on a thread of their own.
    std::mutex commandMutex;
    std::condition_variable_any commandWake;
    std::deque<std::pair<std::string, std::string>> commands;
    std::map<std::string, std::chrono::steady_clock::time_point> eepromWritten;
    std::jthread worker;
    std::jthread network;  // runs libmosquitto's loop and callbacks; ended before the client

    kalo::ObserverFanOut<kalo::poll::Reading>::Subscription listening;
    std::vector<kalo::poll::ChipPoller::Watch> watches;

    // The poller reads the chips of other front ends too (the web panel's).
    bool published(const kalo::poll::PolledChip& chip) const {
        return std::find(options.chips.begin(), options.chips.end(), chip) != options.chips.end();
    }

    // What a broker's clients can make grow, bounded: the births they announce, the messages
    // queued for them, the lines their commands cause.
    BirthCoalescer births{kBirthInterval};  // the network thread's
    OutboundLimit outbound{kOutboundLimit};
    RateLimitedLog refusals{log, kRefusalsShown, kRefusalWindow};

    Impl(kalo::poll::ChipPoller& p, MqttOptions o, Log l)
        : poller(p), options(std::move(o)), log(std::move(l)) {
        base = "kalo/" + options.bench;
        status = base + "/status";
        node = "kalo_" + options.bench;
        configs = "homeassistant/+/" + node + "/+/config";
        for (const auto& config : discoveryConfigs(options)) offered.insert(config.topic);
    }

    // A config topic of this bench's node: homeassistant/<component>/kalo_<bench>/<id>/config.
    bool ownConfig(std::string_view topic) const {
        constexpr std::string_view prefix = "homeassistant/", suffix = "/config";
        if (!topic.starts_with(prefix) || !topic.ends_with(suffix)) return false;
        topic.remove_prefix(prefix.size());
        topic.remove_suffix(suffix.size());
        const auto component = topic.find('/');
        if (component == std::string_view::npos) return false;
        topic.remove_prefix(component + 1);
        return topic.starts_with(node + "/") && topic.size() > node.size() + 1 &&
               topic.find('/', node.size() + 1) == std::string_view::npos;
    }

    // A config the broker kept from an earlier run (another chip, a writable entity that this run
    // offers read-only) that this run does not publish: Home Assistant would show its entity for
    // good. An empty retained config removes it, as Home Assistant's discovery documents.
    void clearIfStale(const std::string& topic, const mosquitto_message& m) {
        // Only what the broker kept: our own configs come back live, without retain.
        if (!m.retain || m.payloadlen == 0 || offered.contains(topic)) return;
        if (queue(topic, "", 1, true))
            refusals.say(kCleared, "cleared the stale Home Assistant config " + printable(topic) +
                                       ", which this run does not offer");
    }

    // Queued for the network thread (runNetwork): never waits on the broker. False when the
    // queue is full (or libmosquitto refused it).
    // The bench's status goes out whatever the queue holds: one message a connection.
    bool queue(const std::string& topic, const std::string& payload, int qos, bool retain,
               bool bounded = true) {
        if (bounded && !outbound.room()) return false;
        int mid = 0;
        if (mosquitto_publish(client, &mid, topic.c_str(), static_cast<int>(payload.size()),
                              payload.data(), qos, retain) != MOSQ_ERR_SUCCESS)
            return false;
        outbound.queued(mid, qos);
        return true;
    }

    bool publish(const std::string& topic, const std::string& payload, bool retain) {
        return queue(topic, payload, 1, retain);
    }

    // A reading's state, retained: at most once (QoS 0), since a lost one is sent again with
    // the rest on connecting.
    void publishState(const std::string& topic, const std::string& payload) {
        {
            std::lock_guard lock(mutex);
            if (!connected) return;
            auto [it, fresh] = sent.try_emplace(topic, payload);
            if (!fresh) {
                if (it->second == payload) return;
                it->second = payload;
            }
        }
        if (!queue(topic, payload, 0, true)) {
            // Not sent: sent at a later reading, even an unchanged one.
            std::lock_guard lock(mutex);
            sent.erase(topic);
        }
    }

    std::string chipBase(const kalo::poll::PolledChip& chip) const {
        return base + "/" + chipId(chip);
    }

    // Every config; one that finds the queue full has them all go out again later.
    void publishConfigs() {
        births.published(std::chrono::steady_clock::now());
        bool whole = true;
        for (const auto& config : discoveryConfigs(options))
            whole = publish(config.topic, config.payload, true) && whole;
        if (!whole) births.heard();
    }

    void publishReading(const kalo::poll::Reading& r) {
        const std::string at = chipBase(r.chip);
        if (!r.ok) {
            // No stale value: the chip's entities become unavailable.
            publishState(at + "/availability", "offline");
            return;
        }
        for (const auto& [quantity, payload] : readingStates(r))
            publishState(at + "/" + quantity, payload);
        publishState(at + "/availability", "online");
    }

    template <class Body>
    void guarded(Body&& body) noexcept {
        try {
            body(*this);
        } catch (const std::exception& e) {
            try {
                log(std::string("MQTT: ") + e.what());
            } catch (...) {
            }
        } catch (...) {
        }
    }

    void onConnect(int rc) {
        if (rc != 0 && retained->refusedVersion5(rc)) {
            log("the broker takes MQTT 3.1.1, not 5: a retained command is told apart only when "
                "the broker hands it over on connecting");
            return;  // the network loop connects again
        }
        if (rc != 0) {
            std::lock_guard lock(mutex);
            if (!lostSaid)
                log(std::string("the broker refused the connection: ") +
                    mosquitto_connack_string(rc) + "; trying again with backoff");
            lostSaid = true;
            return;
        }
        {
            std::lock_guard lock(mutex);
            if (!connectedOnce)
                log("connected to " + options.host + ":" + std::to_string(options.port));
            else if (lostSaid)
                log("connected to the broker again");
            connectedOnce = true;
            lostSaid = false;
            connected = true;
            sent.clear();
        }
        queue(status, "online", 1, true, false);
        mosquitto_subscribe(client, nullptr, "homeassistant/status", 1);
        // The broker hands over the configs it keeps for this bench, among them those of an
        // earlier run that this one no longer offers (clearIfStale).
        mosquitto_subscribe(client, nullptr, configs.c_str(), 1);
        if (options.writable) retained->subscribe(base + "/+/+/set");
        publishConfigs();
        for (const auto& chip : options.chips)
            if (auto reading = poller.latest(chip)) publishReading(*reading);
    }

    // The network thread, ours rather than libmosquitto's (mosquitto_loop_start), whose thread
    // ends for good on an error it takes for fatal, as a TLS connection cut without its close
    // is: then nothing would connect again. Every failure is waited out with backoff, up to
    // 30 s apart, and the connection made again without blocking, so that the end never waits
    // for a connect(). A connection that has not come about in 15 s is given up too: a TLS
    // handshake begun before the broker listens can wait for good.
    void runNetwork(std::stop_token stop) {
        using namespace std::chrono_literals;
        using Clock = std::chrono::steady_clock;
        std::mutex sleeping;
        std::condition_variable_any wake;
        auto backoff = 1s;
        auto attempted = Clock::now();
        while (!stop.stop_requested()) {
            const int rc = mosquitto_loop(client, 100, 1);
            refusals.flush();
            if (births.due(Clock::now())) {
                bool up = false;
                {
                    std::lock_guard lock(mutex);
                    up = connected;
                }
                if (up) publishConfigs();
            }
            if (rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_CONN_PENDING) {
                std::lock_guard lock(mutex);
                if (connected) {
                    backoff = 1s;
                    continue;
                }
                if (Clock::now() - attempted < 15s) continue;
            }
            outbound.disconnected();
            {
                std::lock_guard lock(mutex);
                connected = false;
                if (!lostSaid)
                    log(cannotReach(rc <= MOSQ_ERR_SUCCESS ? "no answer in 15 s"
                                                           : mosquitto_strerror(rc)));
                lostSaid = true;
            }
            std::unique_lock lock(sleeping);
            if (wake.wait_for(lock, stop, backoff, [] { return false; }) || stop.stop_requested())
                return;
            backoff = std::min(backoff * 2, std::chrono::seconds(30));
            mosquitto_reconnect_async(client);  // its failure is the next loop's
            attempted = Clock::now();
        }
    }

    std::string cannotReach(const std::string& why) const {
        return "cannot reach " + options.host + ":" + std::to_string(options.port) + " (" + why +
               "); trying again with backoff, up to 30 s apart";
    }

    void onDisconnect(int rc) {
        outbound.disconnected();
        std::lock_guard lock(mutex);
        connected = false;
        if (rc == 0) return;  // ours
        if (!lostSaid)
            log(connectedOnce ? std::string("lost the broker (") + mosquitto_strerror(rc) +
                                    "); trying again with backoff, up to 30 s apart"
                              : cannotReach(mosquitto_strerror(rc)));
        lostSaid = true;
    }

    void onMessage(const mosquitto_message* m) {
        std::string topic = m->topic != nullptr ? m->topic : "";
        if (ownConfig(topic)) {
            clearIfStale(topic, *m);
            return;
        }
        if (m->payloadlen > 64) {
            refusals.say(kRefused, "refused a command on " + printable(topic) + ": " +
                                       std::to_string(m->payloadlen) + " bytes is no value");
            return;
        }
        std::string payload(static_cast<const char*>(m->payload),
                            static_cast<std::size_t>(m->payloadlen));
        if (topic == "homeassistant/status") {
            if (payload == "online") births.heard();  // the network loop publishes
            return;
        }
        // A retained command would be carried out again on every connection, long after it
        // was given (and would write a DS1631's EEPROM each time).
        if (m->retain) {
            refusals.say(kRefused, "refused the retained command '" + printable(payload) + "' on " +
                                       printable(topic) + ": commands are sent without retain");
            return;
        }
        std::lock_guard lock(commandMutex);
        if (commands.size() >= 16) {
            refusals.say(kRefused,
                         "refused a command on " + printable(topic) + ": 16 are waiting already");
            return;
        }
        commands.emplace_back(std::move(topic), std::move(payload));
        commandWake.notify_one();
    }

    void runCommands(std::stop_token stop) {
        while (true) {
            std::pair<std::string, std::string> next;
            {
                std::unique_lock lock(commandMutex);
                if (!commandWake.wait(lock, stop, [&] { return !commands.empty(); })) return;
                next = std::move(commands.front());
                commands.pop_front();
            }
            try {
                carryOut(next.first, next.second);
            } catch (const kalo::Error& e) {
                refusals.say(kRefused, "refused " + printable(next.second) + " on " +
                                           printable(next.first) + ": " + e.description());
            } catch (const std::exception& e) {
                refusals.say(kRefused, "refused '" + printable(next.second) + "' on " +
                                           printable(next.first) + ": " + e.what());
            }
        }
    }

    void carryOut(const std::string& topic, const std::string& payload) {
        // kalo/<bench>/<chip>_<addr>/<quantity>/set
        std::string rest = topic.substr(base.size() + 1);
        auto slash = rest.find('/');
        std::string id = rest.substr(0, slash);
        std::string quantity = rest.substr(slash + 1, rest.rfind('/') - slash - 1);
        const Command command = commandFor(options.chips, id, quantity, payload);
        const auto& chip = command.chip;
        const auto* type = kalo::chips::findChipType(chip.type);
        // A value the chip cannot hold is refused before it takes the EEPROM's turn.
        kalo::chips::checkChange(*type, command.change);
        if (command.wears) {
            // A value kept in non-volatile memory, which wears out: one write per interval each.
            auto key = id + "/" + quantity;
            auto now = std::chrono::steady_clock::now();
            if (auto it = eepromWritten.find(key);
                it != eepromWritten.end() && now - it->second < options.eepromInterval)
                throw std::invalid_argument(
                    "its EEPROM is written at most once per " +
                    numberText(static_cast<double>(options.eepromInterval.count()) / 1000) +
                    " s (it wears out)");
            // Counted before the write: one that fails may have started the EEPROM's cycle.
            eepromWritten[key] = now;
        }
        poller.change(chip, [&](kalo::I2cBus& bus) {
            kalo::chips::changeChip(bus, *type, chip.address, command.change);
        });
        log(chip.type + " " + chip.where() + " " + quantity + " " + payload);
    }
};

BenchMqtt::BenchMqtt(kalo::poll::ChipPoller& poller, MqttOptions options, Log log)
    : impl_(std::make_unique<Impl>(poller, std::move(options), std::move(log))) {
    libraryOnce();
    Impl& m = *impl_;
    std::string id = m.options.clientId.empty() ? "kalo-" + m.options.bench : m.options.clientId;
    m.client = mosquitto_new(id.c_str(), true, &m);
    if (m.client == nullptr) throw std::runtime_error("MQTT: no client (out of memory)");
    m.retained.emplace(m.client);
    auto fail = [&](const std::string& what, int rc) {
        mosquitto_destroy(m.client);
        throw std::runtime_error("MQTT: " + what + ": " + mosquitto_strerror(rc));
    };
    int rc = mosquitto_will_set(m.client, m.status.c_str(), 7, "offline", 1, true);
    if (rc != MOSQ_ERR_SUCCESS) fail("last will", rc);
    if (!m.options.username.empty()) {
        rc = mosquitto_username_pw_set(
            m.client, m.options.username.c_str(),
            m.options.password.empty() ? nullptr : m.options.password.c_str());
        if (rc != MOSQ_ERR_SUCCESS) fail("credentials", rc);
    }
    if (m.options.tls) {
        const char* caFile = m.options.caFile.empty() ? nullptr : m.options.caFile.c_str();
        const char* caPath = caFile == nullptr ? "/etc/ssl/certs" : nullptr;
        rc = mosquitto_tls_set(m.client, caFile, caPath,
                               m.options.certFile.empty() ? nullptr : m.options.certFile.c_str(),
                               m.options.keyFile.empty() ? nullptr : m.options.keyFile.c_str(),
                               nullptr);
        if (rc != MOSQ_ERR_SUCCESS) fail("TLS", rc);
    }
    mosquitto_threaded_set(m.client, true);  // our threads publish while ours runs the loop
    // Nothing may be thrown through libmosquitto's C code.
    mosquitto_connect_callback_set(m.client, [](mosquitto*, void* self, int result) {
        static_cast<Impl*>(self)->guarded([&](Impl& i) { i.onConnect(result); });
    });
    mosquitto_disconnect_callback_set(m.client, [](mosquitto*, void* self, int result) {
        static_cast<Impl*>(self)->guarded([&](Impl& i) { i.onDisconnect(result); });
    });
    mosquitto_publish_callback_set(m.client, [](mosquitto*, void* self, int mid) {
        static_cast<Impl*>(self)->outbound.done(mid);
    });
    mosquitto_message_callback_set(
        m.client, [](mosquitto*, void* self, const mosquitto_message* msg) {
            static_cast<Impl*>(self)->guarded([&](Impl& i) { i.onMessage(msg); });
        });
    m.listening = poller.listen([&m](const kalo::poll::Reading& r) {
        if (m.published(r.chip)) m.publishReading(r);
    });
    for (const auto& chip : m.options.chips)
        m.watches.push_back(poller.watch(chip, m.options.interval));
    m.worker = std::jthread([&m](std::stop_token stop) { m.runCommands(stop); });
    rc = mosquitto_connect_async(m.client, m.options.host.c_str(), m.options.port, 30);
    if (rc != MOSQ_ERR_SUCCESS) {
        m.log(m.cannotReach(mosquitto_strerror(rc)));
        m.lostSaid = true;
    }
    m.network = std::jthread([&m](std::stop_token stop) { m.runNetwork(stop); });
}

BenchMqtt::~BenchMqtt() {
    Impl& m = *impl_;
    m.listening.reset();
    m.watches.clear();
    m.worker = {};
    m.network = {};
    // Offline, then the disconnection, sent within a second by a loop of our own.
    m.queue(m.status, "offline", 1, true, false);
    mosquitto_disconnect(m.client);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < until &&
           mosquitto_loop(m.client, 50, 1) == MOSQ_ERR_SUCCESS) {
    }
    mosquitto_destroy(m.client);
}

}  // namespace kalo::mqtt
