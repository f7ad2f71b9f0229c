// The Bridge's transactions, SMBus transfers and probes, byte for byte against a scripted bridge.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <thread>

#include "kalo/Bridge.h"
#include "kalo/SMBus.h"
#include "kalo/clsVantor_v100.h"
#include "support/Expectations.h"
#include "support/ScriptedBridge.h"

namespace kalo::test {
namespace {

using Script = std::function<void(ScriptedBridge&)>;

// The error a call raised: its number and description, or 0 when it raised nothing.
struct Outcome {
    // Zero stands for success, which lets the expected error of a succeeding table row be compared
    // with it directly.
    std::int32_t number = 0;
    std::string source;
    std::string description;
};

// Catches only Error. Any other exception passes through and fails the test that made the call, so
// it cannot be mistaken for an expected outcome.
template <class Call>
Outcome outcomeOf(Call&& call) {
    try {
        call();
    } catch (const Error& e) {
        return {e.number(), e.source(), e.description()};
    }
    return {};
}

class BridgeWire : public ::testing::Test {
  protected:
    // Must stay declared before the bridge: members are built in this order, and the bridge opens
    // the path that the wire provides. They are destroyed in reverse, so the bridge goes first.
    ScriptedBridge wire;
    Bridge bridge{wire.path()};
};

// One row is one transfer: the messages to send, the exchange expected on the wire, and the
// result. The messages come from a function because read messages refer to the caller's buffer, so
// each run can start with a fresh one.
struct TransactionCase {
    const char* name;
    std::function<std::vector<I2cMessage>(Bytes& in)> messages;  // `in` is the read buffer
    Script script;
    std::int32_t error;           // 0: succeeds
    const char* descriptionPart;  // part of the description, when it fails
    Bytes received;               // what the read buffer holds afterwards (its used part)
};

const Bytes kRegister{0xAA};

// A DS1631's temperature read at 0x48: register 0xAA, two bytes back (0x19, 0x80).
void scriptTemperatureRead(ScriptedBridge& w) {
    // An address byte is the 7-bit address shifted left by one, plus 1 for a read: 0x48 gives 0x90
    // to write and 0x91 to read. The NACK on the last byte tells the chip to send no more.
    w.start().send(0x90).send(0xAA).restart().send(0x91).receiveAck(0x19).receiveNack(0x80).stop();
}
const Bytes kTwo{0x10, 0x20};

// Two tests run this table: the first takes every row, the second only those with error 0. A new
// succeeding row is therefore also tried at several pipeline depths.
const TransactionCase kTransactions[] = {
    {"write then read: one START, a REPEATED START, one STOP, the last byte NACKed",
     [](Bytes& in) {
         // The buffer gets its size before the message is made, because the message refers to its
         // storage and a later resize could move it.
         in.resize(2);
         return std::vector{I2cMessage::write(0x48, kRegister), I2cMessage::read(0x48, in)};
     },
     scriptTemperatureRead,
     0,
     "",
     {0x19, 0x80}},
    {"a write alone is the address and its bytes",
     [](Bytes&) { return std::vector{I2cMessage::write(0x20, kTwo)}; },
     [](ScriptedBridge& w) { w.start().send(0x40).send(0x10).send(0x20).stop(); },
     0,
     "",
     {}},
    {"an address NACK stops the transaction and names the address",
     [](Bytes& in) {
         // The write address is refused, so the read message never starts and its one byte keeps
         // the 0x00 from resize, which is what the row expects.
         in.resize(1);
         return std::vector{I2cMessage::write(0x4C, kRegister), I2cMessage::read(0x4C, in)};
     },
     [](ScriptedBridge& w) { w.start().sendNack(0x98).stop(); },
     TRANSFER_ADDRESS_NACK,
     "address 0x4C (write, message 1)",
     {0x00}},
    {"a NACKed data byte stops it and says which byte of which message",
     [](Bytes&) { return std::vector{I2cMessage::write(0x20, kTwo)}; },
     [](ScriptedBridge& w) { w.start().send(0x40).send(0x10).sendNack(0x20).stop(); },
     TRANSFER_DATA_NACK,
     "byte 2 (0x20) of message 1",
     {}},
    {"a NACK on a message that ignores NACKs goes on",
     [](Bytes&) { return std::vector{I2cMessage::write(0x20, kTwo, I2cMessage::IgnoreNack)}; },
     [](ScriptedBridge& w) { w.start().sendNack(0x40).sendNack(0x10).send(0x20).stop(); },
     0,
     "",
     {}},
    {"a message without a START continues the previous one",
     [](Bytes&) {
         // The second message sends no address of its own: 0x10 and 0x20 follow 0xAA directly,
         // under the one address byte 0x40.
         return std::vector{I2cMessage::write(0x20, kRegister),
                            I2cMessage::write(0x20, kTwo, I2cMessage::NoStart)};
     },
     [](ScriptedBridge& w) { w.start().send(0x40).send(0xAA).send(0x10).send(0x20).stop(); },
     0,
     "",
     {}},
    {"a read continued without a START acknowledges the byte before the continuation",
     [](Bytes& in) {
         // Both messages share one buffer, split after its first byte. 0x01 is the last byte of
         // its message but is still acknowledged, since the next message goes on reading; only
         // 0x02, the end of the whole read, gets the NACK.
         in.resize(2);
         std::span<std::uint8_t> all(in);
         return std::vector{I2cMessage::read(0x38, all.first(1)),
                            I2cMessage::read(0x38, all.subspan(1), I2cMessage::NoStart)};
     },
     [](ScriptedBridge& w) { w.start().send(0x71).receiveAck(0x01).receiveNack(0x02).stop(); },
     0,
     "",
     {0x01, 0x02}},
    {"a block read takes its length first and acknowledges it once seen",
     [](Bytes& in) {
         // The data includes the length byte, so a length of 2 leaves three bytes in the message
         // although the buffer holds 34. The length is received without an answer and acknowledged
         // in a separate step, because its value decides between ACK and NACK.
         in.resize(34);
         return std::vector{I2cMessage::write(0x30, kRegister),
                            I2cMessage::read(0x30, in, I2cMessage::ReceiveLength)};
     },
     [](ScriptedBridge& w) {
         w.start()
             .send(0x60)
             .send(0xAA)
             .restart()
             .send(0x61)
             .receive(0x02)
             .masterAck()
             .receiveAck(0x11)
             .receiveNack(0x22)
             .stop();
     },
     0,
     "",
     {0x02, 0x11, 0x22}},
    {"a block length over 32 is NACKed, stopped and reported",
     [](Bytes& in) {
         // 33 bytes is room for the length byte and the largest block of 32. The length 0x21 is
         // 33, one too many, so no data byte is read and only the length itself is left in the
         // buffer.
         in.resize(33);
         return std::vector{I2cMessage::read(0x30, in, I2cMessage::ReceiveLength)};
     },
     [](ScriptedBridge& w) { w.start().send(0x61).receive(0x21).masterNack().stop(); },
     TRANSFER_BAD_BLOCK_LENGTH,
     "block length of 33",
     {0x21}},
    {"a failed REPEATED START midway still ends with a STOP",
     [](Bytes& in) {
         // The write has already gone through when the second START is refused, so a STOP must
         // still release the bus. The empty description part is found in any text, which leaves
         // the number and the source as the real checks.
         in.resize(1);
         return std::vector{I2cMessage::write(0x48, kRegister), I2cMessage::read(0x48, in)};
     },
     [](ScriptedBridge& w) { w.start().send(0x90).send(0xAA).restart(0x01).stop(); },
     REPEATED_START_CONDITION_FAILED,
     "",
     {0x00}},
};

TEST_F(BridgeWire, TransactionsGoOnTheWireAsI2cDevDefinesThem) {
    for (const TransactionCase& c : kTransactions) {
        SCOPED_TRACE(c.name);
        Bytes in;
        auto messages = c.messages(in);
        // The expected exchange has to be scripted before the transfer starts, because the bridge
        // waits for answers while it runs.
        c.script(wire);
        Outcome outcome = outcomeOf([&] { bridge.transfer(messages); });
        // Asked after each row, so that a difference on the wire is reported under this row's name
        // and does not spill into the next.
        EXPECT_TRUE(wire.finish());
        EXPECT_EQ(outcome.number, c.error) << outcome.description;
        if (c.error != 0) {
            EXPECT_EQ(outcome.source, "Bridge: transfer");
            EXPECT_NE(outcome.description.find(c.descriptionPart), std::string::npos)
                << outcome.description;
        }
        // What the read messages hold: on success their (possibly shortened) data, after a
        // failure the buffer as far as it was filled.
        Bytes got;
        // The messages are read on success because a block read shortens its message, not the
        // buffer. After a failure the start of the buffer is compared instead, so a row's received
        // bytes must not outnumber the buffer: the bad block length checks 1 byte of 33.
        if (c.error == 0) {
            for (const I2cMessage& m : messages)
                if (m.isRead()) got.insert(got.end(), m.data.begin(), m.data.end());
        } else {
            got.assign(in.begin(), in.begin() + static_cast<long>(c.received.size()));
        }
        EXPECT_EQ(got, c.received);
    }
}

TEST(BridgePipelineWire, SucceedingTransactionsPutTheSameBytesOnTheWireAtAnyDepth) {
    for (std::size_t depth : {2u, 5u, 64u}) {
        // Each depth gets its own wire and bridge, while the rows within one depth share them, so
        // anything left over from one transaction would disturb the next.
        ScriptedBridge wire;
        Bridge bridge(wire.path(), {depth});
        for (const TransactionCase& c : kTransactions) {
            // Failing rows are covered only by the test above, with a default Bridge; nothing here
            // checks how a failure looks at these depths.
            if (c.error != 0) continue;
            SCOPED_TRACE(std::string(c.name) + ", depth " + std::to_string(depth));
            Bytes in;
            auto messages = c.messages(in);
            c.script(wire);
            Outcome outcome = outcomeOf([&] { bridge.transfer(messages); });
            EXPECT_TRUE(wire.finish());
            EXPECT_EQ(outcome.number, 0) << outcome.description;
            Bytes got;
            for (const I2cMessage& m : messages)
                if (m.isRead()) got.insert(got.end(), m.data.begin(), m.data.end());
            EXPECT_EQ(got, c.received);
        }
    }
}

TEST_F(BridgeWire, RequestsTheBusCannotCarryOutAreRefusedBeforeAnythingIsWritten) {
    // Eight bytes are too few for a block read, which the table above gives at least 33.
    std::array<std::uint8_t, 8> small{};
    // Each row is meant to break one rule. 0x80 is one past the highest 7-bit address, 0x7F; a
    // first message without a START has nothing to continue; and a continuation cannot change
    // direction, because that takes a new address byte.
    const std::vector<std::pair<const char*, std::vector<I2cMessage>>> invalid = {
        {"no messages", {}},
        {"10-bit", {I2cMessage::write(0x150, kRegister, I2cMessage::TenBit)}},
        {"not 7-bit", {I2cMessage::write(0x80, kRegister)}},
        {"first without START", {I2cMessage::write(0x48, kRegister, I2cMessage::NoStart)}},
        {"continuation turning round",
         {I2cMessage::write(0x48, kRegister), I2cMessage::read(0x48, small, I2cMessage::NoStart)}},
        {"block read without room", {I2cMessage::read(0x48, small, I2cMessage::ReceiveLength)}},
        {"block length on a write", {I2cMessage::write(0x48, small, I2cMessage::ReceiveLength)}},
    };
    for (auto& [name, messages] : invalid) {
        SCOPED_TRACE(name);
        auto list = messages;
        EXPECT_EQ(outcomeOf([&] { bridge.transfer(list); }).number, TRANSFER_INVALID_REQUEST);
    }
    // Nothing was scripted, so this single check after the loop covers all the rows: none of them
    // may have put a byte on the wire.
    EXPECT_TRUE(wire.finish());
}

TEST_F(BridgeWire, ProbesUseI2cdetectsDefaultMethodAndOnlyANackMeansAbsent) {
    // The three exchanges are queued first and the probes then run in the same order. The quick
    // write is only the address byte 0x90; the receive-byte probes send 0xA1 and 0x6F, and the
    // value 0xFF that comes back does not affect the answer.
    wire.start().send(0x90).stop();                    // 0x48: quick write
    wire.start().send(0xA1).receiveNack(0xFF).stop();  // 0x50: receive byte, an EEPROM's range
    wire.start().sendNack(0x6F).stop();                // 0x37: receive byte, nothing there
    EXPECT_TRUE(bridge.probe(0x48));
    EXPECT_TRUE(bridge.probe(0x50));
    EXPECT_FALSE(bridge.probe(0x37));
    EXPECT_TRUE(wire.finish());

    wire.start(0x02).stop();  // a failed START is the bridge's failure, not an absent chip
    EXPECT_EQ(outcomeOf([&] { bridge.probe(0x20); }).number, START_CONDITION_FAILED);
    EXPECT_TRUE(wire.finish());
}

TEST_F(BridgeWire, ScanReportsTheAddressesThatAnswer) {
    // Both ends of the range are probed: 0x08, 0x09 and 0x0A go out as 0x10, 0x12 and 0x14. Only
    // the middle one is acknowledged, and each probe ends with its own STOP.
    wire.start().sendNack(0x10).stop();
    wire.start().send(0x12).stop();
    wire.start().sendNack(0x14).stop();
    EXPECT_EQ(bridge.scan(0x08, 0x0A), (std::vector<std::uint8_t>{0x09}));
    EXPECT_TRUE(wire.finish());
}

TEST(SmbusPec, IsCrc8WithPolynomial7) {
    // The digits 1 to 9 are the customary check input for CRC algorithms, and 0xF4 is the result
    // for this polynomial with a start value of 0. Empty input returns that start value.
    const std::string check = "123456789";
    EXPECT_EQ(smbusPec({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}), 0xF4);
    EXPECT_EQ(smbusPec({}), 0x00);
}

TEST_F(BridgeWire, SmbusTransfersCarryAndCheckThePacketErrorCode) {
    SMBus smbus(bridge, true);
    // The code covers the address byte as it goes on the wire, 0x90 and not 0x48, then the command
    // and the data.
    const std::uint8_t writePec = smbusPec(std::array<std::uint8_t, 3>{0x90, 0x01, 0x55});
    wire.start().send(0x90).send(0x01).send(0x55).send(writePec).stop();
    smbus.writeByteData(0x48, 0x01, 0x55);
    EXPECT_TRUE(wire.finish());

    // Both address bytes count, so the 0x91 after the repeated START is included between the
    // command and the data.
    const std::uint8_t readPec =
        smbusPec(std::array<std::uint8_t, 5>{0x90, 0x02, 0x91, 0x34, 0x12});
    wire.start()
        .send(0x90)
        .send(0x02)
        .restart()
        .send(0x91)
        .receiveAck(0x34)
        .receiveAck(0x12)
        .receiveNack(readPec)
        .stop();
    // The low byte arrives first: 0x34 and then 0x12 make 0x1234.
    EXPECT_EQ(smbus.readWordData(0x48, 0x02), 0x1234);
    EXPECT_TRUE(wire.finish());

    // The same exchange with one bit of the code flipped. Every byte is still transferred and the
    // STOP is sent, so only the comparison of the codes can raise the error.
    wire.start()
        .send(0x90)
        .send(0x02)
        .restart()
        .send(0x91)
        .receiveAck(0x34)
        .receiveAck(0x12)
        .receiveNack(static_cast<std::uint8_t>(readPec ^ 1))
        .stop();
    Outcome bad = outcomeOf([&] { smbus.readWordData(0x48, 0x02); });
    EXPECT_EQ(bad.number, TRANSFER_PEC_MISMATCH);
    EXPECT_EQ(bad.source, "SMBus: readWordData");
    EXPECT_TRUE(wire.finish());
}

TEST_F(BridgeWire, SmbusBlockWritesSendTheirLengthAndRefuseMoreThan32Bytes) {
    SMBus smbus(bridge);
    // The length 0x02 goes between the command and the data. No error code follows, since this
    // SMBus was made without the flag.
    wire.start().send(0x90).send(0x07).send(0x02).send(0xAB).send(0xCD).stop();
    smbus.writeBlockData(0x48, 0x07, std::array<std::uint8_t, 2>{0xAB, 0xCD});
    EXPECT_TRUE(wire.finish());

    // One byte over the limit of 32. Like the read of zero bytes below, it must be refused before
    // anything is sent, which the last check confirms with nothing scripted.
    std::vector<std::uint8_t> tooLong(33);
    EXPECT_EQ(outcomeOf([&] { smbus.writeBlockData(0x48, 0x07, tooLong); }).number,
              TRANSFER_INVALID_REQUEST);
    EXPECT_EQ(outcomeOf([&] { smbus.readI2cBlockData(0x48, 0x07, 0); }).number,
              TRANSFER_INVALID_REQUEST);
    EXPECT_TRUE(wire.finish());
}

TEST(BridgeHandles, TwoBridgesOnOneThreadAndASpecObjectEndingBesideThem) {
    ScriptedBridge first(11), second(12);
    Bridge a(first.path());
    // The cast picks the constructor that takes a port number; the path check below shows that
    // number 12 leads to the second wire.
    Bridge b(std::uint8_t{12});
    EXPECT_EQ(b.devicePath(), second.path());
    { clsVantor_v100 ended; }  // closes the thread's shared port, never a Bridge's
    // The same address is answered with an ACK on one wire and a NACK on the other, so a mix-up
    // between the bridges would show in the results.
    first.start().send(0x90).stop();
    second.start().sendNack(0x90).stop();
    EXPECT_TRUE(a.probe(0x48));
    EXPECT_FALSE(b.probe(0x48));
    EXPECT_TRUE(first.finish());
    EXPECT_TRUE(second.finish());

    Bridge moved = std::move(a);
    first.start().send(0x90).stop();
    EXPECT_TRUE(moved.probe(0x48));
    // The move took the connection along, so the old object must report a closed port and leave
    // the wire it no longer owns alone.
    EXPECT_EQ(outcomeOf([&] { a.probe(0x48); }).number, SERIAL_PORT_NOT_OPEN);  // NOLINT
    EXPECT_TRUE(first.finish());
}

TEST_F(BridgeWire, TransactionsFromSeveralThreadsNeverInterleaveOnTheBus) {
    constexpr int kThreads = 4;
    // The threads may run in any order, so the script holds the same transaction four times. Any
    // order fits it, but bytes of two transactions mixed together do not.
    for (int i = 0; i < kThreads; ++i) scriptTemperatureRead(wire);
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            // Each thread has its own buffer and messages; the bridge and the atomic counter are
            // what they share.
            std::array<std::uint8_t, 2> in{};
            std::array messages{I2cMessage::write(0x48, kRegister), I2cMessage::read(0x48, in)};
            bridge.transfer(messages);
            if (in == std::array<std::uint8_t, 2>{0x19, 0x80}) ++good;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(good, kThreads);
    EXPECT_TRUE(wire.finish());
}

TEST_F(BridgeWire, ObserversSeeEachExchangeAndEachTransaction) {
    std::vector<std::uint8_t> commands;
    std::vector<std::int32_t> outcomes;
    bridge.setExchangeObserver([&](const ExchangeRecord& r) { commands.push_back(r.command); });
    bridge.setTransferObserver([&](const TransferRecord& r) {
        // A successful transaction carries no error and is recorded as 0, so both kinds fit in one
        // list.
        outcomes.push_back(r.error ? r.error->number() : 0);
        if (r.error) {
            EXPECT_EQ(r.error->source(), "Bridge: transfer");
        }
        EXPECT_EQ(r.messages.size(), 1u);
    });
    wire.start().send(0x90).stop();
    wire.start().sendNack(0x92).stop();
    EXPECT_TRUE(bridge.probe(0x48));
    EXPECT_FALSE(bridge.probe(0x49));
    EXPECT_TRUE(wire.finish());
    // Each probe takes three commands, one each for START, address byte and STOP. The refused
    // probe shows the same three, since its STOP is sent as well.
    EXPECT_EQ(commands, (std::vector<std::uint8_t>{0x80, 0x91, 0x82, 0x80, 0x91, 0x82}));
    // The observer sees the address NACK as an error even though probe turns it into a plain false
    // for its caller.
    EXPECT_EQ(outcomes, (std::vector<std::int32_t>{0, TRANSFER_ADDRESS_NACK}));
}

// A bus held low: the first round's STOP and check START are refused, the second frees it. Each
// round is a receive with NACK (nine clocks), a STOP, then a START and STOP to check. A refused
// receive answers its status alone: a data byte after it could reach the host only after the
// next command's discard, and pass for that command's reply.
TEST_F(BridgeWire, BusRecoveryClocksStopsAndChecksUntilTheBusIsFree) {
    // The first round is refused at each step: the receive answers only the status 0x06, then the
    // STOP and the check START are refused too. With no START made, there is no closing STOP.
    wire.expect({0xA2}, {0x06}).stop(0x06).start(0x06);
    wire.receiveNack(0xFF).stop().start().stop();
    const BusRecovery report = bridge.recoverBus();
    EXPECT_TRUE(wire.finish());
    EXPECT_TRUE(report.freed);
    EXPECT_EQ(report.attempts, 2);
    // Three steps from the refused round and four from the second one. Index 2 is therefore the
    // first round's check START, and index 3 the second round's receive.
    ASSERT_EQ(report.steps.size(), 7u);
    EXPECT_NE(report.steps[2].find("check: START: refused"), std::string::npos) << report.steps[2];
    EXPECT_NE(report.steps[3].find("read 0xFF"), std::string::npos) << report.steps[3];

    // A bus that stays held: three rounds, then the report says so. A bridge that stops
    // answering is the link failing, and is raised.
    for (int round = 0; round < 3; ++round) wire.expect({0xA2}, {0x06}).stop(0x06).start(0x06);
    EXPECT_FALSE(bridge.recoverBus(3).freed);
    // The receive succeeds and the following command gets no answer, so the timeout is raised as
    // an Error and not counted as one more failed round.
    wire.expect({0xA2}, {0x00, 0xFF}).noReply();
    EXPECT_EQ(outcomeOf([&] { bridge.recoverBus(); }).number, SERIAL_COMMUNICATION_TIMEOUT);
    EXPECT_EQ(outcomeOf([&] { bridge.recoverBus(0); }).number, TRANSFER_INVALID_REQUEST);
    EXPECT_TRUE(wire.finish());
}

}  // namespace
}  // namespace kalo::test
