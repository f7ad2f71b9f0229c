#pragma once

// The bridge's commands: code, whether a data byte follows, whether a status byte comes first,
// whether a second reply byte follows a zero status, and the error a non-zero status raises.

#include "kalo/Error.h"
#include "link/BridgeExchange.h"

namespace kalo::detail::commands {

inline constexpr BridgeCommand start{0x80, false, true, false, START_CONDITION_FAILED};
inline constexpr BridgeCommand repeatedStart{0x81, false, true, false,
                                             REPEATED_START_CONDITION_FAILED};
inline constexpr BridgeCommand stop{0x82, false, true, false, STOP_CONDITION_FAILED};
inline constexpr BridgeCommand sendNoCheck{0x90, true, true, false, SEND_BYTE_FAILED};
inline constexpr BridgeCommand sendWithCheck{0x91, true, true, true, SEND_BYTE_FAILED};
inline constexpr BridgeCommand receiveNoAck{0xA0, false, true, true, RECEIVE_BYTE_FAILED};
inline constexpr BridgeCommand receiveAck{0xA1, false, true, true, RECEIVE_BYTE_FAILED};
inline constexpr BridgeCommand receiveNack{0xA2, false, true, true, RECEIVE_BYTE_FAILED};
inline constexpr BridgeCommand slaveAckQuery{0xB0, false, false, false, 0};
inline constexpr BridgeCommand masterAck{0xC0, false, true, false, MASTER_ACK_FAILED};
inline constexpr BridgeCommand masterNack{0xC1, false, true, false, MASTER_NACK_FAILED};
inline constexpr BridgeCommand busReset{0xF0, false, true, false, SOFTWARE_RESET_FAILED};
inline constexpr BridgeCommand softwareReset{0xF1, false, true, false, SOFTWARE_RESET_FAILED};

}  // namespace kalo::detail::commands
