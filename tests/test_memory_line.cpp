// The scripted bridge's line in memory, which the wire tests use where there are no
// pseudo-terminals (Windows): tested here on every system, against the same expectations as the
// pseudo-terminal.

#include <gtest/gtest.h>

#include <array>

#include "kalo/Bridge.h"
#include "kalo/clsSerialPort_v100.h"
#include "kalo/clsVantor_v100.h"
#include "support/Expectations.h"
#include "support/ScriptedBridge.h"

namespace kalo::test {
namespace {

// The call fails with `number`, and its description holds `words`.
template <class Call>
::testing::AssertionResult failsWith(Call&& call, std::int32_t number, const std::string& words) {
    const Error e = caught(std::forward<Call>(call));
    if (e.number() == number && e.description().find(words) != std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << e.what();
}

TEST(MemoryLine, CarriesATransactionByteForByte) {
    ScriptedBridge wire(9, makeMemoryLine());
    Bridge bridge(wire.path());
    wire.start()
        .send(0x90)
        .send(0xAA)
        .restart()
        .send(0x91)
        .receiveAck(0x19)
        .receiveNack(0x80)
        .stop();
    std::uint8_t reg = 0xAA, temperature[2] = {};
    std::array messages{I2cMessage::write(0x48, {&reg, 1}), I2cMessage::read(0x48, temperature)};
    bridge.transfer(messages);
    EXPECT_TRUE(wire.finish());
    EXPECT_EQ(temperature[0], 0x19);
    EXPECT_EQ(temperature[1], 0x80);
}

TEST(MemoryLine, StrayBytesAreDiscardedAndANoReplyTimesOut) {
    ScriptedBridge wire(9, makeMemoryLine());
    clsSerialPort_v100 port;
    port.CommunicationPort_OpenByPortNumber(wire.port());
    clsVantor_v100 bus;
    wire.inject({0x55, 0x66});
    wire.stop();
    bus.StopCondition();  // the stray bytes are not taken for the reply
    wire.expect({0x80}, {}).noReply();
    EXPECT_TRUE(failsWith([&] { bus.StartCondition(); }, SERIAL_COMMUNICATION_TIMEOUT, "timeout"));
    EXPECT_TRUE(wire.finish());
}

TEST(MemoryLine, AHangUpIsADisconnectAndThePathIsGone) {
    ScriptedBridge wire(9, makeMemoryLine());
    Bridge bridge(wire.path());
    wire.hangUp();
    EXPECT_TRUE(failsWith([&] { bridge.stop(); }, SERIAL_DEVICE_DISCONNECTED, "went away"));
    EXPECT_TRUE(failsWith([&] { Bridge again(wire.path()); }, SERIAL_CANNOT_OPEN, "down"));
}

TEST(MemoryLine, OtherPathsStillOpenTheSystemsDevices) {
    ScriptedBridge wire(9, makeMemoryLine());
#if defined(_WIN32)
    const char* absent = "COM199";
#else
    const char* absent = "/nonexistent/kalo-port";
#endif
    EXPECT_TRUE(failsWith([&] { Bridge bridge(absent); }, SERIAL_CANNOT_OPEN, absent));
}

}  // namespace
}  // namespace kalo::test
