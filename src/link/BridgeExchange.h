#pragma once

// One command exchange with the bridge: discard stale input, write the command (and its data
// byte), arm the 250 ms window, and read the reply bytes, each waited for within that window.

#include <cstdint>

namespace kalo::detail {

struct BridgeCommand {
    std::uint8_t code;
    bool carriesDataByte;    // 0x90 and 0x91: a data byte follows the command
    bool repliesWithStatus;  // every command but 0xB0 answers a status byte first
    bool repliesWithData;    // a second reply byte follows a zero status
    std::int32_t failure;    // the error a non-zero status raises
};

/// Runs the exchange; returns the data byte of the reply (the second byte, or for 0xB0 the only
/// one), 0 when the reply is a status alone.
std::uint8_t runExchange(const BridgeCommand& command, std::uint8_t dataByte = 0);

/// Drops whatever the bridge sent and nobody read.
void discardInput();

/// (Re)arms the reply window on the shared holder.
void StartCommunicationsTimeoutTimer();

}  // namespace kalo::detail
