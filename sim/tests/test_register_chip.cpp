// The generic register chip, driven with raw bridge commands: its pointer, SMBus blocks, process
// calls and PEC.

#include <gtest/gtest.h>

#include "RawClient.h"

namespace kalo::sim::testing {
namespace {

// Drives a RegisterChipModel over the simulated bridge and checks it from two sides: the bytes a
// RawClient sees on the wire, and the model's own accessors. A test usually sets state on one side
// and reads it back on the other, so a mistake in pointer, byte order or framing shows as a
// difference. Most tests share a fixture that gives each of them a fresh chip. With PEC switched
// on, the expected check bytes come from a separate CRC here, fed with the address bytes as well
// as the data.
constexpr std::uint8_t kChip = 0x30;

// Written here from the SMBus definition, independently of the model: CRC-8, polynomial 0x07.
std::uint8_t pec(const Bytes& bytes) {
    unsigned crc = 0;
    for (auto byte : bytes) {
        crc ^= byte;
        // Handles one bit per turn, from the top: a set top bit is shifted out and the polynomial
        // folded in. For the single byte 0x01, seven shifts give 0x80 and the eighth gives 0x100 ^
        // 0x07, masked to 0x07. The other branch needs no mask, as its top bit is clear.
        for (int i = 0; i < 8; ++i) crc = (crc & 0x80) ? ((crc << 1) ^ 0x07) & 0xFF : crc << 1;
    }
    return static_cast<std::uint8_t>(crc);
}

// The address bytes as sent on the bus, 0x60 to write and 0x61 to read; the PEC covers them too.
constexpr std::uint8_t kWrite = kChip << 1;
constexpr std::uint8_t kRead = (kChip << 1) | 1;

// The order of the members matters: client and chip are both obtained from bridge, so it must be
// built first, and it is destroyed last, after the client has gone.
struct RegisterChip : ::testing::Test {
    std::unique_ptr<SimulatedBridge> bridge =
        SimulatedBridge::Builder().withChip<RegisterChipModel>(kChip).build();
    RawClient client{bridge->devicePath()};
    RegisterChipModel& chip = bridge->chip<RegisterChipModel>(kChip);
};

TEST(RegisterChipPlacement, AnswersAtAnyAddressAndByItsTypeName) {
    // 0x00 and 0x7F are the two ends of the 7-bit address range, and the upper-case name shows
    // that case does not matter in a type name.
    auto bridge = SimulatedBridge::Builder()
                      .withChip<RegisterChipModel>(0x00)
                      .withChip("registers", 0x7F)
                      .withChip("REGISTERS", 0x51)
                      .build();
    RawClient client(bridge->devicePath());
    for (int address : {0x00, 0x51, 0x7F})
        EXPECT_TRUE(client.probe(static_cast<std::uint8_t>(address)));
    EXPECT_FALSE(client.probe(0x50));
    EXPECT_EQ(bridge->chip<RegisterChipModel>(0x7F).typeName(), "registers");
}

TEST_F(RegisterChip, PointerAutoIncrementsOnWritesAndReadsAndWrapsAtFF) {
    ASSERT_TRUE(client.writeTo(kChip, {0x10, 0x01, 0x02, 0x03}));
    EXPECT_EQ(chip.reg(0x10), 0x01);
    EXPECT_EQ(chip.reg(0x12), 0x03);
    EXPECT_EQ(chip.pointer(), 0x13);
    // Writes 0x11 as the pointer and then reads two bytes, which leaves the pointer at 0x13 for
    // the read without a prefix that follows.
    EXPECT_EQ(client.readFrom(kChip, {0x11}, 2), (Bytes{0x02, 0x03}));
    EXPECT_EQ(client.readFrom(kChip, {}, 1), (Bytes{0x00})) << "a receive byte reads on at 0x13";

    // The three data bytes land at 0xFE, 0xFF and 0x00.
    ASSERT_TRUE(client.writeTo(kChip, {0xFE, 0xA1, 0xA2, 0xA3}));
    EXPECT_EQ(chip.reg(0xFF), 0xA2);
    EXPECT_EQ(chip.reg(0x00), 0xA3) << "wraps";
    EXPECT_EQ(client.readFrom(kChip, {0xFF}, 3), (Bytes{0xA2, 0xA3, 0x00}));
    // The read took 0xFF, 0x00 and 0x01, so the pointer stands one further on.
    EXPECT_EQ(chip.pointer(), 0x02);

    ASSERT_TRUE(client.writeTo(kChip, {0x40}));  // a pointer write alone stores nothing
    EXPECT_EQ(chip.pointer(), 0x40);
    EXPECT_EQ(chip.reg(0x40), 0x00);
}

TEST_F(RegisterChip, WordsAreLittleEndianAndTypedAccessMatchesTheWire) {
    chip.setWord(0x20, 0x1234);
    EXPECT_EQ(client.readFrom(kChip, {0x20}, 2), (Bytes{0x34, 0x12}));
    ASSERT_TRUE(client.writeTo(kChip, {0x22, 0xCD, 0xAB}));
    EXPECT_EQ(chip.word(0x22), 0xABCD);
    const Bytes text{'k', 'a', 'l', 'o'};
    // Typed access wraps as well: the four letters go to 0xFE, 0xFF, 0x00 and 0x01.
    chip.setBytes(0xFE, text);
    EXPECT_EQ(chip.registers()[0x01], 'o');
    EXPECT_EQ(client.readFrom(kChip, {0xFE}, 4), text);
}

TEST_F(RegisterChip, KeepsItsRegistersThroughAPowerCycleButNotThePointer) {
    chip.setReg(0x05, 0x55);
    // Moves the pointer off 0x00 first; otherwise its reset by the power cycle could not be seen.
    ASSERT_TRUE(client.writeTo(kChip, {0x05}));
    chip.powerCycle();
    EXPECT_EQ(chip.pointer(), 0x00);
    EXPECT_EQ(chip.reg(0x05), 0x55);
}

TEST_F(RegisterChip, BlockRegisterAnswersWithItsCountAndTakesBlockWrites) {
    chip.setBlock(0x80, {0x11, 0x22, 0x33});
    EXPECT_EQ(client.readFrom(kChip, {0x80}, 4), (Bytes{0x03, 0x11, 0x22, 0x33}));
    ASSERT_TRUE(client.writeTo(kChip, {0x80, 0x02, 0xAA, 0xBB}));
    EXPECT_EQ(chip.block(0x80), (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(client.readFrom(kChip, {0x80}, 4), (Bytes{0x02, 0xAA, 0xBB, 0xFF}))
        << "nothing drives the bus after the block";

    // Announces five bytes but sends one. The bytes are still acknowledged, so only the unchanged
    // block shows that the write was dropped.
    ASSERT_TRUE(client.writeTo(kChip, {0x80, 0x05, 0x01}));
    EXPECT_EQ(chip.block(0x80), (Bytes{0xAA, 0xBB})) << "a count that does not match is dropped";
    EXPECT_EQ(chip.reg(0x80), 0x00) << "block writes never reach the byte registers";

    chip.setBlock(0x81, {});  // a chip that answers a bad count
    EXPECT_EQ(client.readFrom(kChip, {0x81}, 1), (Bytes{0x00}));
    // A block that was never set throws, unlike 0x81, which was set to an empty one.
    EXPECT_THROW(chip.block(0x82), std::out_of_range);
}

TEST_F(RegisterChip, ProcessCallsAnswerThroughTheirHooks) {
    chip.setProcessCall(0x90, [](std::uint8_t command, std::uint16_t value) {
        return static_cast<std::uint16_t>(value + command);
    });
    // The argument goes low byte first, so 0x10 0x20 is 0x2010; adding the command 0x90 gives
    // 0x20A0, which returns as 0xA0 0x20.
    EXPECT_EQ(client.readFrom(kChip, {0x90, 0x10, 0x20}, 2), (Bytes{0xA0, 0x20}));
    EXPECT_EQ(chip.word(0x90), 0x2010) << "the argument is stored as any write";

    chip.setBlockProcessCall(0xA0, [](std::uint8_t, std::span<const std::uint8_t> bytes) {
        return std::vector<std::uint8_t>(bytes.rbegin(), bytes.rend());
    });
    EXPECT_EQ(client.readFrom(kChip, {0xA0, 0x03, 0x01, 0x02, 0x03}, 4),
              (Bytes{0x03, 0x03, 0x02, 0x01}));
    // Had the bytes been stored like an ordinary write, 0xA1 would hold 0x01.
    EXPECT_EQ(chip.reg(0xA1), 0x00) << "a block process call stores nothing";
    // The two bytes are stored at 0x91 and 0x92, so the read starts at 0x93, where nothing was
    // written.
    EXPECT_EQ(client.readFrom(kChip, {0x91, 0x10, 0x20}, 2), (Bytes{0x00, 0x00}))
        << "no hook: a plain register read at the pointer";
}

TEST_F(RegisterChip, PecIsAppendedToReadsAfterTheCommandsDataBytes) {
    chip.pec(true);
    chip.setReg(0x10, 0x5A);
    // Without a set read length the PEC follows one data byte; past it the bus reads 0xFF.
    EXPECT_EQ(client.readFrom(kChip, {0x10}, 3),
              (Bytes{0x5A, pec({kWrite, 0x10, kRead, 0x5A}), 0xFF}));

    chip.setWord(0x20, 0xBEEF);
    // Tells the chip that this command returns a word, which moves the PEC behind the second byte.
    chip.setReadLength(0x20, 2);
    EXPECT_EQ(client.readFrom(kChip, {0x20}, 3),
              (Bytes{0xEF, 0xBE, pec({kWrite, 0x20, kRead, 0xEF, 0xBE})}));

    // A receive byte: the PEC covers only its own read address and byte.
    chip.setReg(0x10, 0x77);
    ASSERT_TRUE(client.writeTo(kChip, {0x10, pec({kWrite, 0x10})}));
    EXPECT_EQ(client.readFrom(kChip, {}, 2), (Bytes{0x77, pec({kRead, 0x77})}));

    chip.setBlock(0x80, {0x01, 0x02});
    EXPECT_EQ(client.readFrom(kChip, {0x80}, 4),
              (Bytes{0x02, 0x01, 0x02, pec({kWrite, 0x80, kRead, 0x02, 0x01, 0x02})}));

    chip.setProcessCall(
        0x90, [](std::uint8_t, std::uint16_t v) { return static_cast<std::uint16_t>(~v); });
    // The argument is 0xFF00 and its complement 0x00FF. The written part carries no PEC of its
    // own; the one at the end covers both directions.
    EXPECT_EQ(client.readFrom(kChip, {0x90, 0x00, 0xFF}, 3),
              (Bytes{0xFF, 0x00, pec({kWrite, 0x90, 0x00, 0xFF, kRead, 0xFF, 0x00})}));
    EXPECT_EQ(chip.pecErrors(), 0);
}

TEST_F(RegisterChip, PecWritesTakeEffectOnlyWhenTheirPecMatches) {
    chip.pec(true);
    ASSERT_TRUE(client.writeTo(kChip, {0x30, 0x42, pec({kWrite, 0x30, 0x42})}));
    EXPECT_EQ(chip.reg(0x30), 0x42);
    EXPECT_EQ(chip.reg(0x31), 0x00) << "the PEC byte is not stored";

    ASSERT_TRUE(client.writeTo(kChip, {0x30, 0x43, 0x00}));
    EXPECT_EQ(chip.reg(0x30), 0x42) << "a wrong PEC drops the write";
    EXPECT_EQ(chip.pecErrors(), 1);

    chip.setBlock(0x80, {});
    ASSERT_TRUE(
        client.writeTo(kChip, {0x80, 0x02, 0x0A, 0x0B, pec({kWrite, 0x80, 0x02, 0x0A, 0x0B})}));
    EXPECT_EQ(chip.block(0x80), (Bytes{0x0A, 0x0B}));
    EXPECT_EQ(chip.pecErrors(), 1);
    // Counts the two writes that took effect, not the one dropped for its PEC.
    EXPECT_EQ(chip.writes(), 2);
}

TEST_F(RegisterChip, RefusesBytesBeyondTheLongestWrite) {
    Bytes bytes(RegisterChipModel::kMaxWriteBytes + 1, 0x01);
    // The first byte is the pointer, so the data fills the registers from 0x00 upwards.
    bytes[0] = 0x00;
    EXPECT_FALSE(client.writeTo(kChip, bytes));
    EXPECT_EQ(chip.reg(0xFF), 0x01) << "what was acknowledged is stored";
}

}  // namespace
}  // namespace kalo::sim::testing
