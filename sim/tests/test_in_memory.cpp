// The bridge on a line in memory (Builder::inMemory()): the same commands and replies as on its
// terminal, through a HostPort; a hang-up is for good and a reconnect is a new line; a host that
// writes more than the line holds waits for the bridge instead of losing bytes.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "kalo_sim/kalo_sim.h"

namespace kalo::sim::testing {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

Bytes exchange(HostPort& port, const Bytes& command, std::size_t replyLength) {
    EXPECT_TRUE(port.write(command));
    Bytes reply;
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (reply.size() < replyLength && port.waitReadable(deadline)) {
        std::uint8_t chunk[16];
        reply.insert(reply.end(), chunk,
                     chunk + port.read(std::span(chunk).first(
                                 std::min(sizeof chunk, replyLength - reply.size()))));
    }
    return reply;
}

TEST(BridgeInMemory, CarriesTheBridgesCommandsAndReplies) {
    auto bridge = SimulatedBridge::Builder().withDefaultChips().inMemory().build();
    EXPECT_TRUE(bridge->devicePath().empty());
    auto port = bridge->hostPort();
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(exchange(*port, {0x80}, 1), Bytes{0x00});                // START
    EXPECT_EQ(exchange(*port, {0x91, 0x90}, 2), (Bytes{0x00, 0x00}));  // DS1631 acknowledges
    EXPECT_EQ(exchange(*port, {0x91, 0x20}, 2), (Bytes{0x00, 0x01}));  // nothing at 0x10
    EXPECT_EQ(exchange(*port, {0x00}, 1), Bytes{kStatusUnknownCommand});
    EXPECT_FALSE(port->waitReadable(std::chrono::steady_clock::now() + 10ms));
}

TEST(BridgeInMemory, AHangUpIsForGoodAndAReconnectIsANewLine) {
    auto bridge = SimulatedBridge::Builder().withDefaultChips().inMemory().build();
    auto old = bridge->hostPort();
    bridge->hangUp();
    EXPECT_FALSE(bridge->connected());
    EXPECT_FALSE(old->connected());
    EXPECT_FALSE(old->write(Bytes{0x80}));
    EXPECT_EQ(old->waiting(), 0u);
    bridge->reconnect();
    auto fresh = bridge->hostPort();
    EXPECT_NE(fresh, old);
    EXPECT_FALSE(old->connected());
    EXPECT_EQ(exchange(*fresh, {0x82}, 1), Bytes{0x00});  // STOP
}

TEST(BridgeInMemory, AHostWritingMoreThanTheLineHoldsWaitsForTheBridge) {
    auto bridge = SimulatedBridge::Builder().withDefaultChips().inMemory().build();
    auto port = bridge->hostPort();
    const Bytes stops(3 * HostPort::kCapacity, 0x82);  // one status byte each
    bool written = false;
    std::thread host([&] { written = port->write(stops); });
    Bytes replies;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (replies.size() < stops.size() && port->waitReadable(deadline)) {
        std::uint8_t chunk[512];
        replies.insert(replies.end(), chunk, chunk + port->read(chunk));
    }
    host.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(replies, Bytes(stops.size(), 0x00));
    EXPECT_EQ(bridge->commandsServed(), stops.size());
}

}  // namespace
}  // namespace kalo::sim::testing
