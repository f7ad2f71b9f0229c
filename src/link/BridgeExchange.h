#pragma once

// One command exchange with the bridge: discard stale input, write the command (and its data
// byte), arm the 250 ms window, and read the reply bytes, each waited for within that window.
// This is the only implementation of the bridge's protocol: the cls*_v100 classes run it on the
// calling thread's shared holder, a kalo::Bridge on a holder of its own.

#include <cstdint>
#include <string>

#include "kalo/ExchangeObserver.h"

namespace kalo::detail {

class frmVantor;

struct BridgeCommand {
    std::uint8_t code;
    bool carriesDataByte;    // 0x90 and 0x91: a data byte follows the command
    bool repliesWithStatus;  // every command but 0xB0 answers a status byte first
    bool repliesWithData;    // a second reply byte follows a zero status
    std::int32_t failure;    // the error a non-zero status raises
};

/// Runs the exchange on `link`; returns the data byte of the reply (the second byte, or for 0xB0
/// the only one), 0 when the reply is a status alone. `observer`, when set, sees the exchange.
std::uint8_t runExchange(frmVantor& link, const BridgeCommand& command, std::uint8_t dataByte,
                         const ExchangeObserver* observer);

/// The bridge's software reset: the command, then the pause while the firmware restarts (it may
/// talk meanwhile), then a discard of whatever it said.
void resetBridgeFirmware(frmVantor& link, const ExchangeObserver* observer);

/// Drops whatever the bridge sent and nobody read.
void discardInput(frmVantor& link);

/// (Re)arms the reply window of `link`.
void StartCommunicationsTimeoutTimer(frmVantor& link);

/// Opens the link's port with the bridge's line settings: on `devicePath`, or when it is empty on
/// the device of the port's number.
void openBridgeLink(frmVantor& link, const std::string& devicePath = {});

// The calling thread's shared holder and observer, as the cls*_v100 classes use them.
std::uint8_t runSharedExchange(const BridgeCommand& command, std::uint8_t dataByte = 0);
const ExchangeObserver* sharedExchangeObserver() noexcept;

}  // namespace kalo::detail
