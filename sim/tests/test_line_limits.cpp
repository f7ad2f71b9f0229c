// The bridge's limits: a bounded receive buffer, bus time per command, an adapter's latency.

#include <gtest/gtest.h>

#include "RawClient.h"

namespace kalo::sim::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::unique_ptr<SimulatedBridge> limitedBridge(std::size_t rxBuffer,
                                               std::chrono::microseconds busTime,
                                               std::chrono::microseconds latency = 0us,
                                               bool paced = false) {
    return SimulatedBridge::Builder()
        .withDefaultChips()
        .timeScale(0.01)
        .rxBuffer(rxBuffer)
        .busTime(busTime)
        .latency(latency)
        .paced(paced)
        .build();
}

TEST(LineLimits, AreOffByDefaultAndABurstOfAnyLengthIsAnsweredWhole) {
    BridgeWithClient sim;
    EXPECT_EQ(sim.bridge->rxBuffer(), 0u);
    EXPECT_EQ(sim.bridge->busTime(), 0us);
    EXPECT_EQ(sim.bridge->latency(), 0us);
    sim.client->write(Bytes(200, 0xB0));
    EXPECT_EQ(sim.client->read(200).size(), 200u);
    EXPECT_EQ(sim.bridge->bytesDropped(), 0u);
}

TEST(LineLimits, AFullReceiveBufferLosesTheBytesThatArriveWhileTheBridgeIsBusy) {
    struct Case {
        std::size_t buffer;
        bool paced;
        std::size_t burst;
        std::size_t answered;
    };
    // Unpaced, a burst arrives at once: the first command is taken, `buffer` more wait. Paced,
    // bytes arrive 87 us apart and a 2 ms command lets the buffer fill the same way.
    for (const Case c : {Case{4, false, 16, 5}, Case{4, false, 5, 5}, Case{1, false, 3, 2},
                         Case{4, true, 12, 5}}) {
        auto bridge = limitedBridge(c.buffer, 2000us, 0us, c.paced);
        RawClient client(bridge->devicePath());
        client.write(Bytes(c.burst, 0xB0));
        EXPECT_EQ(client.drain(60ms).size(), c.answered)
            << c.burst << " into " << c.buffer << (c.paced ? " paced" : "");
        EXPECT_EQ(bridge->bytesDropped(), c.burst - c.answered);
        // What the bridge still takes is served as ever.
        EXPECT_TRUE(client.probe(0x48));
    }
}

TEST(LineLimits, ALostDataByteMakesTheNextCommandByteTheData) {
    // START, then 0x91 0x90 0x82 into a buffer of 1 while START is busy: 0x91 waits, 0x90 and
    // 0x82 are lost, and the line is out of step until a byte completes the send.
    auto bridge = limitedBridge(1, 3000us);
    RawClient client(bridge->devicePath());
    client.write({0x80, 0x91, 0x90, 0x82});
    EXPECT_EQ(client.drain(40ms), (Bytes{0x00}));
    EXPECT_EQ(bridge->bytesDropped(), 2u);
    client.write({0x90});
    EXPECT_EQ(client.read(2), (Bytes{0x00, 0x00})) << "0x90 sent as the address byte";
    EXPECT_EQ(bridge->busState(), BusState::Writing);
}

TEST(LineLimits, BusTimeAndLatencyHoldTheRepliesBack) {
    // Lower bounds only: a loaded host may make anything later, nothing earlier.
    struct Case {
        std::chrono::microseconds busTime;
        std::chrono::microseconds latency;
        std::size_t commands;
        std::chrono::microseconds atLeast;
    };
    for (const Case c : {Case{3000us, 0us, 4, 12000us}, Case{0us, 20000us, 1, 20000us},
                         Case{0us, 20000us, 8, 20000us}}) {
        auto bridge = limitedBridge(0, c.busTime, c.latency);
        RawClient client(bridge->devicePath());
        const auto began = Clock::now();
        client.write(Bytes(c.commands, 0xB0));
        EXPECT_EQ(client.read(c.commands).size(), c.commands);
        EXPECT_GE(Clock::now() - began, c.atLeast) << c.commands << " commands";
    }
}

TEST(LineLimits, LatencySendsTheRepliesThatJoinedABatchTogether) {
    // Eight replies made at once reach the host in one batch: the first read finds them all.
    auto bridge = limitedBridge(0, 0us, 30000us);
    RawClient client(bridge->devicePath());
    client.write(Bytes(8, 0xB0));
    const Bytes first = client.read(1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(client.read(7, 5ms).size(), 7u);
}

TEST(LineLimits, CanBeChangedWhileServing) {
    BridgeWithClient sim;
    sim.bridge->rxBuffer(2);
    sim.bridge->busTime(2000us);
    sim.client->write(Bytes(10, 0xB0));
    EXPECT_EQ(sim.client->drain(50ms).size(), 3u);
    EXPECT_EQ(sim.bridge->bytesDropped(), 7u);
    sim.bridge->rxBuffer(0);
    sim.bridge->busTime(0us);
    sim.client->write(Bytes(10, 0xB0));
    EXPECT_EQ(sim.client->read(10).size(), 10u);
}

}  // namespace
}  // namespace kalo::sim::testing
