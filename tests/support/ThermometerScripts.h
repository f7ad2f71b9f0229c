#pragma once

// Script pieces shared by the thermometer tests: transactions with a chip at the default address
// (write 0x90, read 0x91) that name a command or register pointer byte, then move the register's
// bytes; the check of a decoded temperature record; and the longest pause of the host.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kalo/modGlobalConstants.h"
#include "support/ScriptTime.h"
#include "support/ScriptedBridge.h"

namespace kalo::test {

inline void oneByteRead(ScriptedBridge& b, std::uint8_t pointer, std::uint8_t value) {
    b.start().send(0x90).send(pointer).restart().send(0x91).receiveNack(value).stop();
}
inline void oneByteWrite(ScriptedBridge& b, std::uint8_t pointer, std::uint8_t value) {
    b.start().send(0x90).send(pointer).send(value).stop();
}
inline void twoByteRead(ScriptedBridge& b, std::uint8_t pointer, std::uint8_t msb,
                        std::uint8_t lsb) {
    b.start().send(0x90).send(pointer).restart().send(0x91).receiveAck(msb).receiveNack(lsb).stop();
}
inline void twoByteWrite(ScriptedBridge& b, std::uint8_t pointer, std::uint8_t msb,
                         std::uint8_t lsb) {
    b.start().send(0x90).send(pointer).send(msb).send(lsb).stop();
}

inline void expectTemperature(const Temperature_structure& t, std::uint8_t msb, std::uint8_t lsb,
                              double degC, const char* textC, const char* textF) {
    EXPECT_EQ(t.bytRawTemperatureSensorRegister_MSB, msb);
    EXPECT_EQ(t.bytRawTemperatureSensorRegister_LSB, lsb);
    EXPECT_EQ(t.dblTemperature_degC, degC);
    EXPECT_DOUBLE_EQ(t.dblTemperature_degF, degC * 1.8 + 32);
    EXPECT_EQ(t.strTemperature_degC, textC);
    EXPECT_EQ(t.strTemperature_degF, textF);
}

/// The longest pause the host made between a reply and its next command (or its return at
/// `returned`), over the wire events from `first` on: where an EEPROM pause shows, and where a
/// pause that should not be there would. It is measured in the script's time (ScriptTime.h), the
/// waits the library made, which a loaded machine running late does not lengthen.
inline std::chrono::duration<double, std::milli> longestHostPause(
    const std::vector<WireEvent>& events, std::size_t first, Clock::time_point returned) {
    std::chrono::duration<double, std::milli> longest{0};
    const auto pause = [&longest](Clock::time_point from, Clock::time_point to) {
        longest = std::max<std::chrono::duration<double, std::milli>>(
            longest, ScriptTime::at(to) - ScriptTime::at(from));
    };
    bool replied = false;
    Clock::time_point reply{};
    for (std::size_t i = first; i < events.size(); ++i) {
        if (!events[i].fromHost) {
            replied = true;
            reply = events[i].at;
        } else if (replied) {
            pause(reply, events[i].at);
            replied = false;
        }
    }
    if (replied) pause(reply, returned);
    return longest;
}

}  // namespace kalo::test
