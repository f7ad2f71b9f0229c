// The bus master's operations, byte for byte against a scripted bridge.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "link/LateReplies.h"
#include "support/BusFixture.h"

namespace kalo::test {
namespace {

using namespace std::chrono_literals;

struct Primitive {
    const char* name;
    Bytes request;
    Bytes reply;
    std::function<std::int32_t(clsVantor_v100&)> run;  // the result, 0 for none
    std::int32_t result;
    std::int32_t failure;  // the error of a non-zero status, 0 where there is no status
};

const Primitive kPrimitives[] = {
    {"StartCondition",
     {0x80},
     {0x00},
     [](clsVantor_v100& b) { return b.StartCondition(), 0; },
     0,
     START_CONDITION_FAILED},
    {"RepeatedStartCondition",
     {0x81},
     {0x00},
     [](clsVantor_v100& b) { return b.RepeatedStartCondition(), 0; },
     0,
     REPEATED_START_CONDITION_FAILED},
    {"StopCondition",
     {0x82},
     {0x00},
     [](clsVantor_v100& b) { return b.StopCondition(), 0; },
     0,
     STOP_CONDITION_FAILED},
    {"MasterACK",
     {0xC0},
     {0x00},
     [](clsVantor_v100& b) { return b.MasterACK(), 0; },
     0,
     MASTER_ACK_FAILED},
    {"MasterNACK",
     {0xC1},
     {0x00},
     [](clsVantor_v100& b) { return b.MasterNACK(), 0; },
     0,
     MASTER_NACK_FAILED},
    {"BusReset",
     {0xF0},
     {0x00},
     [](clsVantor_v100& b) { return b.BusReset(), 0; },
     0,
     SOFTWARE_RESET_FAILED},
    {"SendByte_WithNoSlave_ACK_Check",
     {0x90, 0xFF},
     {0x00},
     [](clsVantor_v100& b) { return b.SendByte_WithNoSlave_ACK_Check(0xFF), 0; },
     0,
     SEND_BYTE_FAILED},
    {"SendByte_WithSlave_ACK_Check",
     {0x91, 0xA0},
     {0x00, 0x00},
     [](clsVantor_v100& b) {
         return static_cast<std::int32_t>(b.SendByte_WithSlave_ACK_Check(0xA0));
     },
     ACK,
     SEND_BYTE_FAILED},
    {"SendByte_WithSlave_ACK_Check",
     {0x91, 0x00},
     {0x00, 0x01},
     [](clsVantor_v100& b) {
         return static_cast<std::int32_t>(b.SendByte_WithSlave_ACK_Check(0x00));
     },
     NACK,
     SEND_BYTE_FAILED},
    {"SendByte_WithSlave_ACK_Check",
     {0x91, 0x80},
     {0x00, 0x07},
     [](clsVantor_v100& b) {
         return static_cast<std::int32_t>(b.SendByte_WithSlave_ACK_Check(0x80));
     },
     7,
     SEND_BYTE_FAILED},
    {"ReceiveByte_WithNoMaster_ACK_Or_NACK",
     {0xA0},
     {0x00, 0x00},
     [](clsVantor_v100& b) {
         return static_cast<std::int32_t>(b.ReceiveByte_WithNoMaster_ACK_Or_NACK());
     },
     0x00,
     RECEIVE_BYTE_FAILED},
    {"ReceiveByte_WithMasterACK",
     {0xA1},
     {0x00, 0x7E},
     [](clsVantor_v100& b) { return static_cast<std::int32_t>(b.ReceiveByte_WithMasterACK()); },
     0x7E,
     RECEIVE_BYTE_FAILED},
    {"ReceiveByte_WithMasterNACK",
     {0xA2},
     {0x00, 0xFF},
     [](clsVantor_v100& b) { return static_cast<std::int32_t>(b.ReceiveByte_WithMasterNACK()); },
     0xFF,
     RECEIVE_BYTE_FAILED},
    {"GetSlave_ACK_Or_NACK_Response",
     {0xB0},
     {0x01},
     [](clsVantor_v100& b) { return static_cast<std::int32_t>(b.GetSlave_ACK_Or_NACK_Response()); },
     NACK,
     0},
    {"GetSlave_ACK_Or_NACK_Response",
     {0xB0},
     {0x02},
     [](clsVantor_v100& b) { return static_cast<std::int32_t>(b.GetSlave_ACK_Or_NACK_Response()); },
     2,
     0},
};

using BusMaster = BusFixture;

TEST_F(BusMaster, EachPrimitiveWritesItsCommandAndReadsItsReply) {
    for (const Primitive& p : kPrimitives) {
        SCOPED_TRACE(p.name);
        bridge.expect(p.request, p.reply);
        EXPECT_EQ(p.run(bus), p.result);
        EXPECT_TRUE(bridge.finish());
    }
}

TEST_F(BusMaster, ANonZeroStatusRaisesTheOperationsErrorAndReadsNoMore) {
    for (const Primitive& p : kPrimitives) {
        if (p.failure == 0) continue;
        SCOPED_TRACE(p.name);
        Bytes reply = p.reply;
        reply[0] = 0x03;  // any non-zero status fails; a second byte, if sent, is left unread
        bridge.expect(p.request, reply);
        EXPECT_TRUE(
            raises([&] { p.run(bus); }, p.failure, std::string("clsVantor_v100: ") + p.name));
        EXPECT_TRUE(bridge.finish());
    }
    // The data byte left behind by a failed receive is not taken as the next reply.
    bridge.start();
    bus.StartCondition();
}

TEST_F(BusMaster, NoReplyTimesOutAfterTheWindowAtTheFirstByte) {
    bridge.start().noReply();
    auto began = Clock::now();
    EXPECT_TRUE(raises([&] { bus.StartCondition(); }, SERIAL_COMMUNICATION_TIMEOUT,
                       "clsVantor_v100: StartCondition"));
    double waited = millisecondsBetween(began, Clock::now());
    EXPECT_GE(waited, 250.0);
    EXPECT_LT(waited, 1000.0);
}

TEST_F(BusMaster, AReplyCutAfterTheStatusTimesOutAtTheSecondByte) {
    bridge.receiveAck(0x55).cutAfterFirstByte();
    auto began = Clock::now();
    EXPECT_TRUE(raises([&] { bus.ReceiveByte_WithMasterACK(); }, SERIAL_COMMUNICATION_TIMEOUT,
                       "clsVantor_v100: ReceiveByte_WithMasterACK"));
    double waited = millisecondsBetween(began, Clock::now());
    EXPECT_GE(waited, 250.0);
    EXPECT_LT(waited, 1000.0);
}

TEST_F(BusMaster, TheWindowCoversBothReplyBytes) {
    // Status at 150 ms and the data byte at 300 ms: late for the one 250 ms window of the
    // exchange, though in time for a window restarted at the status (which would end at 400 ms).
    bridge.expect({0xA2}, {0x00}).after(150ms);
    bridge.expect({}, {0x42}).after(150ms);
    auto began = Clock::now();
    EXPECT_TRUE(raises([&] { bus.ReceiveByte_WithMasterNACK(); }, SERIAL_COMMUNICATION_TIMEOUT,
                       "clsVantor_v100: ReceiveByte_WithMasterNACK"));
    EXPECT_GE(millisecondsBetween(began, Clock::now()), 250.0);
    EXPECT_TRUE(bridge.finish());
}

TEST_F(BusMaster, ASlowReplyWithinTheWindowIsTaken) {
    bridge.receiveAck(0x19).after(150ms);
    EXPECT_EQ(bus.ReceiveByte_WithMasterACK(), 0x19);
}

TEST_F(BusMaster, StaleBytesBeforeACommandAreDiscarded) {
    bridge.inject({0x00, 0x01, 0x5A});
    bridge.receiveAck(0x7E);
    EXPECT_EQ(bus.ReceiveByte_WithMasterACK(), 0x7E);
}

TEST_F(BusMaster, ALateReplyIsDroppedByTheNextExchange) {
    bridge.stop().after(300ms);
    EXPECT_TRUE(raises([&] { bus.StopCondition(); }, SERIAL_COMMUNICATION_TIMEOUT,
                       "clsVantor_v100: StopCondition"));
    EXPECT_TRUE(bridge.finish());  // the late status has gone out by now
    bridge.receiveNack(0x33);
    EXPECT_EQ(bus.ReceiveByte_WithMasterNACK(), 0x33);
}

TEST_F(BusMaster, AReplyJustAfterTheWindowIsNotTakenForTheReplyOfAnImmediateRetry) {
    // The first receive is answered at 350 ms, after its window; the caller retries at once.
    // Taken as the retry's reply, 0x11 would come back as success; the retry must get 0x22.
    bridge.receiveNack(0x11).after(350ms);
    bridge.receiveNack(0x22);
    bridge.receiveNack(0x33);
    EXPECT_TRUE(raises([&] { bus.ReceiveByte_WithMasterNACK(); }, SERIAL_COMMUNICATION_TIMEOUT,
                       "clsVantor_v100: ReceiveByte_WithMasterNACK"));
    EXPECT_EQ(bus.ReceiveByte_WithMasterNACK(), 0x22);
    EXPECT_EQ(bus.ReceiveByte_WithMasterNACK(), 0x33);
    EXPECT_TRUE(bridge.finish());
    const auto quiet = static_cast<double>(detail::LateReplies::kQuietTime.count());
    // The retry's command went out only once the late reply had come and the line was quiet;
    // the exchange after the retry's success waited for nothing.
    EXPECT_GE(millisecondsBetween(bridge.replySentAt(0), bridge.requestArrivedAt(1)), quiet);
    EXPECT_LT(millisecondsBetween(bridge.replySentAt(1), bridge.requestArrivedAt(2)), quiet);
}

TEST_F(BusMaster, SoftwareResetPausesAndDiscardsWhatTheRestartingBridgeSent) {
    bridge.softwareReset().thenSend({0x56, 0x41, 0x4E});
    bus.SoftwareReset();
    auto returned = Clock::now();
    EXPECT_GE(millisecondsBetween(bridge.replySentAt(0), returned), 250.0);
    bridge.start();
    bus.StartCondition();
}

TEST_F(BusMaster, AFailedSoftwareResetDoesNotPause) {
    bridge.softwareReset(0x01);
    auto began = Clock::now();
    EXPECT_TRUE(raises([&] { bus.SoftwareReset(); }, SOFTWARE_RESET_FAILED,
                       "clsVantor_v100: SoftwareReset"));
    EXPECT_LT(millisecondsBetween(began, Clock::now()), 200.0);
}

TEST_F(BusMaster, AHangUpInTheMiddleOfAnExchangeIsReportedAtOnce) {
    bridge.expect({0xA1}, {0x00}).thenHangUp();  // the status, then the adapter is gone
    auto began = Clock::now();
    Error lost = caught([&] { bus.ReceiveByte_WithMasterACK(); });
    EXPECT_EQ(lost.number(), SERIAL_DEVICE_DISCONNECTED);
    EXPECT_EQ(lost.source(), "clsVantor_v100: ReceiveByte_WithMasterACK");
    EXPECT_LT(millisecondsBetween(began, Clock::now()), 200.0);
    // Every later operation reports it too, without waiting for a window.
    began = Clock::now();
    EXPECT_TRUE(raises([&] { bus.StartCondition(); }, SERIAL_DEVICE_DISCONNECTED,
                       "clsVantor_v100: StartCondition"));
    EXPECT_LT(millisecondsBetween(began, Clock::now()), 50.0);

    // The adapter comes back (at a new path bound to the same number): reopening works.
    ScriptedBridge back(bridge.port());
    serialPort.CommunicationPort_OpenExistingPort();
    back.start();
    bus.StartCondition();
    EXPECT_TRUE(back.finish());
}

TEST_F(BusMaster, AHangUpWhileIdleIsReportedByTheNextOperationAtOnce) {
    bridge.hangUp();
    auto began = Clock::now();
    EXPECT_TRUE(raises([&] { bus.SendByte_WithSlave_ACK_Check(0x90); }, SERIAL_DEVICE_DISCONNECTED,
                       "clsVantor_v100: SendByte_WithSlave_ACK_Check"));
    EXPECT_LT(millisecondsBetween(began, Clock::now()), 50.0);
    serialPort.CommunicationPort_Close();  // closing a port whose device went away is quiet
}

TEST_F(BusMaster, ReleasingOneBusMasterClosesThePortForEveryObject) {
    { clsVantor_v100 other; }
    EXPECT_TRUE(raises([&] { bus.StartCondition(); }, SERIAL_PORT_NOT_OPEN,
                       "clsVantor_v100: StartCondition"));
    serialPort.CommunicationPort_OpenExistingPort();
    bridge.start();
    bus.StartCondition();
}

TEST_F(BusMaster, AComposedTransactionGoesOutExactlyInOrder) {
    // Reading a two-byte register of a chip at 0x48: pointer write, repeated start, two reads.
    bridge.start()
        .send(0x90)
        .send(0xAA)
        .restart()
        .send(0x91)
        .receiveAck(0x19)
        .receiveNack(0x10)
        .stop();
    bus.StartCondition();
    EXPECT_EQ(bus.SendByte_WithSlave_ACK_Check(0x90), ACK);
    EXPECT_EQ(bus.SendByte_WithSlave_ACK_Check(0xAA), ACK);
    bus.RepeatedStartCondition();
    EXPECT_EQ(bus.SendByte_WithSlave_ACK_Check(0x91), ACK);
    EXPECT_EQ(bus.ReceiveByte_WithMasterACK(), 0x19);
    EXPECT_EQ(bus.ReceiveByte_WithMasterNACK(), 0x10);
    bus.StopCondition();
}

TEST(AckNackCode, NamesItsTwoMembers) {
    EXPECT_STREQ(toString(ACK), "ACK");
    EXPECT_STREQ(toString(NACK), "NACK");
    EXPECT_STREQ(toString(static_cast<ACK_NACK_CODE>(2)), "");
}

}  // namespace
}  // namespace kalo::test
