#include "ChipPanels.h"

#include <algorithm>
#include <stdexcept>

namespace kalo::web {

namespace {

constexpr std::chrono::milliseconds kFastestPoll{50};
constexpr std::chrono::milliseconds kSlowestPoll{60000};

long long nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

struct ChipPanels::Panel {
    std::uint8_t address = 0;
    std::mutex mutex;  // guards what follows
    const kalo::chips::ChipType* type = nullptr;
    std::chrono::milliseconds interval{500};
    PanelSettings settings;
    json last;
    bool wake = false;
    std::condition_variable_any wakeUp;
    std::jthread loop;  // last: it ends (and is joined) before the members it uses
};

ChipPanels::ChipPanels(BusGateway& gateway, std::function<void(const json&)> publish,
                       std::chrono::milliseconds defaultInterval)
    : gateway_(gateway),
      publish_(std::move(publish)),
      defaultInterval_(std::clamp(defaultInterval, kFastestPoll, kSlowestPoll)) {}

ChipPanels::~ChipPanels() {
    stopAll();
}

void ChipPanels::stopAll() {
    std::map<std::uint8_t, std::shared_ptr<Panel>> ending;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        ending.swap(panels_);
    }
    ending.clear();  // joins each loop, outside the lock the loops never take
}

json ChipPanels::poll(Panel& panel) {
    const kalo::chips::ChipType* type;
    PanelSettings settings;
    {
        std::lock_guard lock(panel.mutex);
        type = panel.type;
        settings = panel.settings;
    }
    json reading = {{"address", panel.address}, {"chip", chipLabel(*type)}, {"time", nowMillis()}};
    try {
        json value;
        gateway_.run([&](kalo::Bridge& bridge) {
            value = readChip(*type, bridge, panel.address, settings);
        });
        reading["value"] = value;
    } catch (const BusFailure& failure) {
        reading["error"] = failure.details;
    }
    {
        std::lock_guard lock(panel.mutex);
        panel.last = reading;
    }
    publish_(reading);
    return reading;
}

std::shared_ptr<ChipPanels::Panel> ChipPanels::makePanel(std::uint8_t address,
                                                         const kalo::chips::ChipType& type,
                                                         std::chrono::milliseconds interval,
                                                         PanelSettings settings) {
    auto panel = std::make_shared<Panel>();
    panel->address = address;
    panel->type = &type;
    panel->interval = interval;
    panel->settings = settings;
    if (!polled(type)) return panel;
    Panel* p = panel.get();
    panel->loop = std::jthread([this, p](std::stop_token stop) {
        while (!stop.stop_requested()) {
            // While the bridge is gone the gateway answers at once; the page already shows that.
            if (gateway_.connected()) poll(*p);
            std::unique_lock lock(p->mutex);
            p->wakeUp.wait_for(lock, stop, p->interval, [p] { return p->wake; });
            p->wake = false;
        }
    });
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
        // The 24xx00 answers at all eight of its addresses: one panel, at the first.
        const auto* eeprom = kalo::chips::findChipType("24xx00");
        bool eepromShown = false;
        for (auto& [address, panel] : panels_)
            if (defaultChipAt(address) == eeprom) eepromShown = true;
        for (std::uint8_t a : answering) {
            const auto* type = defaultChipAt(a);
            if (type == nullptr || panels_.count(a) != 0) continue;
            if (type == eeprom) {
                if (eepromShown) continue;
                eepromShown = true;
            }
            panels_[a] = makePanel(a, *type, defaultInterval_, {});
            if (!polled(*type)) unpolled.push_back(panels_[a]);
        }
    }
    for (auto& p : unpolled) poll(*p);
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
        for (const auto* type : chipsAt(address)) may.push_back(chipLabel(*type));
        const auto& type = *panel->type;
        list.push_back({{"address", address},
                        {"chip", chipLabel(type)},
                        {"type", std::string(type.name)},
                        {"title", std::string(type.title)},
                        {"mayBe", may},
                        {"intervalMs", panel->interval.count()},
                        {"polled", polled(type)},
                        {"vref", panel->settings.vref},
                        {"registers", registersJson(type.registers)},
                        {"actions", actionsJson(type)},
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
                PanelSettings settings;
                {
                    std::lock_guard panelLock(old->mutex);
                    interval = old->interval;
                    settings = old->settings;
                }
                if (kind) {
                    it->second = makePanel(address, *kind, interval, settings);
                } else {
                    panels_.erase(it);
                }
            }
        }
        old.reset();  // joins the old loop
    }
    auto panel = find(address);
    std::lock_guard lock(panel->mutex);
    if (request.contains("intervalMs")) {
        if (!request["intervalMs"].is_number_integer())
            throw std::invalid_argument("'intervalMs' must be a whole number");
        panel->interval = std::clamp(std::chrono::milliseconds(request["intervalMs"].get<long>()),
                                     kFastestPoll, kSlowestPoll);
    }
    if (request.contains("vref")) {
        if (!request["vref"].is_number() || !(request["vref"].get<double>() > 0) ||
            request["vref"].get<double>() > 100)
            throw std::invalid_argument("'vref' must be a voltage above 0 V");
        panel->settings.vref = request["vref"].get<double>();
    }
    panel->wake = true;
    panel->wakeUp.notify_all();
}

json ChipPanels::change(std::uint8_t address, const json& request) {
    auto panel = find(address);
    const kalo::chips::ChipType* type;
    {
        std::lock_guard lock(panel->mutex);
        type = panel->type;
    }
    json result;
    gateway_.run(
        [&](kalo::Bridge& bridge) { result = changeChip(*type, bridge, address, request); });
    if (polled(*type)) {
        std::lock_guard lock(panel->mutex);
        panel->wake = true;
        panel->wakeUp.notify_all();
    } else {
        poll(*panel);
    }
    return result;
}

json ChipPanels::readNow(std::uint8_t address) {
    return poll(*find(address));
}

void ChipPanels::wakeAll() {
    std::lock_guard lock(mutex_);
    for (auto& [address, panel] : panels_) {
        std::lock_guard panelLock(panel->mutex);
        panel->wake = true;
        panel->wakeUp.notify_all();
    }
}

}  // namespace kalo::web
