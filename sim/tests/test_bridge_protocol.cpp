// The bridge's command protocol and the bus state beneath it, driven with raw bytes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "RawClient.h"

namespace kalo::sim::testing {
namespace {

// Drives the simulated bridge with raw command bytes and checks its replies, its bus state and the
// chips behind it. Each table case gets a new bridge: the commands in before bring the bus into a
// state, then one command must return exactly the expected bytes. A reply opens with a status,
// 0x00 for success, except that 0xB0 returns the last acknowledge itself, 0x00 for acknowledged
// and 0x01 for not. The tests after the table look at what one exchange cannot show, such as split
// and joined writes, clients that come and go, tracing, pacing and changes made while serving.
struct ExchangeCase {
    const char* name;
    std::vector<Bytes> before;  // commands sent first, replies not checked
    Bytes command;
    // A refused command still sends its full reply length, so the host stays in step:
    // SendOnIdleBus gets its status and then 0x01, ReceiveOnIdleBus its status and then 0xFF.
    Bytes reply;
};

class BridgeExchange : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(BridgeExchange, AnswersWithTheBridgesReply) {
    BridgeWithClient sim;
    // A new bridge has an idle bus and remembers a NACK, so before must open the transfer itself.
    // cmd takes these replies off the line, which leaves the compared one alone.
    for (const auto& command : GetParam().before) sim.client->cmd(command);
    EXPECT_EQ(sim.client->cmd(GetParam().command), GetParam().reply);
    EXPECT_EQ(sim.client->drain(10ms), Bytes{}) << "no byte beyond the reply";
}

// Addresses: DS1631 at 0x48 (0x90/0x91), nothing at 0x10 (0x20/0x21).
INSTANTIATE_TEST_SUITE_P(
    Commands, BridgeExchange,
    ::testing::Values(
        ExchangeCase{"StartOnIdleBus", {}, {0x80}, {0x00}},
        ExchangeCase{"StartOnBusyBusActsAsRepeatedStart", {{0x80}, {0x91, 0x90}}, {0x80}, {0x00}},
        ExchangeCase{"RepeatedStartOnIdleBusActsAsStart", {}, {0x81}, {0x00}},
        ExchangeCase{"StopOnIdleBusIsHarmless", {}, {0x82}, {0x00}},
        ExchangeCase{"AddressOfPresentChipIsAcknowledged", {{0x80}}, {0x91, 0x90}, {0x00, 0x00}},
        ExchangeCase{"AddressOfAbsentChipIsNotAcknowledged", {{0x80}}, {0x91, 0x20}, {0x00, 0x01}},
        ExchangeCase{"UncheckedSendAnswersStatusOnly", {{0x80}}, {0x90, 0x90}, {0x00}},
        ExchangeCase{"BytesToAbsentChipAreNotAcknowledged",
                     {{0x80}, {0x91, 0x20}},
                     {0x91, 0x00},
                     {0x00, 0x01}},
        ExchangeCase{
            "ReceiveFromAbsentChipReadsReleasedBus", {{0x80}, {0x91, 0x21}}, {0xA2}, {0x00, 0xFF}},
        ExchangeCase{"AckStatusAfterAck", {{0x80}, {0x91, 0x90}}, {0xB0}, {0x00}},
        ExchangeCase{"AckStatusAfterNack", {{0x80}, {0x91, 0x20}}, {0xB0}, {0x01}},
        ExchangeCase{"AckStatusAfterUncheckedSend", {{0x80}, {0x90, 0x20}}, {0xB0}, {0x01}},
        ExchangeCase{"AckStatusAfterPowerUpIsNack", {}, {0xB0}, {0x01}},
        ExchangeCase{
            "AckStatusForgottenBySoftwareReset", {{0x80}, {0x91, 0x90}, {0xF1}}, {0xB0}, {0x01}},
        ExchangeCase{"BusResetOnIdleBus", {}, {0xF0}, {0x00}},
        ExchangeCase{"BusResetMidTransfer", {{0x80}, {0x91, 0x91}, {0xA0}}, {0xF0}, {0x00}},
        ExchangeCase{"SoftwareResetAnswersPass", {{0x80}, {0x91, 0x90}}, {0xF1}, {0x00}},
        ExchangeCase{
            "MasterAckAfterUnacknowledgedReceive", {{0x80}, {0x91, 0x91}, {0xA0}}, {0xC0}, {0x00}},
        ExchangeCase{
            "MasterNackAfterUnacknowledgedReceive", {{0x80}, {0x91, 0x91}, {0xA0}}, {0xC1}, {0x00}},
        // Misuse.
        ExchangeCase{"UnknownCommand", {}, {0x00}, {kStatusUnknownCommand}},
        ExchangeCase{"UnknownCommandInKnownGroup", {}, {0x83}, {kStatusUnknownCommand}},
        ExchangeCase{"UnknownHighCommand", {}, {0xFF}, {kStatusUnknownCommand}},
        ExchangeCase{"SendOnIdleBus", {}, {0x91, 0x90}, {kStatusNoTransfer, 0x01}},
        ExchangeCase{"UncheckedSendOnIdleBus", {}, {0x90, 0x90}, {kStatusNoTransfer}},
        ExchangeCase{"SendAfterStop",
                     {{0x80}, {0x91, 0x90}, {0x82}},
                     {0x91, 0xAA},
                     {kStatusNoTransfer, 0x01}},
        ExchangeCase{"ReceiveOnIdleBus", {}, {0xA1}, {kStatusNoTransfer, 0xFF}},
        ExchangeCase{"ReceiveBeforeAddress", {{0x80}}, {0xA0}, {kStatusNoTransfer, 0xFF}},
        ExchangeCase{
            "ReceiveWhileWriting", {{0x80}, {0x91, 0x90}}, {0xA2}, {kStatusWrongDirection, 0xFF}},
        ExchangeCase{"SendWhileReading",
                     {{0x80}, {0x91, 0x91}},
                     {0x91, 0x00},
                     {kStatusWrongDirection, 0x01}},
        ExchangeCase{"ReceiveWhileAcknowledgeOutstanding",
                     {{0x80}, {0x91, 0x91}, {0xA0}},
                     {0xA1},
                     {kStatusAckPending, 0xFF}},
        ExchangeCase{
            "MasterAckWithoutReceive", {{0x80}, {0x91, 0x91}}, {0xC0}, {kStatusNoAckPending}},
        ExchangeCase{"MasterNackOnIdleBus", {}, {0xC1}, {kStatusNoAckPending}},
        ExchangeCase{"MasterAckAfterAcknowledgedReceive",
                     {{0x80}, {0x91, 0x91}, {0xA1}},
                     {0xC0},
                     {kStatusNoAckPending}}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(Bridge, BusStateFollowsTheCommands) {
    BridgeWithClient sim;
    auto& bridge = *sim.bridge;
    EXPECT_EQ(bridge.busState(), BusState::Idle);
    sim.client->cmd({0x81});
    EXPECT_EQ(bridge.busState(), BusState::Started);
    // Bit 0 of the address byte chooses the direction: 0x90 is 0x48 shifted left with the bit
    // clear, hence Writing; 0x91 further down sets it and gives Reading.
    sim.client->cmd({0x91, 0x90});
    EXPECT_EQ(bridge.busState(), BusState::Writing);
    // Without this repeated START the bus would still be Writing and the 0x91 that follows would
    // count as data, not as an address.
    sim.client->cmd({0x81});
    sim.client->cmd({0x91, 0x91});
    EXPECT_EQ(bridge.busState(), BusState::Reading);
    sim.client->cmd({0xF1});
    EXPECT_EQ(bridge.busState(), BusState::Idle);
    sim.client->cmd({0x80});
    sim.client->cmd({0x91, 0x20});  // absent: the transfer stays open all the same
    EXPECT_EQ(bridge.busState(), BusState::Writing);
    sim.client->cmd({0xF0});
    EXPECT_EQ(bridge.busState(), BusState::Idle);
}

TEST(Bridge, AllDefaultChipsAnswerAndNothingElse) {
    BridgeWithClient sim;
    std::vector<std::uint8_t> answering;
    // Six chips give thirteen addresses because the EEPROM answers at eight of them. The loop
    // leaves out 0x00 to 0x07 and 0x78 to 0x7F, which I2C reserves.
    for (std::uint8_t address = 0x08; address < 0x78; ++address) {
        if (sim.client->probe(address)) answering.push_back(address);
    }
    EXPECT_EQ(answering, (Bytes{0x20, 0x38, 0x48, 0x49, 0x4A, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55,
                                0x56, 0x57}));
}

TEST(Bridge, CommandBytesSplitAcrossWritesAreServedWhole) {
    BridgeWithClient sim;
    // The 0x80 is complete and gets its status at once; the 0x91 behind it must be held until its
    // data byte comes with the next write.
    sim.client->write({0x80, 0x91});
    EXPECT_EQ(sim.client->read(1), Bytes{0x00});
    EXPECT_EQ(sim.client->drain(20ms), Bytes{}) << "a send waits for its data byte";
    sim.client->write({0x90});
    EXPECT_EQ(sim.client->read(2), (Bytes{0x00, 0x00}));
}

TEST(Bridge, CommandsSentTogetherAreAnsweredInOrder) {
    BridgeWithClient sim;
    // Seven commands in one write: START (1 reply byte), address 0x90 (2), register command 0xAC
    // (2), repeated START (1), address 0x91 (2), receive (2) and STOP (1), 11 in all. The receive
    // is the sixth command, so its data byte 0x8C comes tenth.
    sim.client->write({0x80, 0x91, 0x90, 0x91, 0xAC, 0x81, 0x91, 0x91, 0xA2, 0x82});
    EXPECT_EQ(sim.client->read(11),
              (Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8C, 0x00}));
}

TEST(Bridge, KeepsServingWhenTheClientClosesAndReopens) {
    auto bridge = SimulatedBridge::Builder().withDefaultChips().build();
    // The client closes the device at the end of each round while the bridge lives on, so a bridge
    // that stopped serving at the first close would fail in round 1.
    for (int round = 0; round < 5; ++round) {
        RawClient client(bridge->devicePath());
        EXPECT_EQ(client.readFrom(0x48, {0xAC}, 1), Bytes{0x8C}) << "round " << round;
    }
    // A client that leaves mid-transfer: the next one finds the transfer still open.
    {
        RawClient client(bridge->devicePath());
        client.start();
        client.send(0x90);
    }
    RawClient client(bridge->devicePath());
    EXPECT_EQ(bridge->busState(), BusState::Writing);
    // The bus reset ends the transfer left by the former client, so that the read below starts
    // from an idle bus.
    EXPECT_EQ(client.cmd({0xF0}), Bytes{0x00});
    EXPECT_EQ(client.readFrom(0x48, {0xAC}, 1), Bytes{0x8C});
}

// Whether the terminal's exclusive flag is set: an open refused with EBUSY says so (not root);
// root gets in and asks.
bool claimedExclusively(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EBUSY;
    int flag = 0;
    ::ioctl(fd, TIOCGEXCL, &flag);
    ::close(fd);
    return flag != 0;
}

// A client that claims the terminal (TIOCEXCL) and dies without letting go: its claim goes with
// it, as a serial adapter's does, while a living client's claim stays.
TEST(Bridge, AKilledClientsExclusiveClaimGoesWithIt) {
    auto bridge = SimulatedBridge::Builder().withDefaultChips().build();
    const std::string path = bridge->devicePath();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0 || ::ioctl(fd, TIOCEXCL) != 0) ::_exit(1);
        [[maybe_unused]] auto written = ::write(ready[1], "x", 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the client could not claim " << path;
    ::close(ready[0]);
    // The client lives: a second one is still refused, however long it waits.
    EXPECT_TRUE(claimedExclusively(path));
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(claimedExclusively(path));

    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    // The bridge drops the claim as soon as it sees the last close; a bound, not a timing.
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (claimedExclusively(path) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(claimedExclusively(path));
    RawClient client(path);
    EXPECT_EQ(client.readFrom(0x48, {0xAC}, 1), Bytes{0x8C});
}

TEST(Bridge, TraceHookSeesEachCommandAndReply) {
    // The hook writes to entries outside this thread's control, hence the mutex. Both are declared
    // before the bridge and so destroyed after it, which keeps the hook's references valid for as
    // long as the bridge can call it.
    std::mutex mutex;
    std::vector<TraceEntry> entries;
    auto bridge = SimulatedBridge::Builder()
                      .withDefaultChips()
                      .trace([&](const TraceEntry& e) {
                          std::lock_guard<std::mutex> guard(mutex);
                          entries.push_back(e);
                      })
                      .build();
    RawClient client(bridge->devicePath());
    client.cmd({0x80});
    client.cmd({0x91, 0x90});
    client.cmd({0x07});
    // The hook runs once the reply is out, so the client may see the reply first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        {
            // The lock is held for the check alone and released before the sleep, or the hook
            // could not add the entries awaited here. After one second the loop gives up and the
            // size check below reports it.
            std::lock_guard<std::mutex> guard(mutex);
            if (entries.size() >= 3u || std::chrono::steady_clock::now() > deadline) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard<std::mutex> guard(mutex);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].command, (Bytes{0x91, 0x90}));
    EXPECT_EQ(entries[1].reply, (Bytes{0x00, 0x00}));
    EXPECT_NE(entries[1].description.find("ds1631@0x48"), std::string::npos);
    // rfind with position 0 matches at the start of the string or not at all, so this tests the
    // prefix and leaves the rest of the line free.
    EXPECT_EQ(formatTrace(entries[2]).rfind("07 -> 01", 0), 0u) << formatTrace(entries[2]);
    EXPECT_EQ(bridge->commandsServed(), 3u);
}

TEST(Bridge, PacedLineTakesAtLeastTheByteTimes) {
    auto bridge = SimulatedBridge::Builder().withDefaultChips().paced().build();
    RawClient client(bridge->devicePath());
    // 40 exchanges of 0x91 x: 2 bytes each way, 4 byte times of 86.8 us at the least.
    const auto begin = std::chrono::steady_clock::now();
    client.start();
    client.send(0x90);
    for (int i = 0; i < 40; ++i) client.cmd({0x91, 0xAC});
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    // 40 x 4 x 86 us is 13.76 ms, a little under the true 13.89 ms. The START and the address are
    // timed as well, but they can only lengthen the interval. There is no upper bound, since a
    // loaded machine may take longer.
    EXPECT_GE(elapsed, std::chrono::microseconds(40 * 4 * 86));
}

TEST(Bridge, RefusesBadPopulations) {
    EXPECT_THROW(SimulatedBridge::Builder().withChip<Ds1631Model>(0x20).build(),
                 std::invalid_argument);
    EXPECT_THROW(
        SimulatedBridge::Builder().withChip<Ds1631Model>(0x48).withChip<Ds1775Model>(0x48).build(),
        std::invalid_argument);
    // The EEPROM takes all of 0x50..0x57.
    EXPECT_THROW(SimulatedBridge::Builder()
                     .withChip<Eeprom24xx00Model>(0x50)
                     .withChip<Eeprom24xx00Model>(0x57)
                     .build(),
                 std::invalid_argument);
    // An unknown name is refused by withChip itself, before build is called; the line below shows
    // that a known name builds.
    EXPECT_THROW(SimulatedBridge::Builder().withChip("lm75", 0x48), std::invalid_argument);
    EXPECT_NO_THROW(SimulatedBridge::Builder().withChip("DS1775", 0x4F).build());
}

TEST(Bridge, GivesTypedAccessToItsChips) {
    auto bridge = SimulatedBridge::Builder().withDefaultChips().build();
    EXPECT_EQ(bridge->chip<Ds1631Model>(0x48).address(), 0x48);
    // One EEPROM object stands behind its eight addresses, so two of them must yield the same
    // object, not equal copies.
    EXPECT_EQ(&bridge->chip<Eeprom24xx00Model>(0x53), &bridge->chip<Eeprom24xx00Model>(0x50));
    // The two errors tell the cases apart: a chip of another type at the address gives
    // invalid_argument, an empty address gives out_of_range.
    EXPECT_THROW(bridge->chip<Ds1775Model>(0x48), std::invalid_argument);
    EXPECT_THROW(bridge->chip<Ds1631Model>(0x4B), std::out_of_range);
    EXPECT_EQ(bridge->chips().size(), 6u);
}

TEST(Bridge, ChipsAddedAndRemovedWhileServing) {
    auto bridge = SimulatedBridge::Builder().build();
    RawClient client(bridge->devicePath());
    EXPECT_FALSE(client.probe(0x4F));
    bridge->addChip(std::make_shared<Ds1775Model>(), 0x4F);
    EXPECT_TRUE(client.probe(0x4F));
    bridge->removeChip(0x4F);
    EXPECT_FALSE(client.probe(0x4F));
}

TEST(Bridge, ModelsMayBeDrivenFromAnotherThreadWhileServing) {
    // The small time scale shortens conversions to a thousandth, so that new temperatures reach
    // the register while the 50 reads run.
    auto bridge = SimulatedBridge::Builder().withDefaultChips().timeScale(0.001).build();
    RawClient client(bridge->devicePath());
    std::atomic<bool> done{false};
    auto& thermometer = bridge->chip<Ds1775Model>(0x49);
    std::thread world([&] {
        for (int i = 0; !done; ++i) thermometer.setTemperature(20.0 + (i % 10));
    });
    for (int i = 0; i < 50; ++i) {
        const auto value = client.readFrom(0x49, {0x00}, 2);
        ASSERT_EQ(value.size(), 2u);
        // The second byte holds the fraction, with half a degree in bit 7. At 9 bits nothing finer
        // is kept, so 23.0 reads 0x17 0x00 and the low seven bits stay 0.
        EXPECT_EQ(value[1] & 0x7F, 0) << "9-bit resolution after power-up";
    }
    // The flag must be set before the join, because the thread's loop has no other end.
    done = true;
    world.join();
}

}  // namespace
}  // namespace kalo::sim::testing
