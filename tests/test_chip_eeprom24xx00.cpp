// kalo::chips::Eeprom24xx00 on a kalo::Bridge, byte for byte against a scripted bridge: on a
// transaction-level bus the write cycle is waited for with quick writes.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>

#include "kalo/chips/Eeprom24xx00.h"
#include "support/ChipCases.h"

namespace kalo::test {
namespace {

using chips::Eeprom24xx00;

// Tests the 24xx00 EEPROM driver, above all how it waits for a write cycle to end. Reads and
// writes run against a scripted bridge, where the chip's NACK of its address means that it is
// still busy. Two small fake buses then cover what a script handles poorly: an adapter that
// rejects empty messages, and a chip that never answers again. Both count or log the transfers, so
// the tests can judge the polling itself.
std::string none() {
    return {};
}

// An address byte with no data, which asks whether the chip answers without changing a cell. 0xA0
// is address 0x50 with the write bit.
void quickWrite(ScriptedBridge& w, std::uint8_t ack) {
    w.start().send(0xA0, ack).stop();
}

const ChipCase<Eeprom24xx00> kCases[] = {
    {"a random read", 0x50, [](Eeprom24xx00& e) { return hexText(e.read(0x03)); },
     [](ScriptedBridge& w) {
         w.start().send(0xA0).send(0x03).restart().send(0xA1).receiveNack(0x42).stop();
     },
     "0x42"},
    {"a sequential read", 0x57,
     [](Eeprom24xx00& e) {
         std::array<std::uint8_t, 3> b{};
         e.read(0x0E, b);
         return hexText(b[0]) + hexText(b[1]) + hexText(b[2]);
     },
     [](ScriptedBridge& w) {
         w.start()
             .send(0xAE)
             .send(0x0E)
             .restart()
             .send(0xAF)
             .receiveAck(1)
             .receiveAck(2)
             .receiveNack(3)
             .stop();
     },
     "0x010x020x03"},
    {"a byte write, then quick writes until the chip acknowledges", 0x50,
     [](Eeprom24xx00& e) {
         e.write(0x0F, 0x99);
         return none();
     },
     [](ScriptedBridge& w) {
         w.start().send(0xA0).send(0x0F).send(0x99).stop();
         quickWrite(w, NACK);
         quickWrite(w, NACK);
         quickWrite(w, ACK);
     },
     ""},
    {"a chip still in its write cycle at a poll begun after the limit is given up on", 0x50,
     [](Eeprom24xx00& e) {
         e.write(0x0E, 0x77);
         return none();
     },
     [](ScriptedBridge& w) {
         w.start().send(0xA0).send(0x0E).send(0x77).stop();
         quickWrite(w, NACK);
         // Begun inside the limit and answered past it: the chip was seen busy inside it only.
         w.start().send(0xA0, NACK).after(std::chrono::milliseconds(120)).stop();
         quickWrite(w, NACK);
     },
     "", TRANSFER_ADDRESS_NACK, "Eeprom24xx00: write"},
    {"a NACK of the data byte does no polling", 0x50,
     [](Eeprom24xx00& e) {
         e.write(0x01, 0x99);
         return none();
     },
     [](ScriptedBridge& w) { w.start().send(0xA0).send(0x01).sendNack(0x99).stop(); }, "",
     TRANSFER_DATA_NACK, "Eeprom24xx00: write"},
    {"no cell beyond 0x0F", 0x50, [](Eeprom24xx00& e) { return hexText(e.read(0x10)); },
     [](ScriptedBridge&) {}, "", CHIP_VALUE_OUT_OF_RANGE, "Eeprom24xx00: read"},
    {"a failure other than a NACK ends the polling", 0x50,
     [](Eeprom24xx00& e) {
         e.write(0x02, 0x00);
         return none();
     },
     [](ScriptedBridge& w) {
         w.start().send(0xA0).send(0x02).send(0x00).stop();
         quickWrite(w, NACK);
         w.start(0x01).stop();
     },
     "", START_CONDITION_FAILED, "Eeprom24xx00: write"},
};

TEST(ChipEeprom24xx00, OperationsOnTheWire) {
    runChipCases<Eeprom24xx00>(kCases);
}

// A chip that never acknowledges again is given up on after the limit, with the bus's NACK.
class NeverAcknowledging final : public I2cBus {
  public:
    void transfer(std::span<I2cMessage> messages) override {
        ++transfers;
        // The first transfer is the byte write and succeeds. After it each single empty message,
        // the form of a quick write, gets a NACK.
        if (transfers > 1 && messages.size() == 1 && messages[0].data.empty())
            throw Error(TRANSFER_ADDRESS_NACK, "Bus: transfer", "No chip acknowledged 0x50");
    }
    int transfers = 0;
};

// An adapter that cannot send a message without bytes: the poll reads a byte instead.
class NoQuickWrites final : public I2cBus {
  public:
    void transfer(std::span<I2cMessage> messages) override {
        // Logged before either throw, so refused transfers appear too and log.size() below already
        // includes the current one.
        log.push_back(messages.size() == 1 && messages[0].isRead() ? 'r' : 'w');
        if (messages.size() == 1 && messages[0].data.empty())
            throw Error(TRANSFER_INVALID_REQUEST, "Bus: transfer", "No zero-length messages");
        // The first read is the third transfer and gets a NACK; the second is the fourth and
        // succeeds, so polling must go on after a failed read.
        if (messages.size() == 1 && messages[0].isRead() && log.size() < 4)
            throw Error(TRANSFER_ADDRESS_NACK, "Bus: transfer", "No chip acknowledged 0x50");
    }
    std::string log;
};

TEST(ChipEeprom24xx00, AnAdapterWithoutQuickWritesPollsWithOneByteReads) {
    NoQuickWrites bus;
    Eeprom24xx00 chip(bus);
    chip.write(1, 2);
    // A third w would mean that the driver tried quick writes again after the adapter had refused
    // one.
    EXPECT_EQ(bus.log, "wwrr");  // the byte write, the refused quick write, two reads
}

// A first poll that a slow host or adapter takes past the limit to answer with a NACK: the chip
// was seen busy inside the limit only.
class SlowFirstPoll final : public I2cBus {
  public:
    void transfer(std::span<I2cMessage> messages) override {
        if (messages.size() != 1 || !messages[0].data.empty()) return;  // the byte write
        if (++polls > 1) return;
        std::this_thread::sleep_for(chips::kWriteCycleLimit + std::chrono::milliseconds(20));
        throw Error(TRANSFER_ADDRESS_NACK, "Bus: transfer", "No chip acknowledged 0x50");
    }
    int polls = 0;
};

TEST(ChipEeprom24xx00, APollThatEndsPastTheLimitIsFollowedByAnother) {
    SlowFirstPoll bus;
    Eeprom24xx00 chip(bus);
    chip.write(3, 4);
    EXPECT_EQ(bus.polls, 2) << "only a poll begun after the limit gives up";
}

TEST(ChipEeprom24xx00, WriteCyclePollingIsBounded) {
    NeverAcknowledging bus;
    Eeprom24xx00 chip(bus);
    const auto began = Clock::now();
    // The bus raises the error as "Bus: transfer"; the driver keeps the number but puts its own
    // operation in the source.
    EXPECT_TRUE(raises([&] { chip.write(0, 0); }, TRANSFER_ADDRESS_NACK, "Eeprom24xx00: write"));
    // Giving up early would fail a chip that is merely slow, so the whole limit must have passed.
    EXPECT_GE(Clock::now() - began, chips::kWriteCycleLimit);
    EXPECT_LT(bus.transfers, 200) << "polls are spaced, not back to back";
}

}  // namespace
}  // namespace kalo::test
