// A mux channel's transactions byte for byte against a scripted bridge: the select before the
// transaction only when another was selected last, the deselect with DeselectAll, a select that
// fails failing the transaction, and writes to the mux that are not a channel's forcing a new
// select. Also the same rules on a parent that is not a Bridge.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "kalo/Bridge.h"
#include "kalo/Errno.h"
#include "kalo/MuxedBus.h"
#include "kalo/SMBus.h"
#include "support/ScriptedBridge.h"

namespace kalo::test {
namespace {

constexpr std::uint8_t kMux = 0x70;     // written as 0xE0
constexpr std::uint8_t kSensor = 0x76;  // 0xEC / 0xED
constexpr std::uint8_t kIdRegister = 0xD0;

void select(ScriptedBridge& w, std::uint8_t mask) {
    w.start().send(0xE0).send(mask).stop();
}
// A read byte data of the id register, answered with `value`.
void readId(ScriptedBridge& w, std::uint8_t value) {
    w.start().send(0xEC).send(kIdRegister).restart().send(0xED).receiveNack(value).stop();
}

std::uint8_t id(I2cBus& bus) {
    return SMBus(bus).readByteData(kSensor, kIdRegister);
}

// What a call raised: the number and description, or nothing.
std::optional<Error> failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& e) {
        return e;
    }
    return std::nullopt;
}

class MuxedBusWire : public ::testing::Test {
  protected:
    ScriptedBridge wire;
    Bridge bridge{wire.path()};
};

TEST_F(MuxedBusWire, SelectsOnlyWhenAnotherChannelWasSelectedLast) {
    MuxedBus zero(bridge, kMux, 0), three(bridge, kMux, 3);
    Bridge sameDevice(wire.path());  // another handle on the device shares its selections
    MuxedBus threeAgain(sameDevice, kMux, 3);

    select(wire, 0x08);
    readId(wire, 0x60);
    readId(wire, 0x61);  // still channel 3: no select
    readId(wire, 0x62);  // the other handle's channel 3: no select either
    select(wire, 0x01);
    readId(wire, 0x58);
    select(wire, 0x08);
    readId(wire, 0x63);

    EXPECT_EQ(id(three), 0x60);
    EXPECT_EQ(id(three), 0x61);
    EXPECT_EQ(id(threeAgain), 0x62);
    EXPECT_EQ(id(zero), 0x58);
    EXPECT_EQ(id(three), 0x63);
    EXPECT_TRUE(wire.finish());
}

TEST_F(MuxedBusWire, DeselectAllWritesZeroAfterEachTransactionAndSelectsAgain) {
    MuxedBus idleOff(bridge, kMux, 5, MuxIdle::DeselectAll);
    for (std::uint8_t value : {std::uint8_t{0x60}, std::uint8_t{0x61}}) {
        select(wire, 0x20);
        readId(wire, value);
        select(wire, 0x00);
    }
    // A transaction that fails (the chip is gone) is deselected too; its own error stands.
    select(wire, 0x20);
    wire.start().send(0xEC, NACK).stop();
    select(wire, 0x00);
    // A deselect that fails leaves the transaction's result as it was.
    select(wire, 0x20);
    readId(wire, 0x62);
    wire.start().send(0xE0, NACK).stop();

    EXPECT_EQ(id(idleOff), 0x60);
    EXPECT_EQ(id(idleOff), 0x61);
    auto gone = failureOf([&] { id(idleOff); });
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->number(), TRANSFER_ADDRESS_NACK);
    EXPECT_EQ(id(idleOff), 0x62);
    EXPECT_TRUE(wire.finish());
}

TEST_F(MuxedBusWire, AFailedSelectFailsTheTransactionWithNothingSent) {
    MuxedBus channel(bridge, kMux, 2);
    wire.start().send(0xE0, NACK).stop();  // no mux answers
    select(wire, 0x04);                    // the next transaction tries again
    readId(wire, 0x60);

    auto absent = failureOf([&] { id(channel); });
    ASSERT_TRUE(absent);
    EXPECT_EQ(absent->number(), TRANSFER_ADDRESS_NACK);
    EXPECT_EQ(errnoFor(*absent), ENXIO);
    EXPECT_NE(absent->description().find("Selecting channel 2 of the mux at 0x70"),
              std::string::npos)
        << absent->description();
    EXPECT_EQ(id(channel), 0x60);
    EXPECT_TRUE(wire.finish());
}

TEST_F(MuxedBusWire, AWriteToTheMuxNotThroughAChannelForcesANewSelect) {
    MuxedBus channel(bridge, kMux, 1);
    select(wire, 0x02);
    readId(wire, 0x60);
    wire.start().send(0xE0).stop();  // a probe (quick write) changes no register
    readId(wire, 0x61);
    wire.start().send(0xE0).send(0x80).stop();  // someone selects channel 7 by hand
    select(wire, 0x02);
    readId(wire, 0x62);
    wire.start().send(0xE1).receiveNack(0x02).stop();  // reading the register changes nothing
    readId(wire, 0x63);

    EXPECT_EQ(id(channel), 0x60);
    EXPECT_TRUE(bridge.probe(kMux, ProbeMethod::QuickWrite));
    EXPECT_EQ(id(channel), 0x61);
    const std::uint8_t seven = 0x80;
    I2cMessage byHand = I2cMessage::write(kMux, {&seven, 1});
    bridge.transfer({&byHand, 1});
    EXPECT_EQ(id(channel), 0x62);
    EXPECT_EQ(SMBus(bridge).receiveByte(kMux), 0x02);
    EXPECT_EQ(id(channel), 0x63);
    EXPECT_TRUE(wire.finish());
}

TEST_F(MuxedBusWire, ABusComposedByHandLeavesTheSelectionUnknown) {
    MuxedBus channel(bridge, kMux, 1);
    select(wire, 0x02);
    readId(wire, 0x60);
    wire.start().send(0xE0).send(0x01).stop();
    select(wire, 0x02);
    readId(wire, 0x61);

    EXPECT_EQ(id(channel), 0x60);
    bridge.start();
    bridge.sendByte(0xE0);
    bridge.sendByte(0x01);
    bridge.stop();
    EXPECT_EQ(id(channel), 0x61);
    EXPECT_TRUE(wire.finish());
}

TEST(MuxedBus, RefusesWhatIsNoMuxChannel) {
    struct Nothing : I2cBus {
        void transfer(std::span<I2cMessage>) override { FAIL() << "nothing may be sent"; }
    } parent;
    for (const auto& where :
         {std::pair{0x70, 8u}, std::pair{0x07, 0u}, std::pair{0x78, 0u}, std::pair{0x70, 1000u}}) {
        const int address = where.first;
        const unsigned channel = where.second;
        auto refused =
            failureOf([&] { MuxedBus(parent, static_cast<std::uint8_t>(address), channel); });
        ASSERT_TRUE(refused) << address << "/" << channel;
        EXPECT_EQ(refused->number(), TRANSFER_INVALID_REQUEST);
    }
}

// A parent that records what reaches it: the selections are kept among the MuxedBuses on it, and
// start unknown once the last of them is gone.
TEST(MuxedBus, OnAnyBusTheSelectionsAreSharedByItsChannels) {
    struct Recorder : I2cBus {
        std::vector<std::vector<std::uint8_t>> muxWrites;
        int transactions = 0;
        void transfer(std::span<I2cMessage> messages) override {
            ++transactions;
            if (messages.size() == 1 && messages[0].address == kMux && !messages[0].isRead())
                muxWrites.emplace_back(messages[0].data.begin(), messages[0].data.end());
        }
    } parent;
    std::uint8_t byte = 0;
    I2cMessage read = I2cMessage::read(kSensor, {&byte, 1});
    {
        MuxedBus one(parent, kMux, 1), four(parent, kMux, 4);
        one.transfer({&read, 1});
        one.transfer({&read, 1});
        MuxedBus oneAgain(parent, kMux, 1);
        oneAgain.transfer({&read, 1});
        four.transfer({&read, 1});
    }
    MuxedBus later(parent, kMux, 4);
    later.transfer({&read, 1});
    EXPECT_EQ(parent.muxWrites, (std::vector<std::vector<std::uint8_t>>{{0x02}, {0x10}, {0x10}}));
    EXPECT_EQ(parent.transactions, 8);
}

}  // namespace
}  // namespace kalo::test
