// The bus master end to end against the simulated bridge, over a real pseudo-terminal.

#if KALO_HAVE_SIM

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "kalo/kalo.h"
#include "kalo_sim/kalo_sim.h"
#include "support/Expectations.h"

namespace kalo::test {
namespace {

using namespace std::chrono_literals;

// Runs bus operations through a serial port number into a simulated bridge, whose chip models
// answer, and checks results, errors and bus state. The fixture maps the number to the bridge's
// device path, then SetUp opens it. The port and bus objects are not handed to each other, yet bus
// calls need the port open. Tests also hold the bridge directly, to set what chips sense, inject
// faults or read back stored bytes.
constexpr std::uint8_t kSimPort = 41;

class VantorOnSimulator : public ::testing::Test {
  protected:
    // Simulated delays shrink to a hundredth: a 4 ms EEPROM write cycle would last 0.04 ms.
    VantorOnSimulator()
        : bridge(sim::SimulatedBridge::Builder().withDefaultChips().timeScale(0.01).build()) {
        // The mapping has to exist before SetUp opens the number; GoogleTest constructs the
        // fixture first.
        MapCommunicationPort(kSimPort, bridge->devicePath());
    }
    ~VantorOnSimulator() override { MapCommunicationPort(kSimPort, ""); }

    void SetUp() override { serialPort.CommunicationPort_OpenByPortNumber(kSimPort); }

    /// START, 0x90, command, REPEATED START, 0x91, MSB (ACK), LSB (NACK), STOP.
    std::uint16_t readDs1631(std::uint8_t command) {
        bus.StartCondition();
        // ASSERT_ macros need a void function, so a NACK here records a failure and the
        // transaction still runs on to STOP.
        EXPECT_EQ(bus.SendByte_WithSlave_ACK_Check(0x90), ACK);
        EXPECT_EQ(bus.SendByte_WithSlave_ACK_Check(command), ACK);
        bus.RepeatedStartCondition();
        EXPECT_EQ(bus.SendByte_WithSlave_ACK_Check(0x91), ACK);
        const std::uint8_t msb = bus.ReceiveByte_WithMasterACK();
        // The NACK tells the chip that no more bytes are wanted, so it releases the data line and
        // STOP can follow.
        const std::uint8_t lsb = bus.ReceiveByte_WithMasterNACK();
        bus.StopCondition();
        return static_cast<std::uint16_t>(msb << 8 | lsb);
    }

    // Members end in reverse order: the bus master and the port close before the bridge goes.
    std::unique_ptr<sim::SimulatedBridge> bridge;
    clsSerialPort_v100 serialPort;
    clsVantor_v100 bus;
};

TEST_F(VantorOnSimulator, ReadsTheDs1631TemperatureRegisterByHand) {
    auto& thermometer = bridge->chip<sim::Ds1631Model>(0x48);
    thermometer.setTemperature(25.0625);
    // 0xC400 is a signed count of 1/256 degC: the high byte 0xC4 is -60, not the 25.0625 just set.
    EXPECT_EQ(readDs1631(0xAA), 0xC400) << "no conversion since power-up";

    bus.StartCondition();
    ASSERT_EQ(bus.SendByte_WithSlave_ACK_Check(0x90), ACK);
    ASSERT_EQ(bus.SendByte_WithSlave_ACK_Check(0x51), ACK);  // start converting
    bus.StopCondition();
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    // The one-byte configuration fills both halves of the result, so the shift leaves one copy and
    // 0x80 tests its conversion-done bit. If the deadline ends the loop, the temperature check
    // below reports it.
    while ((readDs1631(0xAC) >> 8 & 0x80) == 0 && std::chrono::steady_clock::now() < deadline) {
    }
    // 25.0625 * 256 = 6416 = 0x1910.
    EXPECT_EQ(readDs1631(0xAA), 0x1910);
    EXPECT_EQ(bus.GetSlave_ACK_Or_NACK_Response(), ACK);
}

TEST_F(VantorOnSimulator, AbsentChipAndUnacknowledgedBytesReadAsNack) {
    bus.StartCondition();
    // 0x22 is the write address of chip 0x11, where nothing answers.
    EXPECT_EQ(bus.SendByte_WithSlave_ACK_Check(0x22), NACK);
    EXPECT_EQ(bus.GetSlave_ACK_Or_NACK_Response(), NACK);
    bus.BusReset();
    // Matches the data byte 0xAA, so the address byte 0x90 is still acknowledged.
    bridge->inject(sim::Fault::nackByte(0xAA));
    bus.StartCondition();
    EXPECT_EQ(bus.SendByte_WithSlave_ACK_Check(0x90), ACK);
    EXPECT_EQ(bus.SendByte_WithSlave_ACK_Check(0xAA), NACK);
    bus.BusReset();
    EXPECT_EQ(bridge->busState(), sim::BusState::Idle);
}

TEST_F(VantorOnSimulator, ReceiveWithSeparateMasterAcknowledge) {
    bus.StartCondition();
    bus.SendByte_WithNoSlave_ACK_Check(0x91);  // DS1631 read, last command 0xAA
    EXPECT_EQ(bus.ReceiveByte_WithNoMaster_ACK_Or_NACK(), 0xC4);
    // The receive before it sent no acknowledge bit, so this must come before the next byte is
    // read.
    bus.MasterACK();
    EXPECT_EQ(bus.ReceiveByte_WithNoMaster_ACK_Or_NACK(), 0x00);
    bus.MasterNACK();
    bus.StopCondition();
}

TEST_F(VantorOnSimulator, MisuseTheBridgeRefusesRaisesTheOperationsError) {
    // No START has been sent, so the bridge refuses each of these three operations with a non-zero
    // status.
    EXPECT_TRUE(raises([&] { bus.ReceiveByte_WithMasterACK(); }, RECEIVE_BYTE_FAILED,
                       "clsVantor_v100: ReceiveByte_WithMasterACK"));
    EXPECT_TRUE(
        raises([&] { bus.MasterNACK(); }, MASTER_NACK_FAILED, "clsVantor_v100: MasterNACK"));
    EXPECT_TRUE(raises([&] { bus.SendByte_WithSlave_ACK_Check(0x90); }, SEND_BYTE_FAILED,
                       "clsVantor_v100: SendByte_WithSlave_ACK_Check"));
    // The second reply bytes of the failed exchanges were left unread; the next one is clean.
    bus.StartCondition();
    EXPECT_EQ(bus.SendByte_WithSlave_ACK_Check(0x90), ACK);
    bus.StopCondition();
}

TEST_F(VantorOnSimulator, InjectedFaultsReachTheClientAsErrors) {
    // Keyed by the bridge's command code: 0x80 is StartCondition. It fails one exchange, as the
    // START after the next injection succeeds.
    bridge->inject(sim::Fault::failStatus(0x80));
    EXPECT_TRUE(raises([&] { bus.StartCondition(); }, START_CONDITION_FAILED,
                       "clsVantor_v100: StartCondition"));

    // 0xA2 is ReceiveByte_WithMasterNACK, so START and the address byte pass and only the receive
    // loses part of its reply.
    bridge->inject(sim::Fault::cutReply(0xA2));
    bus.StartCondition();
    bus.SendByte_WithSlave_ACK_Check(0x91);
    EXPECT_TRUE(raises([&] { bus.ReceiveByte_WithMasterNACK(); }, SERIAL_COMMUNICATION_TIMEOUT,
                       "clsVantor_v100: ReceiveByte_WithMasterNACK"));
    bus.BusReset();

    // A late reply: the exchange times out, and the next one throws the late byte away.
    bridge->inject(sim::Fault::delayReply(0x80, 320ms));
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(raises([&] { bus.StartCondition(); }, SERIAL_COMMUNICATION_TIMEOUT,
                       "clsVantor_v100: StartCondition"));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 250ms);
    // At least 250 ms have passed, and 150 more make 400, beyond the 320 ms delay.
    std::this_thread::sleep_for(150ms);  // the late status is waiting now
    // Only the reply to START was late; the bridge did carry it out, so the address byte is
    // acknowledged without another START.
    EXPECT_EQ(bus.SendByte_WithSlave_ACK_Check(0x90), ACK);
    bus.StopCondition();
}

TEST_F(VantorOnSimulator, SoftwareResetDiscardsWhatTheRestartingBridgeSends) {
    // Taken as a reply, the first stray byte, 0x56, would read as a failed status in the next
    // exchange.
    bridge->inject(sim::Fault::strayAfterReset({0x56, 0x31, 0x00, 0x01}, 30ms));
    bus.StartCondition();
    bus.SendByte_WithSlave_ACK_Check(0x90);
    bus.SoftwareReset();
    EXPECT_EQ(bridge->busState(), sim::BusState::Idle);
    // The address byte before the reset was acknowledged, so a remembered answer would have been
    // ACK.
    EXPECT_EQ(bus.GetSlave_ACK_Or_NACK_Response(), NACK) << "forgotten by the reset";
    EXPECT_EQ(readDs1631(0xA1), 0x0F00);
}

TEST_F(VantorOnSimulator, EepromByteWriteWithAcknowledgePolling) {
    auto& eeprom = bridge->chip<sim::Eeprom24xx00Model>(0x50);
    bridge->holdTime();  // the 4 ms write cycle lasts until time moves on, however slow the host
    bus.StartCondition();
    ASSERT_EQ(bus.SendByte_WithSlave_ACK_Check(0xA0), ACK);
    ASSERT_EQ(bus.SendByte_WithSlave_ACK_Check(0x0B), ACK);
    ASSERT_EQ(bus.SendByte_WithSlave_ACK_Check(0x3C), ACK);
    bus.StopCondition();
    for (int poll = 0; poll < 3; ++poll) {
        bus.RepeatedStartCondition();
        EXPECT_EQ(bus.SendByte_WithSlave_ACK_Check(0xA0), NACK)
            << "poll " << poll << " in the cycle";
    }
    bridge->advanceTime(4ms);
    bus.RepeatedStartCondition();
    EXPECT_EQ(bus.SendByte_WithSlave_ACK_Check(0xA0), ACK) << "the cycle is over";
    bus.StopCondition();
    EXPECT_EQ(eeprom.byteAt(0x0B), 0x3C);
    EXPECT_EQ(eeprom.writeCycles(), 1);
}

TEST_F(VantorOnSimulator, PortClosedAndReopenedKeepsTheBridgeServing) {
    for (int round = 0; round < 3; ++round) {
        serialPort.CommunicationPort_Close();
        // Takes no number: it reopens the port that SetUp chose.
        serialPort.CommunicationPort_OpenExistingPort();
        EXPECT_EQ(readDs1631(0xAC), 0x8C8C) << "the configuration, read twice; round " << round;
    }
}

}  // namespace
}  // namespace kalo::test

#endif  // KALO_HAVE_SIM
