// The per-thread observer of exchanges.

#include <gtest/gtest.h>

#include <thread>

#include "kalo/ExchangeObserver.h"
#include "support/BusFixture.h"

namespace kalo::test {
namespace {

// A copy of one ExchangeRecord that owns its bytes. The record gives the reply as pointer and
// length and the error as a pointer that is null on success, stored here as 0.
struct Seen {
    std::uint8_t command;
    bool hasData;
    std::uint8_t data;
    Bytes reply;
    std::int32_t error;
};

class ObservedBus : public BusFixture {
  protected:
    void SetUp() override {
        BusFixture::SetUp();
        // The callback captures this, so TearDown has to remove it before the fixture is
        // destroyed.
        SetExchangeObserver([this](const ExchangeRecord& r) {
            seen.push_back({r.command, r.hasDataByte, r.dataByte,
                            Bytes(r.reply, r.reply + r.replyLength),
                            r.error ? r.error->number() : 0});
            EXPECT_GE(r.duration.count(), 0);
        });
    }
    void TearDown() override { SetExchangeObserver(nullptr); }
    std::vector<Seen> seen;
};

TEST_F(ObservedBus, SeesEveryExchangeWithItsReplyAndError) {
    // The STOP (0x82) is scripted to answer 0x07 instead of the 0x00 that the successful exchanges
    // begin with, so the fourth record must carry both the raw reply and the resulting error.
    bridge.start().send(0x90, NACK).receiveNack(0x42).expect({0x82}, {0x07});
    bus.StartCondition();
    EXPECT_EQ(bus.SendByte_WithSlave_ACK_Check(0x90), NACK);
    EXPECT_EQ(bus.ReceiveByte_WithMasterNACK(), 0x42);
    EXPECT_THROW(bus.StopCondition(), Error);

    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].command, 0x80);
    EXPECT_EQ(seen[0].reply, Bytes({0x00}));
    EXPECT_EQ(seen[1].command, 0x91);
    EXPECT_TRUE(seen[1].hasData);
    EXPECT_EQ(seen[1].data, 0x90);
    EXPECT_EQ(seen[1].reply, Bytes({0x00, 0x01}));
    EXPECT_EQ(seen[2].reply, Bytes({0x00, 0x42}));
    EXPECT_EQ(seen[3].reply, Bytes({0x07}));
    EXPECT_EQ(seen[3].error, STOP_CONDITION_FAILED);
}

TEST_F(ObservedBus, IsPerThreadAndAThrowingObserverChangesNothing) {
    bool otherThreadSaw = false;
    std::thread([&] {
        SetExchangeObserver([&](const ExchangeRecord&) { otherThreadSaw = true; });
    }).join();
    // This replaces the fixture's recorder on the test's own thread. The received 0x11 must still
    // reach the caller although the observer throws.
    SetExchangeObserver([](const ExchangeRecord&) { throw std::runtime_error("observer broke"); });
    bridge.receiveAck(0x11);
    EXPECT_EQ(bus.ReceiveByte_WithMasterACK(), 0x11);
    EXPECT_FALSE(otherThreadSaw);
}

}  // namespace
}  // namespace kalo::test
