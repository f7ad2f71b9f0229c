// A port the library holds is refused to a second program, and to a second port of this program
// with the right reason; the exchanges go on, and the claim is the holder's to drop.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "kalo/Bridge.h"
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

// Whether the tty's exclusive flag is set: an open refused with EBUSY says so (not root); root
// gets in and asks.
std::optional<bool> exclusiveFlag(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EBUSY ? std::optional<bool>(true) : std::nullopt;
    int flag = 0;
    bool known = ::ioctl(fd, TIOCGEXCL, &flag) == 0;
    ::close(fd);
    return known ? std::optional<bool>(flag != 0) : std::nullopt;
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

TEST_F(ClaimedPort, ARefusedProgramLeavesTheHoldersExclusiveClaimInPlace) {
    ASSERT_EQ(exclusiveFlag(bridge.path()), true);
    EXPECT_EQ(runProbe(bridge.path()).rfind("0x80040305 ", 0), 0u);
    EXPECT_EQ(exclusiveFlag(bridge.path()), true);  // the refused program did not clear it
    EXPECT_EQ(runProbe(bridge.path()).rfind("0x80040305 ", 0), 0u);
    bridge.start();
    bus.StartCondition();
}

TEST_F(ClaimedPort, ASecondPortOnTheSameThreadIsToldItIsThisThreadsOwn) {
    Error refused = caught([&] { Bridge second(bridge.path()); });
    EXPECT_EQ(refused.number(), SERIAL_PORT_IN_USE);
    EXPECT_EQ(refused.description(), bridge.path() +
                                         " is already open in this program, on this thread "
                                         "(another Bridge or the thread's shared port holds it)");
    bridge.start();
    bus.StartCondition();
}

TEST_F(ClaimedPort, IsFreeForOthersOnceClosed) {
    serialPort.CommunicationPort_Close();
    EXPECT_EQ(exclusiveFlag(bridge.path()), false);
    EXPECT_EQ(runProbe(bridge.path()), "0x00000000\n");
    serialPort.CommunicationPort_OpenExistingPort();
    bridge.start();
    bus.StartCondition();
}

}  // namespace
}  // namespace kalo::test
