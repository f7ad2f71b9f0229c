#pragma once

// The panel of each known chip on the bus: what it is (a chip type of the chip layer's catalog,
// with its register table for the page to draw), how often its poll loop reads it, and the last
// reading. One poll loop (a thread) per polled chip reads it on the panel's schedule and
// publishes each reading once, for every page at the same time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "BusGateway.h"
#include "ChipDrivers.h"

namespace kalo::web {

using nlohmann::json;

class ChipPanels {
  public:
    /// `publish` hears each reading as {"address", "chip", "value"|"error", "time"}.
    ChipPanels(BusGateway& gateway, std::function<void(const json&)> publish,
               std::chrono::milliseconds defaultInterval);
    ~ChipPanels();
    ChipPanels(const ChipPanels&) = delete;
    ChipPanels& operator=(const ChipPanels&) = delete;

    /// A panel for each answering address with a known chip, as the chip it most likely is;
    /// panels of addresses that no longer answer go. Panels already there keep their choices.
    void follow(const std::vector<std::uint8_t>& answering);

    /// Each panel: address, chip (its label), type, the chips it may be, interval, settings,
    /// registers and actions (what the page draws), last reading.
    json describe() const;

    /// Changes the panel's chip (or removes it: no chip), poll interval or ADS1100 reference.
    void configure(std::uint8_t address, const json& request);
    /// Carries out a change on the chip, then reads it again at once. Throws BusFailure,
    /// std::invalid_argument, std::out_of_range (no panel at the address).
    json change(std::uint8_t address, const json& request);
    /// Reads the chip now and publishes the reading.
    json readNow(std::uint8_t address);
    /// Wakes every poll loop (the bridge is back).
    void wakeAll();
    /// Ends every poll loop.
    void stopAll();

  private:
    struct Panel;
    std::shared_ptr<Panel> find(std::uint8_t address) const;
    std::shared_ptr<Panel> makePanel(std::uint8_t address, const kalo::chips::ChipType& type,
                                     std::chrono::milliseconds interval, PanelSettings settings);
    json poll(Panel& panel);

    BusGateway& gateway_;
    std::function<void(const json&)> publish_;
    std::chrono::milliseconds defaultInterval_;
    mutable std::mutex mutex_;
    std::map<std::uint8_t, std::shared_ptr<Panel>> panels_;
    bool stopped_ = false;
};

}  // namespace kalo::web
