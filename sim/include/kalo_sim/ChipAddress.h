#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace kalo::sim {

/// Where a chip sits on the simulated bus: at a 7-bit address on the bridge's own segment, or at
/// an address behind one channel of a multiplexer (a chip whose ChipModel::channels() is not 0,
/// such as the TCA9548A) that sits on the bridge's own segment.
struct ChipAddress {
    /// On the bridge's own segment; implicit, so that an address alone means one there.
    ChipAddress(std::uint8_t onBridge = 0) : address(onBridge) {}  // NOLINT(google-explicit-*)
    /// Behind `channelNumber` of the multiplexer at `muxAddress`.
    ChipAddress(std::uint8_t muxAddress, std::uint8_t channelNumber, std::uint8_t behind)
        : address(behind), mux(muxAddress), channel(channelNumber) {}

    std::uint8_t address;
    /// The multiplexer's address on the bridge's segment; none for a chip on that segment.
    std::optional<std::uint8_t> mux;
    /// The multiplexer's channel (0 for a chip on the bridge's segment).
    std::uint8_t channel = 0;

    bool behindMux() const { return mux.has_value(); }
    /// "0x76", or "0x70/1/0x76" behind channel 1 of the multiplexer at 0x70: the form kalo-sim's
    /// --chip TYPE@ADDR and --sense ADDR:... take.
    std::string text() const;

    /// In the order kalo-sim lists chips: by where they meet the bridge's segment (a chip behind a
    /// channel after its multiplexer), then by channel, then by address.
    std::strong_ordering operator<=>(const ChipAddress& other) const;
    bool operator==(const ChipAddress& other) const = default;
};

}  // namespace kalo::sim
