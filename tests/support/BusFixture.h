#pragma once

// A scripted bridge with the port open on it and a bus master: the usual start of a wire test.
// Members end in reverse order, so the bus master closes the port before the bridge checks that
// its script was used up.

#include <gtest/gtest.h>

#include "kalo/clsSerialPort_v100.h"
#include "kalo/clsVantor_v100.h"
#include "support/Expectations.h"
#include "support/ScriptedBridge.h"

namespace kalo::test {

class BusFixture : public ::testing::Test {
  protected:
    void SetUp() override { serialPort.CommunicationPort_OpenByPortNumber(bridge.port()); }

    ScriptedBridge bridge;
    clsSerialPort_v100 serialPort;
    clsVantor_v100 bus;
};

inline double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace kalo::test
