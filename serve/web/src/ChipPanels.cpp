#include "ChipPanels.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "kalo/Errno.h"

namespace kalo::web {

namespace {

constexpr std::chrono::milliseconds kFastestPoll{50};
constexpr std::chrono::milliseconds kSlowestPoll{60000};

long long millisOf(std::chrono::system_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

}  // namespace

struct ChipPanels::Panel {
    std::uint8_t address = 0;
    const kalo::chips::ChipType* type = nullptr;  // a panel shown as another chip is a new panel
    kalo::poll::PolledChip chip;                  // the same, as the poller knows it
    mutable std::mutex mutex;                     // guards what follows
    std::chrono::milliseconds interval{500};
    PanelSettings settings;
    json last;
    std::vector<std::thread::id> asking;  // the threads of the readings asked for (read())
    // Last: its end may wait for the chip's loop to hand on a reading.
    kalo::poll::ChipPoller::Watch watch;
};

ChipPanels::ChipPanels(BusGateway& gateway, kalo::poll::ChipPoller& poller,
                       std::function<void(const json&)> publish,
                       std::chrono::milliseconds defaultInterval,
                       std::vector<kalo::poll::PolledChip> bench)
    : gateway_(gateway),
      poller_(poller),
      publish_(std::move(publish)),
      bench_(std::move(bench)),
      defaultInterval_(std::clamp(defaultInterval, kFastestPoll, kSlowestPoll)),
      listening_(poller.listen([this](const kalo::poll::Reading& r) { heard(r); })) {}

PanelSettings ChipPanels::initialSettings(const kalo::chips::ChipType& type) const {
    // The values the page shows are the other front ends' until the page sets its own settings.
    PanelSettings settings;
    if (auto it = poller_.options().settings.find(type.name);
        it != poller_.options().settings.end())
        settings = it->second;
    for (const auto& setting : type.settings)
        settings.try_emplace(std::string(setting.name), setting.defaultValue);
    return settings;
}

ChipPanels::~ChipPanels() {
    stopAll();
}

void ChipPanels::stopAll() {
    listening_.reset();  // waits for a reading being handed on
    std::map<std::uint8_t, std::shared_ptr<Panel>> ending;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        ending.swap(panels_);
    }
    ending.clear();  // ends each watch outside the lock, which a loop's listener takes
}

json ChipPanels::shown(const Panel& panel, const kalo::poll::Reading& r) {
    PanelSettings settings;
    {
        std::lock_guard lock(panel.mutex);
        settings = panel.settings;
    }
    json reading = {
        {"address", panel.address}, {"chip", labelOf(*panel.type)}, {"time", millisOf(r.at)}};
    if (r.ok) {
        reading["value"] = readingJson(*panel.type, r, settings);
        return reading;
    }
    json error = r.errorNumber != 0 ? errorJson(r.errorNumber, r.errorSource, r.error)
                                    : json{{"text", r.error}};
    // The bridge gone: the panel says so, and reopens it.
    if (kalo::linkLost(r.errorNumber)) gateway_.linkFailed(error, r.at);
    reading["error"] = gateway_.unavailable().value_or(error);
    return reading;
}

void ChipPanels::heard(const kalo::poll::Reading& r) {
    std::shared_ptr<Panel> panel;
    {
        std::lock_guard lock(mutex_);
        auto it = panels_.find(r.chip.address);
        if (it == panels_.end() || it->second->chip != r.chip) return;
        panel = it->second;
    }
    if (!kalo::chips::readOnSchedule(*panel->type)) {
        // Read on request: a reading that another front end's loop took is shown when it fails,
        // or when it ends a failure, never over bytes the page may be editing.
        std::lock_guard lock(panel->mutex);
        const bool asked = std::find(panel->asking.begin(), panel->asking.end(),
                                     std::this_thread::get_id()) != panel->asking.end();
        if (!asked && r.ok && !panel->last.contains("error")) return;
    }
    json reading = shown(*panel, r);
    {
        std::lock_guard lock(panel->mutex);
        panel->last = reading;
    }
    publish_(reading);
}

json ChipPanels::read(Panel& panel) {
    if (auto refusal = gateway_.unavailable()) {
        // While the bridge is gone the bus is not tried: the page shows why.
        json reading = {{"address", panel.address},
                        {"chip", labelOf(*panel.type)},
                        {"time", millisOf(std::chrono::system_clock::now())},
                        {"error", *refusal}};
        {
            std::lock_guard lock(panel.mutex);
            panel.last = reading;
        }
        publish_(reading);
        return reading;
    }
    // The poller hands the reading to every listener on this thread, the panel's own among
    // them, which knows it by the thread.
    {
        std::lock_guard lock(panel.mutex);
        panel.asking.push_back(std::this_thread::get_id());
    }
    const kalo::poll::Reading reading = poller_.readNow(panel.chip);
    {
        std::lock_guard lock(panel.mutex);
        panel.asking.erase(
            std::find(panel.asking.begin(), panel.asking.end(), std::this_thread::get_id()));
    }
    return shown(panel, reading);
}

std::shared_ptr<ChipPanels::Panel> ChipPanels::makePanel(std::uint8_t address,
                                                         const kalo::chips::ChipType& type,
                                                         std::chrono::milliseconds interval,
                                                         PanelSettings settings) {
    auto panel = std::make_shared<Panel>();
    panel->address = address;
    panel->type = &type;
    panel->chip = {std::string(type.name), address};
    panel->interval = interval;
    panel->settings = settings;
    // The EEPROM is read on request only; the others by the chip's loop, which another front
    // end may be keeping already: it reads at once for the new panel.
    const bool polled = kalo::chips::readOnSchedule(type);
    panel->watch = poller_.watch(
        panel->chip, polled ? kalo::poll::ChipPoller::Interval(interval) : std::nullopt);
    if (polled) poller_.readSoon(address);
    return panel;
}

void ChipPanels::follow(const std::vector<std::uint8_t>& answering) {
    std::vector<std::shared_ptr<Panel>> ending;
    std::vector<std::shared_ptr<Panel>> unpolled;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        for (auto it = panels_.begin(); it != panels_.end();) {
            if (std::find(answering.begin(), answering.end(), it->first) == answering.end()) {
                ending.push_back(it->second);
                it = panels_.erase(it);
            } else {
                ++it;
            }
        }
        // A chip that answers at several addresses (the 24xx00 at all eight of its range) has
        // one panel, at the first of them.
        auto filledByAnother = [&](std::uint8_t a, const kalo::chips::ChipType* type) {
            for (auto& [address, panel] : panels_)
                if (panel->type == type && address < a && a < address + type->addressesFilled)
                    return true;
            return false;
        };
        std::vector<std::uint8_t> sorted = answering;
        std::sort(sorted.begin(), sorted.end());
        for (std::uint8_t a : sorted) {
            const auto* type = defaultChipAt(a, bench_);
            if (type == nullptr || panels_.count(a) != 0 || filledByAnother(a, type)) continue;
            panels_[a] = makePanel(a, *type, defaultInterval_, initialSettings(*type));
            if (!kalo::chips::readOnSchedule(*type)) unpolled.push_back(panels_[a]);
        }
    }
    for (auto& p : unpolled) read(*p);
    ending.clear();
}

std::shared_ptr<ChipPanels::Panel> ChipPanels::find(std::uint8_t address) const {
    std::lock_guard lock(mutex_);
    auto it = panels_.find(address);
    if (it == panels_.end())
        throw std::out_of_range("no chip panel at " + std::to_string(address) +
                                "; scan the bus first");
    return it->second;
}

json ChipPanels::describe() const {
    std::lock_guard lock(mutex_);
    json list = json::array();
    for (auto& [address, panel] : panels_) {
        std::lock_guard panelLock(panel->mutex);
        json may = json::array();
        for (const auto* type : chipsAt(address)) may.push_back(labelOf(*type));
        const auto& type = *panel->type;
        // What the page draws the panel from: the chip layer's description of the type.
        json description = typeJson(type);
        list.push_back({{"address", address},
                        {"chip", labelOf(type)},
                        {"type", std::string(type.name)},
                        {"title", std::string(type.title)},
                        {"mayBe", may},
                        {"intervalMs", panel->interval.count()},
                        {"polled", kalo::chips::readOnSchedule(type)},
                        {"settings", panel->settings},
                        {"registers", description["registers"]},
                        {"actions", description["commands"]},
                        {"description", description},
                        {"last", panel->last}});
    }
    return list;
}

void ChipPanels::configure(std::uint8_t address, const json& request) {
    if (request.contains("chip")) {
        auto name = request["chip"].get<std::string>();
        auto types = chipsAt(address);
        const auto* kind = name == "none" ? nullptr : kalo::chips::findChipType(name);
        std::shared_ptr<Panel> old;
        {
            std::lock_guard lock(mutex_);
            auto it = panels_.find(address);
            if (it == panels_.end()) throw std::out_of_range("no chip panel at that address");
            if (name != "none" &&
                (!kind || std::find(types.begin(), types.end(), kind) == types.end()))
                throw std::invalid_argument(name + " cannot be at this address");
            old = it->second;
            if (kind && kind == old->type) {
                old.reset();
            } else {
                std::chrono::milliseconds interval;
                {
                    std::lock_guard panelLock(old->mutex);
                    interval = old->interval;
                }
                // The interval stays; the settings are the new type's own.
                if (kind) {
                    it->second = makePanel(address, *kind, interval, initialSettings(*kind));
                } else {
                    panels_.erase(it);
                }
            }
        }
        old.reset();  // ends the old panel's watch, outside the lock
    }
    auto panel = find(address);
    {
        std::lock_guard lock(panel->mutex);
        if (request.contains("intervalMs")) {
            if (!request["intervalMs"].is_number_integer())
                throw std::invalid_argument("'intervalMs' must be a whole number");
            panel->interval =
                std::clamp(std::chrono::milliseconds(request["intervalMs"].get<long>()),
                           kFastestPoll, kSlowestPoll);
            if (kalo::chips::readOnSchedule(*panel->type)) panel->watch.interval(panel->interval);
        }
        if (request.contains("settings"))
            panel->settings = withSettings(*panel->type, panel->settings, request["settings"]);
    }
    // A reading at once, with what was set.
    if (kalo::chips::readOnSchedule(*panel->type)) poller_.readSoon(address);
}

json ChipPanels::change(std::uint8_t address, const json& request) {
    auto panel = find(address);
    json result;
    gateway_.run(
        [&](kalo::Bridge& bridge) { result = changeChip(*panel->type, bridge, address, request); });
    if (kalo::chips::readOnSchedule(*panel->type)) {
        poller_.readSoon(address);
    } else {
        // The page hears this reading twice, in the answer and by the event stream, in either
        // order: its time tells the page which reading the change was read back in.
        result["reading"] = read(*panel);
    }
    return result;
}

json ChipPanels::readNow(std::uint8_t address) {
    return read(*find(address));
}

void ChipPanels::wakeAll() {
    std::vector<std::uint8_t> addresses;
    {
        std::lock_guard lock(mutex_);
        for (auto& [address, panel] : panels_) addresses.push_back(address);
    }
    for (auto address : addresses) poller_.readSoon(address);
}

}  // namespace kalo::web
