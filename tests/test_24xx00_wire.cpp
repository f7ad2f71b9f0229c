// The 24xx00 EEPROM driver's transactions, byte for byte against a scripted bridge.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "kalo/cls24xx00_v100.h"
#include "kalo/clsSerialPort_v100.h"
#include "support/Expectations.h"
#include "support/ScriptedBridge.h"

namespace kalo::test {
namespace {

using namespace std::chrono_literals;

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

class EEPROMWire : public ::testing::Test {
  protected:
    void SetUp() override { serialPort.CommunicationPort_OpenByPortNumber(bridge.port()); }

    void chipReads(std::uint8_t wordAddress, std::uint8_t value) {
        bridge.start().send(0xA0).send(wordAddress).restart().send(0xA1).receiveNack(value).stop();
    }
    // START, 0xA0, word address, data, STOP: the write before the polling.
    void chipTakesByte(std::uint8_t wordAddress, std::uint8_t value) {
        bridge.start().send(0xA0).send(wordAddress).send(value).stop();
    }
    void pollAnswered(std::uint8_t code) { bridge.restart().send(0xA0, code); }

    ScriptedBridge bridge;
    clsSerialPort_v100 serialPort;
    cls24xx00_v100 eeprom;
};

TEST_F(EEPROMWire, AReadIsARandomReadOfOneByte) {
    chipReads(0x05, 0x3C);
    EXPECT_EQ(eeprom.Byte_Read(0x05), 0x3C);
    EXPECT_TRUE(bridge.finish());
}

TEST_F(EEPROMWire, OnlyTheLowFourBitsOfTheAddressCount) {
    struct Case {
        std::uint8_t address, word;
    };
    const Case cases[] = {{0x13, 0x03}, {0xFF, 0x0F}, {0x10, 0x00}, {0x0F, 0x0F}, {0xA7, 0x07}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.address));
        chipReads(c.word, 0x11);
        EXPECT_EQ(eeprom.Byte_Read(c.address), 0x11);
        chipTakesByte(c.word, 0x22);
        pollAnswered(ACK);
        bridge.stop();
        eeprom.Byte_Write(c.address, 0x22);
        EXPECT_TRUE(bridge.finish());
    }
}

TEST_F(EEPROMWire, AWriteAcknowledgedAtTheFirstPollEndsWithOneStop) {
    chipTakesByte(0x0A, 0xFF);
    pollAnswered(ACK);  // STOP, REPEATED START, 0xA0 answered ACK, STOP
    bridge.stop();
    eeprom.Byte_Write(0x0A, 0xFF);
    EXPECT_TRUE(bridge.finish());
}

TEST_F(EEPROMWire, PollingGoesOnBackToBackUntilTheChipAcknowledges) {
    chipTakesByte(0x01, 0x00);
    pollAnswered(NACK);
    pollAnswered(NACK);
    pollAnswered(ACK);
    bridge.stop();
    eeprom.Byte_Write(0x01, 0x00);
    EXPECT_TRUE(bridge.finish());
}

TEST_F(EEPROMWire, OnlyAnAckEndsThePolling) {
    chipTakesByte(0x02, 0x55);
    pollAnswered(0x07);  // neither ACK nor NACK: the chip has not acknowledged
    pollAnswered(ACK);
    bridge.stop();
    eeprom.Byte_Write(0x02, 0x55);
    EXPECT_TRUE(bridge.finish());
}

TEST_F(EEPROMWire, AWriteDoesNotReturnBeforeAPollIsAcknowledged) {
    chipTakesByte(0x03, 0x99);
    pollAnswered(NACK);
    bridge.restart().send(0xA0).after(60ms);  // the write cycle ends while this poll waits
    bridge.stop();
    auto began = Clock::now();
    eeprom.Byte_Write(0x03, 0x99);
    EXPECT_GE(millisecondsBetween(began, Clock::now()), 60.0);
    EXPECT_TRUE(bridge.finish());
}

TEST_F(EEPROMWire, AChipThatNeverAcknowledgesAgainIsGivenUpOnAfterTheLimit) {
    // Two quick polls well inside the limit, then one that the chip answers late, after the
    // limit has run out: the driver gives up there instead of polling on.
    chipTakesByte(0x04, 0x42);
    pollAnswered(NACK);
    pollAnswered(NACK);
    bridge.restart().sendNack(0xA0).after(120ms);
    bridge.busReset();
    EXPECT_TRUE(raises([&] { eeprom.Byte_Write(0x04, 0x42); }, SLAVE_DID_NOT_ACKNOWLEDGE,
                       "cls24xx00_v100: Byte_Write"));
    EXPECT_TRUE(bridge.finish());
    // Polling began at the reply to the STOP (step 4) and ended at the bus reset (step 11).
    double polled = millisecondsBetween(bridge.replySentAt(4), bridge.requestArrivedAt(11));
    EXPECT_GE(polled, 100.0);
    EXPECT_EQ(cls24xx00_v100::AcknowledgePollingLimit, 100ms);

    // The bus and the driver are fine for the next access.
    chipReads(0x04, 0x42);
    EXPECT_EQ(eeprom.Byte_Read(0x04), 0x42);
}

TEST_F(EEPROMWire, ANackBeforeThePollingResetsTheBusAndEndsTheAccess) {
    // Write: address, word address, data; a failed write does no polling.
    bridge.start().sendNack(0xA0).busReset();
    EXPECT_TRUE(raises([&] { eeprom.Byte_Write(0x00, 0x01); }, SLAVE_DID_NOT_ACKNOWLEDGE,
                       "cls24xx00_v100: Byte_Write"));
    bridge.start().send(0xA0).sendNack(0x00).busReset();
    EXPECT_TRUE(raises([&] { eeprom.Byte_Write(0x00, 0x01); }, SLAVE_DID_NOT_ACKNOWLEDGE,
                       "cls24xx00_v100: Byte_Write"));
    bridge.start().send(0xA0).send(0x00).sendNack(0x01).busReset();
    EXPECT_TRUE(raises([&] { eeprom.Byte_Write(0x00, 0x01); }, SLAVE_DID_NOT_ACKNOWLEDGE,
                       "cls24xx00_v100: Byte_Write"));
    EXPECT_TRUE(bridge.finish());

    // Read: address, word address (no REPEATED START follows), read address (no receive).
    bridge.start().sendNack(0xA0).busReset();
    EXPECT_TRUE(raises([&] { eeprom.Byte_Read(0x0E); }, SLAVE_DID_NOT_ACKNOWLEDGE,
                       "cls24xx00_v100: Byte_Read"));
    bridge.start().send(0xA0).sendNack(0x0E).busReset();
    EXPECT_TRUE(raises([&] { eeprom.Byte_Read(0x0E); }, SLAVE_DID_NOT_ACKNOWLEDGE,
                       "cls24xx00_v100: Byte_Read"));
    bridge.start().send(0xA0).send(0x0E).restart().sendNack(0xA1).busReset();
    EXPECT_TRUE(raises([&] { eeprom.Byte_Read(0x0E); }, SLAVE_DID_NOT_ACKNOWLEDGE,
                       "cls24xx00_v100: Byte_Read"));
    EXPECT_TRUE(bridge.finish());
}

TEST_F(EEPROMWire, ABusMasterErrorPassesThroughAndEndsThePolling) {
    bridge.start().send(0xA0).send(0x0E).restart().send(0xA1).receiveNack(0x00).noReply();
    EXPECT_TRUE(raises([&] { eeprom.Byte_Read(0x0E); }, SERIAL_COMMUNICATION_TIMEOUT,
                       "cls24xx00_v100: Byte_Read"));
    EXPECT_TRUE(bridge.finish());

    chipTakesByte(0x06, 0x60);
    pollAnswered(NACK);
    bridge.restart(0x01);  // no reset and no STOP follow
    EXPECT_TRUE(raises([&] { eeprom.Byte_Write(0x06, 0x60); }, REPEATED_START_CONDITION_FAILED,
                       "cls24xx00_v100: Byte_Write"));
    EXPECT_TRUE(bridge.finish());
}

}  // namespace
}  // namespace kalo::test
