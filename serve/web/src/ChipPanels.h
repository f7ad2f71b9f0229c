#pragma once

// The panel of each known chip on the bus: what it is (a chip type of the chip layer's catalog,
// with its register table for the page to draw), how often it is read, and the last reading.
// The readings come from the poll loops of kalo_poll, one per chip in the process and shared with
// whatever else watches the chip (the metrics, MQTT); each reading of a panel's chip is published
// once, for every page at the same time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "BusGateway.h"
#include "ChipDrivers.h"
#include "kalo_poll/ChipPoller.h"

namespace kalo::web {

using nlohmann::json;

class ChipPanels {
  public:
    /// `publish` hears each reading as {"address", "chip", "value"|"error", "time"}. The panels
    /// watch their chips on `poller`, which must outlive them.
    /// `bench`: the chips the program's bench has where, which a panel shows first.
    ChipPanels(BusGateway& gateway, kalo::poll::ChipPoller& poller,
               std::function<void(const json&)> publish, std::chrono::milliseconds defaultInterval,
               std::vector<kalo::poll::PolledChip> bench = {});
    ~ChipPanels();
    ChipPanels(const ChipPanels&) = delete;
    ChipPanels& operator=(const ChipPanels&) = delete;

    /// A panel for each answering address with a known chip, as the chip it most likely is;
    /// panels of addresses that no longer answer go. Panels already there keep their choices.
    void follow(const std::vector<std::uint8_t>& answering);

    /// Each panel: address, chip (its label), type, the chips it may be, interval, settings,
    /// registers and actions (what the page draws), last reading.
    json describe() const;

    /// Changes the panel's chip (or removes it: no chip), poll interval or settings
    /// ({"settings": {NAME: value}}, each within the chip type's range).
    void configure(std::uint8_t address, const json& request);
    /// Carries out a change on the chip, then reads it again at once; for a chip read on request
    /// (the EEPROM) the result's "reading" is that reading, as published. Throws BusFailure,
    /// std::invalid_argument, std::out_of_range (no panel at the address).
    json change(std::uint8_t address, const json& request);
    /// Reads the chip now and publishes the reading.
    json readNow(std::uint8_t address);
    /// Has every panel's chip read again at once (the bridge is back).
    void wakeAll();
    /// Ends every panel, and with them the panels' watches of their chips.
    void stopAll();

  private:
    struct Panel;
    std::shared_ptr<Panel> find(std::uint8_t address) const;
    PanelSettings initialSettings(const kalo::chips::ChipType& type) const;
    std::shared_ptr<Panel> makePanel(std::uint8_t address, const kalo::chips::ChipType& type,
                                     std::chrono::milliseconds interval, PanelSettings settings);
    // A reading of the poller's as the page gets it.
    json shown(const Panel& panel, const kalo::poll::Reading& reading);
    // The poller's listener: a reading of a panel's chip goes to the panel and every page.
    void heard(const kalo::poll::Reading& reading);
    json read(Panel& panel);

    BusGateway& gateway_;
    kalo::poll::ChipPoller& poller_;
    std::function<void(const json&)> publish_;
    std::vector<kalo::poll::PolledChip> bench_;
    std::chrono::milliseconds defaultInterval_;
    mutable std::mutex mutex_;
    std::map<std::uint8_t, std::shared_ptr<Panel>> panels_;
    bool stopped_ = false;
    // Last: it ends first, so that no reading reaches a panel being taken apart.
    kalo::ObserverFanOut<kalo::poll::Reading>::Subscription listening_;
};

}  // namespace kalo::web
