// 24xx00 model: byte writes, the write cycle, acknowledge polling and reads.

#include <gtest/gtest.h>

#include <thread>

#include "RawClient.h"

namespace kalo::sim::testing {
namespace {

// Checks the EEPROM model's sixteen bytes, its write cycle and its address counter over the bus,
// with the model's own accessors as a second view. A write is committed by STOP, after which the
// chip acknowledges nothing until the cycle ends. Tests that need to meet the busy chip stretch
// the 4 ms cycle with a scale of 20; one that only needs the result shrinks it.
constexpr std::uint8_t kEeprom = 0x50;

TEST(Eeprom24xx00, NewChipReadsFFAtEveryAddressOfItsRange) {
    BridgeWithClient sim;
    for (std::uint8_t address = 0x50; address <= 0x57; ++address) {
        EXPECT_EQ(sim.client->readFrom(address, {0x00}, 16), Bytes(16, 0xFF))
            << "address " << int(address);
    }
}

TEST(Eeprom24xx00, WriteCycleAcknowledgesNothingUntilAcknowledgePollingSucceeds) {
    BridgeWithClient sim(1.0);
    auto& c = *sim.client;
    auto& chip = sim.bridge->chip<Eeprom24xx00Model>(kEeprom);
    // Chip time held: the polls come inside the 4 ms write cycle on a host of any speed.
    sim.bridge->holdTime();
    c.start();
    EXPECT_EQ(c.send(0xA0), 0x00);
    EXPECT_EQ(c.send(0x07), 0x00);
    EXPECT_EQ(c.send(0x5A), 0x00);
    c.stop();
    // Poll as the driver does: REPEATED START (on the idle bus first), address, no STOP between.
    auto poll = [&] {
        c.restart();
        return c.send(0xA0) == 0x00;
    };
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(poll()) << "poll " << i << " inside the write cycle";
        EXPECT_EQ(c.cmd({0xB0}), Bytes{0x01});
    }
    sim.bridge->advanceTime(3ms);
    EXPECT_FALSE(poll()) << "just before the cycle's end";
    sim.bridge->advanceTime(1ms);
    EXPECT_TRUE(poll()) << "acknowledged once the cycle is over";
    c.stop();
    EXPECT_EQ(chip.byteAt(0x07), 0x5A);
    EXPECT_EQ(chip.writeCycles(), 1);
    EXPECT_EQ(c.readFrom(0x56, {0x07}, 1), Bytes{0x5A});
}

TEST(Eeprom24xx00, BusyChipRefusesEvenItsReadAddress) {
    BridgeWithClient sim(1.0);
    sim.bridge->holdTime();  // the write cycle lasts until time moves on
    auto& c = *sim.client;
    ASSERT_TRUE(c.writeTo(kEeprom, {0x00, 0x11}));
    c.start();
    EXPECT_EQ(c.send(0xA1), 0x01);
    EXPECT_EQ(c.cmd({0xA2}), (Bytes{0x00, 0xFF})) << "nobody drives the bus";
    c.stop();
}

TEST(Eeprom24xx00, OnlyTheLowNibbleOfTheWordAddressCountsAndSurplusBytesAreRefused) {
    BridgeWithClient sim(0.01);
    auto& c = *sim.client;
    auto& chip = sim.bridge->chip<Eeprom24xx00Model>(kEeprom);
    // 0x13 addresses cell 3. The 0x42 is taken and the 0x43 refused, so writeTo reports failure
    // although the first byte is stored.
    EXPECT_FALSE(c.writeTo(kEeprom, {0x13, 0x42, 0x43}));
    std::this_thread::sleep_for(2ms);
    EXPECT_EQ(chip.byteAt(0x03), 0x42);
    EXPECT_EQ(chip.byteAt(0x04), 0xFF) << "no page write";
}

TEST(Eeprom24xx00, ReadingOnWrapsAndContinuesAtTheCounter) {
    BridgeWithClient sim;
    auto& chip = sim.bridge->chip<Eeprom24xx00Model>(kEeprom);
    std::array<std::uint8_t, 16> bytes{};
    for (std::uint8_t i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(0xE0 + i);
    chip.setContents(bytes);
    // Reading from 0x0E passes cell 15 and wraps to 0 and 1. The counter then stands at 2, where
    // the next read goes on without a word address.
    EXPECT_EQ(sim.client->readFrom(kEeprom, {0x0E}, 4), (Bytes{0xEE, 0xEF, 0xE0, 0xE1}));
    EXPECT_EQ(sim.client->readFrom(kEeprom, {}, 2), (Bytes{0xE2, 0xE3})) << "current address";
}

TEST(Eeprom24xx00, WriteEndedByRepeatedStartIsDropped) {
    BridgeWithClient sim;
    auto& c = *sim.client;
    auto& chip = sim.bridge->chip<Eeprom24xx00Model>(kEeprom);
    c.start();
    c.send(0xA0);
    c.send(0x02);
    c.send(0x99);
    // The repeated START takes the place of the STOP that would have committed 0x99. The chip
    // therefore answers its address at once and cell 2 stays blank.
    c.restart();
    EXPECT_EQ(c.send(0xA1), 0x00) << "no write cycle started";
    c.cmd({0xA2});
    c.stop();
    EXPECT_EQ(chip.byteAt(0x02), 0xFF);
    EXPECT_EQ(chip.writeCycles(), 0);
}

TEST(Eeprom24xx00, HeldBusyStaysSilentUntilReleased) {
    BridgeWithClient sim;
    auto& chip = sim.bridge->chip<Eeprom24xx00Model>(kEeprom);
    chip.holdBusy(true);
    // Twenty refusals in a row show that the hold does not end by itself, as a write cycle would.
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(sim.client->probe(kEeprom));
    chip.holdBusy(false);
    EXPECT_TRUE(sim.client->probe(kEeprom));
}

}  // namespace
}  // namespace kalo::sim::testing
