// The TCA9548A model and the bus behind its channels: the control register, which chips each
// selection lets answer, and chips at one address on two connected channels answering together
// as open-drain lines do. Driven with raw bridge commands.

#include <gtest/gtest.h>

#include <mutex>

#include "RawClient.h"

namespace kalo::sim::testing {
namespace {

constexpr std::uint8_t kMux = 0x70;

struct MuxBench {
    explicit MuxBench(SimulatedBridge::Builder& builder)
        : bridge(builder.inMemory(false).build()),
          client(std::make_unique<RawClient>(bridge->devicePath())) {}
    std::unique_ptr<SimulatedBridge> bridge;
    std::unique_ptr<RawClient> client;

    Tca9548aModel& mux() const { return bridge->chip<Tca9548aModel>(kMux); }
    // START, 0x70 write, the control byte, STOP: the selection is taken at the STOP.
    bool select(std::uint8_t channels) const { return client->writeTo(kMux, {channels}); }
    std::uint8_t control() const { return client->readFrom(kMux, {}, 1).at(0); }
};

// Two expanders at 0x38, behind channels 0 and 1, and one on the bridge's segment at 0x39.
SimulatedBridge::Builder twoExpanders() {
    SimulatedBridge::Builder builder;
    builder.withChip("pcf8574a", ChipAddress(kMux, 0, 0x38))
        .withChip("pcf8574a", ChipAddress(kMux, 1, 0x38))
        .withChip("tca9548a", kMux)  // given after the chips behind it: placed first all the same
        .withChip("pcf8574a", 0x39);
    return builder;
}

TEST(Tca9548a, ControlRegisterPowersUpOffReadsBackAndTakesTheLastByteAtTheStop) {
    auto builder = twoExpanders();
    MuxBench bench(builder);
    auto& c = *bench.client;
    EXPECT_EQ(bench.control(), 0x00) << "power-up: no channel";
    EXPECT_EQ(c.readFrom(kMux, {}, 3), (Bytes{0x00, 0x00, 0x00})) << "every byte read is it";
    EXPECT_TRUE(bench.select(0x05));
    EXPECT_EQ(bench.control(), 0x05) << "channels 0 and 2 at once";
    EXPECT_EQ(bench.mux().control(), 0x05);
    EXPECT_TRUE(c.writeTo(kMux, {0x80, 0x02, 0x03})) << "every byte acknowledged";
    EXPECT_EQ(bench.control(), 0x03) << "the last byte of a write";

    // A new selection waits for the STOP: not taken at a REPEATED START.
    ASSERT_TRUE(bench.select(0x00));
    c.start();
    EXPECT_EQ(c.send(0xE0), 0x00);
    EXPECT_EQ(c.send(0x01), 0x00);
    c.restart();
    EXPECT_EQ(c.send(0x70), 0x01) << "0x38 write: channel 0 not connected before the STOP";
    c.restart();
    EXPECT_EQ(c.send(0xE1), 0x00);
    EXPECT_EQ(c.receive(false), 0x00) << "the control register still reads the old selection";
    c.stop();
    EXPECT_EQ(bench.control(), 0x01);
    EXPECT_TRUE(c.probe(0x38));

    // The RESET pin, and a power cycle: no channel again.
    bench.mux().reset();
    EXPECT_EQ(bench.control(), 0x00);
    EXPECT_FALSE(c.probe(0x38));
    ASSERT_TRUE(bench.select(0xFF));
    bench.mux().powerCycle();
    EXPECT_EQ(bench.control(), 0x00);
}

// Which chips answer under each selection: those behind a connected channel, and the chips of
// the bridge's segment (the mux among them) whatever is selected.
TEST(Tca9548a, ChipsBehindAChannelAnswerOnlyWhileItIsConnected) {
    SimulatedBridge::Builder builder;
    builder.withChip("tca9548a", kMux)
        .withChip("ds1631", 0x48)
        .withChip("pcf8574a", ChipAddress(kMux, 2, 0x38))
        .withChip("ds1775", ChipAddress(kMux, 7, 0x49))
        .withChip("24xx00", ChipAddress(kMux, 3, 0x50));
    MuxBench bench(builder);
    auto& c = *bench.client;
    struct Case {
        std::uint8_t control;
        std::vector<std::uint8_t> answering;
    };
    for (const Case& k : std::vector<Case>{
             {0x00, {0x48, 0x70}},
             {0x04, {0x38, 0x48, 0x70}},
             {0x80, {0x48, 0x49, 0x70}},
             {0x08, {0x48, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x70}},
             {0x7B, {0x48, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x70}},
             {0x84, {0x38, 0x48, 0x49, 0x70}},
             {0x00, {0x48, 0x70}},
         }) {
        ASSERT_TRUE(bench.select(k.control));
        std::vector<std::uint8_t> answering;
        for (std::uint8_t a = 0x08; a <= 0x77; ++a)
            if (c.probe(a)) answering.push_back(a);
        EXPECT_EQ(answering, k.answering) << "control " << int(k.control);
    }
    ASSERT_TRUE(bench.select(0x80));
    EXPECT_EQ(bench.bridge->chip<Ds1775Model>(ChipAddress(kMux, 7, 0x49)).pointer(), 0x00);
    EXPECT_TRUE(c.writeTo(0x49, {0x03}));
    EXPECT_EQ(bench.bridge->chip<Ds1775Model>(ChipAddress(kMux, 7, 0x49)).pointer(), 0x03);
}

// Two expanders at 0x38 on channels 0 and 1, both connected: one transaction reaches both; each
// byte written goes to both latches, each byte read is the AND of both ports.
TEST(Tca9548a, TwoChipsAtOneAddressOnTwoConnectedChannelsAnswerTogether) {
    auto builder = twoExpanders();
    std::mutex traceMutex;
    std::vector<std::string> trace;
    builder.trace([&](const TraceEntry& entry) {
        std::lock_guard<std::mutex> guard(traceMutex);
        trace.push_back(entry.description);
    });
    MuxBench bench(builder);
    auto& c = *bench.client;
    auto& first = bench.bridge->chip<Pcf8574aModel>(ChipAddress(kMux, 0, 0x38));
    auto& second = bench.bridge->chip<Pcf8574aModel>(ChipAddress(kMux, 1, 0x38));
    first.setExternalLevels(0xF0);
    second.setExternalLevels(0x3C);

    ASSERT_TRUE(bench.select(0x01));
    EXPECT_EQ(c.readFrom(0x38, {}, 1), Bytes{0xF0}) << "channel 0 alone";
    ASSERT_TRUE(bench.select(0x02));
    EXPECT_EQ(c.readFrom(0x38, {}, 1), Bytes{0x3C}) << "channel 1 alone";
    ASSERT_TRUE(bench.select(0x03));
    EXPECT_EQ(c.readFrom(0x38, {}, 2), (Bytes{0x30, 0x30})) << "0xF0 AND 0x3C";

    {
        std::lock_guard<std::mutex> guard(traceMutex);
        trace.clear();
    }
    EXPECT_TRUE(c.writeTo(0x38, {0x5F}));
    EXPECT_EQ(first.latch(), 0x5F);
    EXPECT_EQ(second.latch(), 0x5F);
    EXPECT_EQ(c.readFrom(0x38, {}, 1), Bytes{0x5F & 0xF0 & 0x3C});
    {
        std::lock_guard<std::mutex> guard(traceMutex);
        ASSERT_GE(trace.size(), 3u);
        EXPECT_EQ(trace[1], "send 0x70: ACK (pcf8574a@0x70/0/0x38 + pcf8574a@0x70/1/0x38 write)");
        EXPECT_EQ(trace[2], "send 0x5F: ACK (to pcf8574a@0x70/0/0x38 + pcf8574a@0x70/1/0x38)");
    }

    // Channel 1 off: a write reaches channel 0's expander alone.
    ASSERT_TRUE(bench.select(0x01));
    EXPECT_TRUE(c.writeTo(0x38, {0xFF}));
    EXPECT_EQ(first.latch(), 0xFF);
    EXPECT_EQ(second.latch(), 0x5F);
    // The expander on the bridge's segment takes every byte whatever is selected.
    for (std::uint8_t control : {std::uint8_t{0x00}, std::uint8_t{0x03}}) {
        ASSERT_TRUE(bench.select(control));
        EXPECT_TRUE(c.writeTo(0x39, {control}));
        EXPECT_EQ(bench.bridge->chip<Pcf8574aModel>(0x39).latch(), control);
    }
}

// One chip busy, the other not: the address is acknowledged (one ACK pulls SDA low) and the read
// is the answering chip's alone.
TEST(Tca9548a, AnAddressIsAcknowledgedWhenEitherChipAcknowledges) {
    SimulatedBridge::Builder builder;
    builder.withChip("tca9548a", kMux)
        .withChip("24xx00", ChipAddress(kMux, 4, 0x50))
        .withChip("24xx00", ChipAddress(kMux, 5, 0x50));
    MuxBench bench(builder);
    auto& c = *bench.client;
    auto& busy = bench.bridge->chip<Eeprom24xx00Model>(ChipAddress(kMux, 4, 0x50));
    auto& idle = bench.bridge->chip<Eeprom24xx00Model>(ChipAddress(kMux, 5, 0x50));
    busy.setByte(0x02, 0x0F);
    idle.setByte(0x02, 0xA5);
    busy.holdBusy(true);

    ASSERT_TRUE(bench.select(0x10));
    EXPECT_FALSE(c.probe(0x50)) << "channel 4 alone: its EEPROM is busy";
    ASSERT_TRUE(bench.select(0x30));
    EXPECT_TRUE(c.probe(0x50));
    EXPECT_EQ(c.readFrom(0x50, {0x02}, 1), Bytes{0xA5}) << "the busy EEPROM drives nothing";
    busy.holdBusy(false);
    EXPECT_EQ(c.readFrom(0x50, {0x02}, 1), Bytes{0x0F & 0xA5}) << "both answer now";
    ASSERT_TRUE(bench.select(0x00));
    EXPECT_FALSE(c.probe(0x50));
}

TEST(Tca9548a, RefusesPlacementsTheBusCannotHave) {
    struct Case {
        const char* why;
        std::vector<std::pair<std::string, ChipAddress>> chips;
        const char* message;
    };
    for (const Case& k : std::vector<Case>{
             {"no mux", {{"ds1631", ChipAddress(kMux, 1, 0x48)}}, "no multiplexer at 0x70"},
             {"not a mux",
              {{"pcf8574a", 0x38}, {"ds1631", ChipAddress(0x38, 1, 0x48)}},
              "the pcf8574a at 0x38 is no multiplexer"},
             {"channel 8",
              {{"tca9548a", kMux}, {"ds1631", ChipAddress(kMux, 8, 0x48)}},
              "the tca9548a has channels 0..7"},
             {"mux behind mux",
              {{"tca9548a", kMux}, {"tca9548a", ChipAddress(kMux, 0, 0x71)}},
              "a multiplexer sits on the bridge's own segment"},
             {"mux's own address",
              {{"tca9548a", kMux}, {"registers", ChipAddress(kMux, 0, kMux)}},
              "0x70 is the multiplexer's own address"},
             {"taken on the channel",
              {{"tca9548a", kMux},
               {"ds1631", ChipAddress(kMux, 3, 0x48)},
               {"ds1775", ChipAddress(kMux, 3, 0x48)}},
              "address 0x48 is taken by the ds1631"},
             {"outside the range",
              {{"tca9548a", kMux}, {"ds1631", ChipAddress(kMux, 3, 0x40)}},
              "cannot place ds1631@0x70/3/0x40: a ds1631 answers at 0x48..0x4F"},
         }) {
        SimulatedBridge::Builder builder;
        for (const auto& [type, where] : k.chips) builder.withChip(type, where);
        try {
            builder.build();
            ADD_FAILURE() << k.why << ": built";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos)
                << k.why << ": " << e.what();
        }
    }
    // The same address on two channels, or on a channel and the bridge's segment, is what a mux
    // is for.
    auto bridge = SimulatedBridge::Builder()
                      .withChip("tca9548a", kMux)
                      .withChip("ds1631", 0x48)
                      .withChip("ds1631", ChipAddress(kMux, 0, 0x48))
                      .withChip("ds1631", ChipAddress(kMux, 1, 0x48))
                      .build();
    EXPECT_THROW(bridge->removeChip(kMux), std::invalid_argument) << "chips behind it";
    EXPECT_THROW(bridge->removeChip(ChipAddress(kMux, 2, 0x48)), std::out_of_range);
    bridge->removeChip(ChipAddress(kMux, 0, 0x48));
    bridge->removeChip(ChipAddress(kMux, 1, 0x48));
    bridge->removeChip(kMux);
    std::vector<std::string> left;
    for (const auto& [where, chip] : bridge->placedChips())
        left.push_back(std::string(chip->typeName()) + "@" + where.text());
    EXPECT_EQ(left, std::vector<std::string>{"ds1631@0x48"});
}

TEST(Tca9548a, ChipsAreListedBehindTheirMux) {
    auto builder = twoExpanders();
    auto bridge =
        builder.withChip("ds1631", 0x48).withChip("ds1775", ChipAddress(kMux, 0, 0x48)).build();
    std::vector<std::string> placed;
    for (const auto& [where, chip] : bridge->placedChips())
        placed.push_back(std::string(chip->typeName()) + "@" + where.text() + " at " +
                         chip->chipAddress().text());
    EXPECT_EQ(placed,
              (std::vector<std::string>{
                  "pcf8574a@0x39 at 0x39", "ds1631@0x48 at 0x48", "tca9548a@0x70 at 0x70",
                  "pcf8574a@0x70/0/0x38 at 0x70/0/0x38", "ds1775@0x70/0/0x48 at 0x70/0/0x48",
                  "pcf8574a@0x70/1/0x38 at 0x70/1/0x38"}));
    EXPECT_EQ(bridge->chips().size(), 3u) << "the bridge's own segment";
    EXPECT_FALSE(bridge->hasChipAt(0x38));
    EXPECT_TRUE(bridge->hasChipAt(ChipAddress(kMux, 1, 0x38)));
}

}  // namespace
}  // namespace kalo::sim::testing
