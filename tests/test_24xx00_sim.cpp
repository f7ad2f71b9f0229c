// The 24xx00 EEPROM driver end to end, against the simulated bridge over a pseudo-terminal.

#if KALO_HAVE_SIM

#include <gtest/gtest.h>

#include <kalo_sim/kalo_sim.h>
#include <atomic>
#include <chrono>
#include <memory>

#include "kalo/cls24xx00_v100.h"
#include "kalo/clsSerialPort_v100.h"
#include "support/Expectations.h"

namespace kalo::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint8_t kPort = 34;

class EEPROMSim : public ::testing::Test {
  protected:
    void SetUp() override {
        MapCommunicationPort(kPort, bridge->devicePath());
        serialPort.CommunicationPort_OpenByPortNumber(kPort);
        // Count the polls the chip turned away: a send of 0xA0 answered NACK.
        bridge->setTraceHook([this](const sim::TraceEntry& e) {
            if (e.command.size() == 2 && e.command[0] == 0x91 && e.command[1] == 0xA0 &&
                e.reply.size() == 2 && e.reply[1] == 0x01)
                ++refusedPolls;
        });
    }
    void TearDown() override {
        bridge->setTraceHook(nullptr);
        MapCommunicationPort(kPort, "");
    }

    sim::Eeprom24xx00Model& chip() { return bridge->chip<sim::Eeprom24xx00Model>(0x50); }

    // Real chip timing: each write cycle takes 4 ms.
    std::unique_ptr<sim::SimulatedBridge> bridge =
        sim::SimulatedBridge::Builder().withChip<sim::Eeprom24xx00Model>(0x50).build();
    std::atomic<int> refusedPolls{0};
    clsSerialPort_v100 serialPort;
    std::unique_ptr<cls24xx00_v100> eeprom = std::make_unique<cls24xx00_v100>();
};

TEST_F(EEPROMSim, BytesWrittenAreThereForANewDriver) {
    EXPECT_EQ(eeprom->Byte_Read(0x07), 0xFF);  // a new chip reads 0xFF everywhere
    for (int address = 0; address < 16; ++address) {
        eeprom->Byte_Write(static_cast<std::uint8_t>(address),
                           static_cast<std::uint8_t>(0x10 * address + 0x0F - address));
        EXPECT_FALSE(chip().busy()) << "returned during the write cycle of byte " << address;
    }
    EXPECT_EQ(chip().writeCycles(), 16);
    EXPECT_GT(refusedPolls.load(), 0) << "the write cycles were not waited out by polling";

    eeprom.reset();  // the end of a driver closes the port
    serialPort.CommunicationPort_OpenExistingPort();
    cls24xx00_v100 fresh;
    for (int address = 0; address < 16; ++address) {
        SCOPED_TRACE(address);
        EXPECT_EQ(fresh.Byte_Read(static_cast<std::uint8_t>(address)),
                  0x10 * address + 0x0F - address);
        EXPECT_EQ(chip().byteAt(static_cast<std::uint8_t>(address)),
                  0x10 * address + 0x0F - address);
    }
}

TEST_F(EEPROMSim, TheHighBitsOfTheAddressAreDropped) {
    eeprom->Byte_Write(0xF3, 0x5A);
    EXPECT_EQ(chip().byteAt(0x03), 0x5A);
    EXPECT_EQ(eeprom->Byte_Read(0x23), 0x5A);
    EXPECT_EQ(eeprom->Byte_Read(0x03), 0x5A);
}

TEST_F(EEPROMSim, AChipThatNeverAcknowledgesAfterTheDataIsGivenUpOn) {
    // The write's own address byte goes through; every poll after it is refused.
    bridge->inject(sim::Fault::nackByte(0xA0).onCommand(0x91).nthMatch(2).always());
    auto began = Clock::now();
    EXPECT_TRUE(raises([&] { eeprom->Byte_Write(0x09, 0x99); }, SLAVE_DID_NOT_ACKNOWLEDGE,
                       "cls24xx00_v100: Byte_Write"));
    EXPECT_GE(Clock::now() - began, cls24xx00_v100::AcknowledgePollingLimit);
    EXPECT_EQ(bridge->busState(), sim::BusState::Idle);  // the bus was reset

    bridge->clearFaults();
    EXPECT_EQ(eeprom->Byte_Read(0x09), 0x99);  // the chip did take the byte
}

TEST_F(EEPROMSim, AChipHeldBusyRefusesTheWriteAtOnce) {
    chip().holdBusy(true);
    EXPECT_TRUE(raises([&] { eeprom->Byte_Write(0x01, 0x11); }, SLAVE_DID_NOT_ACKNOWLEDGE,
                       "cls24xx00_v100: Byte_Write"));
    EXPECT_EQ(bridge->busState(), sim::BusState::Idle);
    chip().holdBusy(false);
    EXPECT_EQ(eeprom->Byte_Read(0x01), 0xFF);
}

}  // namespace
}  // namespace kalo::test

#endif  // KALO_HAVE_SIM
