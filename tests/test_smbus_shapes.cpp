// SMBus::xfer, the kernel-shaped entry point: every size in both directions, with and without
// PEC, as the I2C messages a bus receives (i2c_smbus_xfer_emulated's shapes), and what comes
// back in the data union. Against a bus that records the messages and answers as a chip.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "kalo/Error.h"
#include "kalo/SMBus.h"

namespace kalo::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs SMBus::xfer against a bus held in memory and checks what it puts on the wire. A table row
// gives the direction, size, PEC setting, the union's leading bytes and the chip's answer. xfer
// turns the request into I2cMessages, and RecordingBus copies them into SeenMessage records before
// it fills the last read buffer. The test then compares the records and the union with the row. A
// second table holds requests that must throw, where the number of recorded transactions tells
// whether the error came before or after the bus. The last test does the same for typed methods.
struct SeenMessage {
    std::uint16_t address, flags;
    Bytes written;     // write messages
    // Taken before the bus shortens the buffer, so it is the room asked for, not the bytes
    // received; 0 for a write.
    std::size_t room;  // read messages: the buffer's size
    // Bytes expected after a block whose length the chip sends: 1 for the PEC in the block read
    // rows with PEC on, 0 elsewhere.
    std::uint8_t trailing;
    // Compares member by member, which lets whole transactions be compared as vectors; a field
    // added here takes part by itself.
    bool operator==(const SeenMessage&) const = default;
};

// Lets GoogleTest print a readable message when a comparison fails; it is found because it shares
// the namespace of SeenMessage. The casts to unsigned matter, since a std::uint8_t would be
// streamed as a character.
std::ostream& operator<<(std::ostream& out, const SeenMessage& m) {
    out << "{0x" << std::hex << m.address << " flags 0x" << m.flags << " [";
    for (auto b : m.written) out << " " << unsigned(b);
    return out << " ] room " << std::dec << m.room << " trailing " << unsigned(m.trailing) << "}";
}

// Records each transaction and answers its last read message with `chipBytes`; a block read
// is shortened to what was sent, as a bus does.
class RecordingBus : public I2cBus {
  public:
    // The default, no chip bytes, suits requests that only write.
    explicit RecordingBus(Bytes chipBytes = {}) : chipBytes_(std::move(chipBytes)) {}

    // Copies the messages first and answers second. The spans point into the caller's buffers, so
    // their bytes must be copied to be compared after the call. The list must hold at least one
    // message, as back() is taken without a check.
    void transfer(std::span<I2cMessage> messages) override {
        std::vector<SeenMessage> t;
        for (auto& m : messages)
            t.push_back({m.address, m.flags,
                         m.isRead() ? Bytes{} : Bytes(m.data.begin(), m.data.end()),
                         m.isRead() ? m.data.size() : 0, m.trailingBytes});
        // Recorded ahead of the answer, so a transaction counts even when xfer later rejects the
        // reply.
        seen.push_back(t);
        auto& last = messages.back();
        // A transaction that ends in a write has nothing to answer.
        if (!last.isRead()) return;
        // Neither side may be overrun: 34 chip bytes into a buffer of 33 copy 33, and 3 chip bytes
        // into 34 copy 3.
        std::size_t n = std::min(chipBytes_.size(), last.data.size());
        std::copy_n(chipBytes_.begin(), n, last.data.begin());
        // last is a reference, so the caller sees the shortened span. For {4, 1, 2} it is left
        // with 3 bytes, which shows that the block is shorter than its length byte says. A plain
        // read keeps its full size.
        if (last.flags & I2cMessage::ReceiveLength) last.data = last.data.first(n);
    }

    std::vector<std::vector<SeenMessage>> seen;

  private:
    Bytes chipBytes_;
};

// Zeroes the union and lays the bytes over its start. For the block sizes byte 0 is thus the
// length: {2, 0xAA, 0xBB} is a block of two. The bytes must fit in the union.
SmbusData dataOf(const Bytes& bytes) {
    SmbusData data{};
    if (!bytes.empty()) std::memcpy(&data, bytes.data(), bytes.size());  // no null to memcpy
    return data;
}

// Reads the union as raw bytes, whichever member was written last. count must not exceed the
// union's size; 0 gives an empty vector.
Bytes firstBytes(const SmbusData& data, std::size_t count) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&data);
    return {p, p + count};
}

// Takes a vector so that the rows can pass a braced list. The code comes from the library's own
// smbusPec, so the rows pin which bytes it covers and where it is placed.
std::uint8_t pecOf(const Bytes& bytes) {
    return smbusPec(bytes);
}

// The messages carry the 7-bit address 0x48, but the PEC covers the address byte as sent, shifted
// with the direction in bit 0: W is 0x90 and R is 0x91.
constexpr std::uint8_t A = 0x48, W = A << 1, R = (A << 1) | 1, C = 0x07;
// Constants of the field's own type; Rd | RecvLen is an int, and braces accept it for a
// std::uint16_t only because its value is known at compile time.
constexpr std::uint16_t Rd = I2cMessage::Read, RecvLen = I2cMessage::ReceiveLength;
constexpr auto Read = SmbusDirection::Read, Write = SmbusDirection::Write;

// One request and all its visible effects. expected lists the messages of a single transaction, in
// order.
struct ShapeCase {
    const char* name;
    SmbusDirection direction;
    SmbusSize size;
    // Given to the SMBus constructor, not to xfer.
    bool pec;
    Bytes data;                         // the union's first bytes going in
    std::vector<SeenMessage> expected;  // on the bus
    Bytes chipBytes;                    // what the chip sends for the last read message
    Bytes result;                       // the union's first bytes after the transfer
};

// With PEC a write gains one byte and a read one byte of room. The code covers the whole
// transaction, both address bytes included: reading 0x33 from command C checks {W, C, R, 0x33}.
TEST(SmbusXfer, EachSizeDirectionAndPecBecomesTheKernelsMessages) {
    // Block reads ask for 33 bytes, the length and up to 32 of data, or 34 with PEC. In the
    // process call rows only the read has a PEC, as the code comes at the transaction's end. An
    // I2C block read takes its count from data[0], and that 3 is still ahead of the data in the
    // result.
    const std::vector<ShapeCase> cases{
        {"quick write", Write, SmbusSize::Quick, false, {}, {{A, 0, {}, 0, 0}}, {}, {}},
        {"quick read", Read, SmbusSize::Quick, false, {}, {{A, Rd, {}, 0, 0}}, {}, {}},
        {"quick write, no PEC even with it on",
         Write,
         SmbusSize::Quick,
         true,
         {},
         {{A, 0, {}, 0, 0}},
         {},
         {}},
        {"quick read, no PEC even with it on",
         Read,
         SmbusSize::Quick,
         true,
         {},
         {{A, Rd, {}, 0, 0}},
         {},
         {}},

        {"send byte: the command is the byte",
         Write,
         SmbusSize::Byte,
         false,
         {},
         {{A, 0, {C}, 0, 0}},
         {},
         {}},
        {"send byte, PEC",
         Write,
         SmbusSize::Byte,
         true,
         {},
         {{A, 0, {C, pecOf({W, C})}, 0, 0}},
         {},
         {}},
        {"receive byte", Read, SmbusSize::Byte, false, {}, {{A, Rd, {}, 1, 0}}, {0x5A}, {0x5A}},
        {"receive byte, PEC",
         Read,
         SmbusSize::Byte,
         true,
         {},
         {{A, Rd, {}, 2, 0}},
         {0x5A, pecOf({R, 0x5A})},
         {0x5A}},

        {"write byte data",
         Write,
         SmbusSize::ByteData,
         false,
         {0x99},
         {{A, 0, {C, 0x99}, 0, 0}},
         {},
         {}},
        {"write byte data, PEC",
         Write,
         SmbusSize::ByteData,
         true,
         {0x99},
         {{A, 0, {C, 0x99, pecOf({W, C, 0x99})}, 0, 0}},
         {},
         {}},
        {"read byte data",
         Read,
         SmbusSize::ByteData,
         false,
         {},
         {{A, 0, {C}, 0, 0}, {A, Rd, {}, 1, 0}},
         {0x33},
         {0x33}},
        {"read byte data, PEC",
         Read,
         SmbusSize::ByteData,
         true,
         {},
         {{A, 0, {C}, 0, 0}, {A, Rd, {}, 2, 0}},
         {0x33, pecOf({W, C, R, 0x33})},
         {0x33}},

        {"write word data: low byte first",
         Write,
         SmbusSize::WordData,
         false,
         {0x34, 0x12},
         {{A, 0, {C, 0x34, 0x12}, 0, 0}},
         {},
         {}},
        {"write word data, PEC",
         Write,
         SmbusSize::WordData,
         true,
         {0x34, 0x12},
         {{A, 0, {C, 0x34, 0x12, pecOf({W, C, 0x34, 0x12})}, 0, 0}},
         {},
         {}},
        {"read word data",
         Read,
         SmbusSize::WordData,
         false,
         {},
         {{A, 0, {C}, 0, 0}, {A, Rd, {}, 2, 0}},
         {0x34, 0x12},
         {0x34, 0x12}},
        {"read word data, PEC",
         Read,
         SmbusSize::WordData,
         true,
         {},
         {{A, 0, {C}, 0, 0}, {A, Rd, {}, 3, 0}},
         {0x34, 0x12, pecOf({W, C, R, 0x34, 0x12})},
         {0x34, 0x12}},

        {"process call: writes, then reads, either direction",
         Write,
         SmbusSize::ProcCall,
         false,
         {0x01, 0x02},
         {{A, 0, {C, 0x01, 0x02}, 0, 0}, {A, Rd, {}, 2, 0}},
         {0x0A, 0x0B},
         {0x0A, 0x0B}},
        {"process call asked as a read",
         Read,
         SmbusSize::ProcCall,
         false,
         {0x01, 0x02},
         {{A, 0, {C, 0x01, 0x02}, 0, 0}, {A, Rd, {}, 2, 0}},
         {0x0A, 0x0B},
         {0x0A, 0x0B}},
        {"process call, PEC",
         Write,
         SmbusSize::ProcCall,
         true,
         {0x01, 0x02},
         {{A, 0, {C, 0x01, 0x02}, 0, 0}, {A, Rd, {}, 3, 0}},
         {0x0A, 0x0B, pecOf({W, C, 0x01, 0x02, R, 0x0A, 0x0B})},
         {0x0A, 0x0B}},

        {"block write: the length first",
         Write,
         SmbusSize::BlockData,
         false,
         {2, 0xAA, 0xBB},
         {{A, 0, {C, 2, 0xAA, 0xBB}, 0, 0}},
         {},
         {}},
        {"block write of none",
         Write,
         SmbusSize::BlockData,
         false,
         {0},
         {{A, 0, {C, 0}, 0, 0}},
         {},
         {}},
        {"block write, PEC",
         Write,
         SmbusSize::BlockData,
         true,
         {2, 0xAA, 0xBB},
         {{A, 0, {C, 2, 0xAA, 0xBB, pecOf({W, C, 2, 0xAA, 0xBB})}, 0, 0}},
         {},
         {}},
        {"block read: the chip sends the length",
         Read,
         SmbusSize::BlockData,
         false,
         {},
         {{A, 0, {C}, 0, 0}, {A, Rd | RecvLen, {}, 33, 0}},
         {2, 0xAA, 0xBB},
         {2, 0xAA, 0xBB}},
        {"block read, PEC after the block",
         Read,
         SmbusSize::BlockData,
         true,
         {},
         {{A, 0, {C}, 0, 0}, {A, Rd | RecvLen, {}, 34, 1}},
         {1, 0xAB, pecOf({W, C, R, 1, 0xAB})},
         {1, 0xAB}},

        {"block process call",
         Write,
         SmbusSize::BlockProcCall,
         false,
         {1, 0xEE},
         {{A, 0, {C, 1, 0xEE}, 0, 0}, {A, Rd | RecvLen, {}, 33, 0}},
         {1, 0xDD},
         {1, 0xDD}},
        {"block process call, PEC",
         Write,
         SmbusSize::BlockProcCall,
         true,
         {1, 0xEE},
         {{A, 0, {C, 1, 0xEE}, 0, 0}, {A, Rd | RecvLen, {}, 34, 1}},
         {2, 0xDD, 0xCC, pecOf({W, C, 1, 0xEE, R, 2, 0xDD, 0xCC})},
         {2, 0xDD, 0xCC}},

        {"I2C block write: no length on the wire",
         Write,
         SmbusSize::I2cBlockData,
         false,
         {2, 0x10, 0x20},
         {{A, 0, {C, 0x10, 0x20}, 0, 0}},
         {},
         {}},
        {"I2C block write, no PEC even with it on",
         Write,
         SmbusSize::I2cBlockData,
         true,
         {2, 0x10, 0x20},
         {{A, 0, {C, 0x10, 0x20}, 0, 0}},
         {},
         {}},
        {"I2C block read of block[0] bytes",
         Read,
         SmbusSize::I2cBlockData,
         false,
         {3},
         {{A, 0, {C}, 0, 0}, {A, Rd, {}, 3, 0}},
         {1, 2, 3},
         {3, 1, 2, 3}},
        {"I2C block read, no PEC even with it on",
         Read,
         SmbusSize::I2cBlockData,
         true,
         {3},
         {{A, 0, {C}, 0, 0}, {A, Rd, {}, 3, 0}},
         {1, 2, 3},
         {3, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bus for each row, so that seen starts empty and the chip's answer is this row's.
        RecordingBus bus(c.chipBytes);
        SMBus smbus(bus, c.pec);
        // Both input and output: xfer takes the bytes to write from it and leaves what was read in
        // it.
        SmbusData data = dataOf(c.data);
        smbus.xfer(A, c.direction, C, c.size, data);
        // An assertion that ends the test, because the next line indexes seen[0].
        ASSERT_EQ(bus.seen.size(), 1u);
        EXPECT_EQ(bus.seen[0], c.expected);
        // Compares only as many bytes as the row lists, so the write rows, with an empty result,
        // check nothing here.
        EXPECT_EQ(firstBytes(data, c.result.size()), c.result);
    }
}

// The kernel's block limit is 32 bytes, hence the rows with 33. Faults in the request must leave
// the bus untouched; faults in the reply can only show after one transaction.
TEST(SmbusXfer, WhatTheKernelRefusesIsRefusedBeforeTheBusAndTheChipsFaultsAfter) {
    struct FailureCase {
        const char* name;
        SmbusDirection direction;
        SmbusSize size;
        bool pec;
        Bytes data;
        Bytes chipBytes;
        std::int32_t number;
        // Whether the error depends on the chip's answer, and so needs a transaction first.
        bool busUsed;
    };
    // Bytes(34, 33) is 34 bytes of value 33, so the length itself is out of range while the buffer
    // is full. In the last row ^ 1 flips one bit of the right code, which makes it wrong whatever
    // its value.
    const std::vector<FailureCase> cases{
        {"direction 2",
         static_cast<SmbusDirection>(2),
         SmbusSize::Byte,
         false,
         {},
         {},
         TRANSFER_INVALID_REQUEST,
         false},
        {"size 6, i2c-dev's old form",
         Read,
         static_cast<SmbusSize>(6),
         false,
         {},
         {},
         TRANSFER_INVALID_REQUEST,
         false},
        {"size 9", Read, static_cast<SmbusSize>(9), false, {}, {}, TRANSFER_INVALID_REQUEST, false},
        {"block write of 33",
         Write,
         SmbusSize::BlockData,
         false,
         {33},
         {},
         TRANSFER_INVALID_REQUEST,
         false},
        {"block process call of 33",
         Write,
         SmbusSize::BlockProcCall,
         false,
         {33},
         {},
         TRANSFER_INVALID_REQUEST,
         false},
        {"I2C block read of 33",
         Read,
         SmbusSize::I2cBlockData,
         false,
         {33},
         {},
         TRANSFER_INVALID_REQUEST,
         false},
        {"I2C block write of 33",
         Write,
         SmbusSize::I2cBlockData,
         false,
         {33},
         {},
         TRANSFER_INVALID_REQUEST,
         false},
        {"a block length of 0 from the chip",
         Read,
         SmbusSize::BlockData,
         false,
         {},
         {0},
         TRANSFER_BAD_BLOCK_LENGTH,
         true},
        {"a block length of 33 from the chip",
         Read,
         SmbusSize::BlockData,
         false,
         {},
         Bytes(34, 33),
         TRANSFER_BAD_BLOCK_LENGTH,
         true},
        {"a block shorter than its length",
         Read,
         SmbusSize::BlockData,
         false,
         {},
         {4, 1, 2},
         TRANSFER_BAD_BLOCK_LENGTH,
         true},
        {"a wrong PEC on a word",
         Read,
         SmbusSize::WordData,
         true,
         {},
         {0x34, 0x12, 0x00},
         TRANSFER_PEC_MISMATCH,
         true},
        {"a wrong PEC after a block",
         Read,
         SmbusSize::BlockData,
         true,
         {},
         {1, 0xAB, static_cast<std::uint8_t>(pecOf({W, C, R, 1, 0xAB}) ^ 1)},
         TRANSFER_PEC_MISMATCH,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingBus bus(c.chipBytes);
        SMBus smbus(bus, c.pec);
        SmbusData data = dataOf(c.data);
        try {
            smbus.xfer(A, c.direction, C, c.size, data);
            // Reached only if xfer returns normally, which is a failure in every row.
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), c.number) << e.description();
            // A direct call reports xfer as its source; the typed methods put their own name
            // there, as the next test checks.
            EXPECT_EQ(e.source(), "SMBus: xfer");
        }
        // Exactly one transaction for a bad reply, so a retry would fail here too.
        EXPECT_EQ(bus.seen.size(), c.busUsed ? 1u : 0u);
    }
}

TEST(SmbusXfer, TheTypedMethodsAreItsCallsAndNameThemselvesInTheirErrors) {
    // Serves readWordData as low byte, high byte and a code that does not match.
    RecordingBus bus({0x34, 0x12, 0x00});
    SMBus smbus(bus, true);
    try {
        smbus.readWordData(A, C);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), TRANSFER_PEC_MISMATCH);
        EXPECT_EQ(e.source(), "SMBus: readWordData");
    }
    // Their own checks, stricter than the kernel's, come first.
    EXPECT_THROW(smbus.readI2cBlockData(A, C, 0), Error);
    EXPECT_THROW(smbus.blockProcessCall(A, C, Bytes{}), Error);
    EXPECT_THROW(smbus.writeBlockData(A, C, Bytes(33, 0)), Error);
    // Still the one transaction of readWordData: the three refused calls added none.
    EXPECT_EQ(bus.seen.size(), 1u);
}

}  // namespace
}  // namespace kalo::test
