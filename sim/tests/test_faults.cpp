// Faults injected through the simulator's API, seen from a raw client.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <thread>

#include "RawClient.h"

namespace kalo::sim::testing {
namespace {

using Clock = std::chrono::steady_clock;

TEST(Faults, ChosenByteIsNotAcknowledgedAndNeverReachesTheChip) {
    BridgeWithClient sim;
    auto& c = *sim.client;
    // The fault is chosen by the byte sent, so the address 0x90 and the command 0xA1 pass before
    // it strikes on 0x1E.
    const int id = sim.bridge->inject(Fault::nackByte(0x1E));
    c.start();
    EXPECT_EQ(c.send(0x90), 0x00);
    EXPECT_EQ(c.send(0xA1), 0x00);
    EXPECT_EQ(c.send(0x1E), 0x01) << "TH MSB refused";
    EXPECT_EQ(c.cmd({0xB0}), Bytes{0x01});
    EXPECT_EQ(c.send(0x00), 0x00);
    c.stop();
    EXPECT_EQ(sim.bridge->faultHits(id), 1);
    EXPECT_FALSE(sim.bridge->faultArmed(id));
    // The chip received 0xA1 and then just 0x00, one of the two bytes that TH takes, so the
    // register keeps its former value.
    EXPECT_EQ(sim.bridge->chip<Ds1631Model>(0x48).thRegister(), 0x0F00) << "no complete write";
    EXPECT_TRUE(c.writeTo(0x48, {0xA1, 0x1E, 0x00})) << "a fault strikes once by default";
}

TEST(Faults, NthSendIsNotAcknowledgedEvenAnAddress) {
    BridgeWithClient sim;
    auto& c = *sim.client;
    // Without a byte given, the fault counts sends of whatever value. The write below uses up two
    // of them, 0x90 and 0xAC.
    sim.bridge->inject(Fault::nackByte().nthMatch(3));
    EXPECT_TRUE(c.writeTo(0x48, {0xAC}));  // sends 1 and 2
    c.start();
    EXPECT_EQ(c.send(0x90), 0x01) << "the third send";
    // As with an absent chip, a refused address leaves the transfer open, so a STOP is still
    // needed.
    EXPECT_EQ(sim.bridge->busState(), BusState::Writing);
    c.stop();
    EXPECT_TRUE(c.probe(0x48));
}

TEST(Faults, CommandAnsweredWithNonZeroStatusIsNotCarriedOut) {
    BridgeWithClient sim;
    auto& c = *sim.client;
    sim.bridge->inject(Fault::failStatus(0x80, 0x07));
    EXPECT_EQ(c.cmd({0x80}), Bytes{0x07});
    // The bus is still Idle, which shows that the START was answered but not carried out; the
    // repeat then succeeds, as the fault is used up.
    EXPECT_EQ(sim.bridge->busState(), BusState::Idle);
    EXPECT_EQ(c.cmd({0x80}), Bytes{0x00});
}

TEST(Faults, FailedTwoByteRepliesStillSendTheirSecondByte) {
    BridgeWithClient sim;
    auto& c = *sim.client;
    c.start();
    EXPECT_EQ(c.send(0x91), 0x00);
    sim.bridge->inject(Fault::failStatus(0xA1));
    EXPECT_EQ(c.cmd({0xA1}), (Bytes{0x01, 0xFF}));
    // 0xC4 is -60 as a signed byte, the high byte of the DS1631's temperature before a conversion.
    // Had the failed receive taken it from the chip, the byte after it would come here.
    EXPECT_EQ(c.receive(false), 0xC4) << "the failed receive read nothing from the chip";
    c.stop();
    sim.bridge->inject(Fault::failStatus(0x91, 0x02));
    EXPECT_EQ(c.cmd({0x91, 0x90}), (Bytes{0x02, 0x01}));
    sim.bridge->inject(Fault::failStatus(0xB0, 0x02));
    EXPECT_EQ(c.cmd({0xB0}), Bytes{0x02}) << "0xB0 has no status: the code itself";
    EXPECT_EQ(c.drain(20ms), Bytes{});
}

TEST(Faults, NthMatchAndRepeatChooseWhichCommandsFail) {
    BridgeWithClient sim;
    auto& c = *sim.client;
    // The first failure falls on the second STOP and repeat(2) makes two in all, so STOPs 2 and 3
    // fail and 4 and 5 succeed again. The START commands in between do not count as matches.
    const int id = sim.bridge->inject(Fault::failStatus(0x82).nthMatch(2).repeat(2));
    Bytes statuses;
    for (int i = 0; i < 5; ++i) {
        c.cmd({0x80});
        statuses.push_back(c.cmd({0x82}).at(0));
    }
    EXPECT_EQ(statuses, (Bytes{0x00, 0x01, 0x01, 0x00, 0x00}));
    EXPECT_EQ(sim.bridge->faultHits(id), 2);
    sim.bridge->inject(Fault::failStatus(0x82).always());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.cmd({0x82}), Bytes{0x01});
    sim.bridge->clearFaults();
    EXPECT_EQ(c.cmd({0x82}), Bytes{0x00});
}

TEST(Faults, DataMatchPicksTheSendByItsByte) {
    BridgeWithClient sim;
    auto& c = *sim.client;
    // withData looks at the byte behind the command, not at the command: 0x91 0x90 passes and 0x91
    // 0x91 fails.
    sim.bridge->inject(Fault::failStatus(0x91).withData(0x91));
    c.start();
    EXPECT_EQ(c.cmd({0x91, 0x90}), (Bytes{0x00, 0x00}));
    c.restart();
    EXPECT_EQ(c.cmd({0x91, 0x91}), (Bytes{0x01, 0x01}));
}

TEST(Faults, ReplyThatNeverComesAfterTheCommandWasCarriedOut) {
    BridgeWithClient sim;
    auto& c = *sim.client;
    sim.bridge->inject(Fault::noReply(0x80));
    EXPECT_EQ(c.cmd({0x80}, 300ms), Bytes{});
    // The bus has moved to Started, so the command took effect and its reply alone was lost. A
    // host that times out cannot tell this from a command that was never served.
    EXPECT_EQ(sim.bridge->busState(), BusState::Started);
    EXPECT_EQ(c.cmd({0x91, 0x90}), (Bytes{0x00, 0x00})) << "serving goes on";
}

TEST(Faults, DelayedReplyComesLate) {
    BridgeWithClient sim;
    auto& c = *sim.client;
    sim.bridge->inject(Fault::delayReply(0x80, 300ms));
    // Taken before the write, so the delay lies wholly inside the measured time. The two reads
    // allow 1250 ms together, well beyond the 300 ms delay.
    const auto begin = Clock::now();
    c.write({0x80});
    EXPECT_EQ(c.read(1, 250ms), Bytes{}) << "nothing inside a 250 ms window";
    EXPECT_EQ(c.read(1, 1000ms), Bytes{0x00});
    EXPECT_GE(Clock::now() - begin, 300ms);
}

TEST(Faults, ReplyCutAfterItsFirstByte) {
    BridgeWithClient sim;
    auto& c = *sim.client;
    c.start();
    c.send(0x91);
    sim.bridge->inject(Fault::cutReply(0xA2));
    // A receive normally answers with status and data; here the status arrives and the data byte
    // does not.
    EXPECT_EQ(c.cmd({0xA2}, 200ms), Bytes{0x00});
    EXPECT_EQ(c.drain(20ms), Bytes{});
}

TEST(Faults, StrayBytesBeforeTheReply) {
    BridgeWithClient sim;
    auto& c = *sim.client;
    sim.bridge->inject(Fault::strayBeforeReply(0x80, {0x55, 0xAA}));
    // Write and read are separate here because three bytes are expected where 0x80 normally
    // answers with one.
    c.write({0x80});
    EXPECT_EQ(c.read(3), (Bytes{0x55, 0xAA, 0x00}));
}

TEST(Faults, StrayBytesFromTheRestartingBridge) {
    BridgeWithClient sim;
    auto& c = *sim.client;
    sim.bridge->inject(Fault::strayAfterReset({0x56, 0x31, 0x0D}, 30ms));
    const auto begin = Clock::now();
    c.write({0xF1});
    // The order of the bytes shows that PASS comes first; an upper bound on its time would only
    // measure how loaded the machine is.
    EXPECT_EQ(c.read(1), Bytes{0x00}) << "PASS first";
    EXPECT_EQ(c.read(3), (Bytes{0x56, 0x31, 0x0D}));
    EXPECT_GE(Clock::now() - begin, 30ms);
    EXPECT_EQ(c.cmd({0xF1}), Bytes{0x00});
    // The wait is twice the 30 ms delay, so stray bytes from a second strike would have arrived by
    // now.
    EXPECT_EQ(c.drain(60ms), Bytes{}) << "only the first reset";
}

TEST(Faults, LineHangsUpInsteadOfReplyingAndComesBackOnANewTerminal) {
    BridgeWithClient sim;
    auto& c = *sim.client;
    sim.bridge->inject(Fault::hangUp(0x81));
    EXPECT_EQ(c.cmd({0x80}), Bytes{0x00});
    c.write({0x81});
    pollfd fd{c.fd(), POLLIN, 0};
    // poll reports POLLHUP whether or not it was asked for. The one-second limit makes a line that
    // stays up fail here instead of blocking.
    ASSERT_EQ(::poll(&fd, 1, 1000), 1);
    EXPECT_TRUE(fd.revents & POLLHUP);
    std::uint8_t byte;
    // End of file gives 0 and an error gives -1; both count as a failed read.
    EXPECT_LT(::read(c.fd(), &byte, 1), 1) << "reads fail on a hung-up line";
    EXPECT_FALSE(sim.bridge->connected());
    // As an unplugged adapter's device: once the client has let go, the old path opens nothing,
    // not even a terminal that another program has since been given under the same number.
    sim.client.reset();
    const std::string old = sim.bridge->devicePath();
    EXPECT_LT(::open(old.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC), 0) << old;
    // A new terminal takes a free number, so the old one could turn up here if it had been
    // released.
    int other = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(std::string(::ptsname(other)), old) << "the old number went to a new terminal";
    ::close(other);

    sim.bridge->reconnect();
    EXPECT_TRUE(sim.bridge->connected());
    // The transfer opened by the 0x80 before the hang-up does not survive the reconnect.
    EXPECT_EQ(sim.bridge->busState(), BusState::Idle);
    EXPECT_NE(sim.bridge->devicePath(), old);
    RawClient again(sim.bridge->devicePath());
    EXPECT_TRUE(again.probe(0x48));
    EXPECT_LT(::open(old.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC), 0) << old;
}

TEST(Faults, HangUpOnDemand) {
    BridgeWithClient sim;
    auto& c = *sim.client;
    // Hangs up at once, with no fault injected and no command to set it off; the client sees it
    // just as it does above.
    sim.bridge->hangUp();
    EXPECT_FALSE(sim.bridge->connected());
    pollfd fd{c.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&fd, 1, 1000), 1);
    EXPECT_TRUE(fd.revents & POLLHUP);
    // The old /dev/pts number may be handed to another terminal at once, so only the new one is
    // looked at.
    sim.bridge->reconnect();
    RawClient client(sim.bridge->devicePath());
    // A served START shows that the new terminal carries commands in both directions.
    EXPECT_EQ(client.cmd({0x80}), Bytes{0x00});
}

}  // namespace
}  // namespace kalo::sim::testing
