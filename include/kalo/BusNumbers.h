#pragma once

// Linux's I2C bus numbers on bridges. Programs written for i2c-dev name their bus by a number
// (/dev/i2c-1, smbus2's SMBus(1)); here bus n is the bridge named by the environment variable
// KALO_BUS_<n>, else by KALO_PORT, so that one configured bridge serves whatever bus number a
// program opens and several bridges can stand for several buses:
//
//   KALO_PORT=/dev/ttyUSB0            every bus number is the bridge on /dev/ttyUSB0
//   KALO_BUS_1=usb:A12345             bus 1 is the adapter with that serial number
//   KALO_BUS_2=3                      bus 2 is port 3 (MapCommunicationPort's, else /dev/ttyS2)
//   KALO_BUS_3=/dev/ttyUSB0#0x70/2    bus 3 is channel 2 of the TCA9548A at 0x70 on that bridge
//
// A bridge's name followed by #MUX/CHANNEL names a channel of a TCA9548A (or PCA9548A) on it:
// the mux's address as i2c-tools writes one (0x70 or 112) and the channel, 0..7; transactions on
// such a bus select the channel first (kalo::MuxedBus). Where a device path itself holds a '#',
// the part after the last '#' is a channel only in that form, and the whole path otherwise.
//
// kalo.SMBus(n), kalo.SMBus("/dev/i2c-n"), `kalo run` and the other front ends that speak in
// bus numbers all ask this one place. Port numbers keep their own meaning elsewhere (the
// cls*_v100 classes, kalo::Bridge(std::uint8_t), the tool's --port N).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kalo/Bridge.h"
#include "kalo/Export.h"
#include "kalo/MuxedBus.h"

namespace kalo {

/// The bridge that stands for one bus number.
struct BusBridge {
    /// A device path or "usb:SERIAL"; empty when the bridge is named by a port number.
    std::string devicePath;
    /// The port number (1..255) when the variable holds one, else 0.
    std::uint8_t portNumber = 0;
    /// The variable that named it: "KALO_BUS_1" or "KALO_PORT".
    std::string variable;
};

/// The bridge of bus `bus`: KALO_BUS_<bus>, else KALO_PORT (for a mux channel's bus, the bridge
/// its mux is on; busOnBridge() tells the channel too). Nothing configured, or a value that
/// cannot name a bridge, raises kalo::Error SERIAL_CANNOT_OPEN saying which variables to set,
/// at once (nothing is opened).
KALO_EXPORT BusBridge busBridge(unsigned bus);

/// Like busBridge(), but nullopt when neither variable is set.
KALO_EXPORT std::optional<BusBridge> configuredBusBridge(unsigned bus);

/// The bus numbers that have a KALO_BUS_<n> of their own, in order.
KALO_EXPORT std::vector<unsigned> busNumbersWithOwnBridge();

/// Opens the bridge of bus `bus` (busBridge()); failures have the source "Bridge: open". A bus
/// that is a mux channel is refused (SERIAL_CANNOT_OPEN, saying so): its transactions need the
/// channel selected, which openBus() does.
KALO_EXPORT Bridge openBusBridge(unsigned bus);

/// A bus on a bridge: the bridge, and the mux channel when the bus is one.
struct BusOnBridge {
    BusBridge bridge;
    std::optional<MuxChannel> channel;
};

/// Bus `bus` as KALO_BUS_<bus>, else KALO_PORT, names it, a mux channel included; refusals as
/// busBridge()'s.
KALO_EXPORT BusOnBridge busOnBridge(unsigned bus);
KALO_EXPORT std::optional<BusOnBridge> configuredBusOnBridge(unsigned bus);

/// A bridge's name with an optional #MUX/CHANNEL, as a bus variable holds it (and the tool's
/// --port, kalo.I2C() take it); `variable` names where it came from in a refusal
/// (SERIAL_CANNOT_OPEN, for no bridge as for a bad mux or channel).
KALO_EXPORT BusOnBridge parseBusOnBridge(std::string_view value, std::string_view variable);

/// "kalo bus 1" or, for a channel, "kalo bus 1 mux 0x70 channel 3": how a bus is named where
/// Linux names adapters (i2cdetect -l), from its parent's number.
KALO_EXPORT std::string busName(unsigned parentBus, const std::optional<MuxChannel>& channel);

/// An opened bus: the bridge, and the channel's MuxedBus on it when the bus is one; its
/// transactions are the channel's then, the bridge's otherwise.
class KALO_EXPORT OpenedBus final : public I2cBus {
  public:
    OpenedBus(Bridge bridge, std::optional<MuxChannel> channel);
    ~OpenedBus() override;
    OpenedBus(const OpenedBus&) = delete;
    OpenedBus& operator=(const OpenedBus&) = delete;

    Bridge& bridge() noexcept { return bridge_; }
    const std::optional<MuxChannel>& channel() const noexcept { return channel_; }
    void transfer(std::span<I2cMessage> messages) override;

  private:
    Bridge bridge_;
    std::optional<MuxChannel> channel_;
    std::unique_ptr<MuxedBus> muxed_;
};

/// Opens bus `bus` (busOnBridge()): its bridge, and the channel on it when it is one. Failures
/// have the source "Bridge: open".
KALO_EXPORT std::unique_ptr<OpenedBus> openBus(unsigned bus);
/// Opens what parseBusOnBridge() reads in `value`.
KALO_EXPORT std::unique_ptr<OpenedBus> openBus(const BusOnBridge& bus);

/// The largest bus number i2c-dev gives (its minor numbers).
inline constexpr unsigned kMaxBusNumber = 0xFFFFF;

/// The bus number of an i2c-dev path, "/dev/i2c-N" or "/dev/i2c/N"; nullopt for any other path.
/// Inline: the i2c-dev preload library, which links nothing of the library, names buses so too.
inline std::optional<unsigned> busNumberOfPath(std::string_view path) {
    for (std::string_view prefix : {std::string_view("/dev/i2c-"), std::string_view("/dev/i2c/")}) {
        if (!path.starts_with(prefix)) continue;
        std::string_view digits = path.substr(prefix.size());
        // "/dev/i2c-01" is not a name the kernel gives.
        if (digits.empty() || digits.size() > 7 || (digits.size() > 1 && digits[0] == '0'))
            return std::nullopt;
        unsigned value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value <= kMaxBusNumber) return value;
    }
    return std::nullopt;
}

}  // namespace kalo
