// A port the library holds is refused to a second program, and the library's exchanges go on.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/BusFixture.h"

namespace kalo::test {
namespace {

std::string runProbe(const std::string& path) {
    std::string command = std::string(KALO_PORT_PROBE) + " " + path;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "cannot run the probe";
    char line[256] = {};
    std::string output = std::fgets(line, sizeof line, pipe) ? line : "";
    ::pclose(pipe);
    return output;
}

using ClaimedPort = BusFixture;

TEST_F(ClaimedPort, AnotherProcessIsToldThePortIsInUseAndTheExchangesGoOn) {
    bridge.start();
    bus.StartCondition();
    std::string probe = runProbe(bridge.path());
    EXPECT_EQ(probe.rfind("0x80040305 ", 0), 0u) << probe;
    EXPECT_NE(probe.find("in use"), std::string::npos) << probe;
    bridge.receiveNack(0x5A).stop();
    EXPECT_EQ(bus.ReceiveByte_WithMasterNACK(), 0x5A);
    bus.StopCondition();
}

TEST_F(ClaimedPort, IsFreeForOthersOnceClosed) {
    serialPort.CommunicationPort_Close();
    EXPECT_EQ(runProbe(bridge.path()), "0x00000000\n");
    serialPort.CommunicationPort_OpenExistingPort();
    bridge.start();
    bus.StartCondition();
}

}  // namespace
}  // namespace kalo::test
