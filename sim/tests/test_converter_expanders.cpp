// ADS1100, MCP23016 and PCF8574A models, driven with raw bridge commands.

#include <gtest/gtest.h>

#include <thread>

#include "CaseNames.h"
#include "RawClient.h"

namespace kalo::sim::testing {
namespace {

// Checks an analogue converter and two port expanders by setting their outside world through the
// model's API and reading the result over the bus, or by writing over the bus and looking into the
// model. Each test has its own bridge, so chips start in their power-up state. The number given to
// BridgeWithClient scales chip time: a 125 ms conversion takes 12.5 ms at 0.1 and 1.25 ms at 0.01.
// Reads with an empty command list send no register byte, which suits chips without registers and
// shows where a register pointer was left.
constexpr std::uint8_t kAds1100 = 0x4A;
constexpr std::uint8_t kMcp23016 = 0x20;
constexpr std::uint8_t kPcf8574a = 0x38;

// Joins two bytes, high byte first, into a signed code: 0xF3 0x33 gives -3277. A short read gives
// 0x7EAD, a value that no test here expects, so it fails the comparison instead of reading past
// the end.
std::int16_t code(const Bytes& b) {
    return static_cast<std::int16_t>(b.size() >= 2 ? (b[0] << 8) | b[1] : 0x7EAD);
}

// ADS1100 ---------------------------------------------------------------------------------------

TEST(Ads1100, PowersUpContinuousAndReadsZeroUntilTheFirstConversion) {
    BridgeWithClient sim(1.0);  // 8 SPS: 125 ms a conversion
    auto& c = *sim.client;
    auto& chip = sim.bridge->chip<Ads1100Model>(kAds1100);
    chip.setInputVoltage(1.0);
    // Powered up with chip time held: the reads come before the first conversion ends, however
    // slowly the host makes them.
    sim.bridge->holdTime();
    chip.powerCycle();
    EXPECT_EQ(c.readFrom(kAds1100, {}, 4), (Bytes{0x00, 0x00, 0x8C, 0x8C}));
    sim.bridge->advanceTime(124ms);
    EXPECT_EQ(c.readFrom(kAds1100, {}, 3), (Bytes{0x00, 0x00, 0x8C})) << "just before its end";
    sim.bridge->advanceTime(1ms);
    EXPECT_EQ(c.readFrom(kAds1100, {}, 3), (Bytes{0x19, 0x9A, 0x8C}))
        << "32768 x 1 V / 5 V = 6553.6";
}

struct CodeCase {
    std::uint8_t config;
    double vin;
    double vdd;
    // Full scale x gain x vin / vdd, rounded and then clipped, where full scale is 2048 at 12
    // bits, 8192 at 14, 16384 at 15 and 32768 at 16. Configuration 0x05 gives 8192 x 2 x -1 / 5 =
    // -3276.8, so -3277; 0x08 gives -19660.8, clipped to -16384.
    std::int16_t expected;
};

// GoogleTest finds this by its name and argument type and uses it to print the case when a test
// fails.
void PrintTo(const CodeCase& c, std::ostream* out) {
    *out << "configuration " << caseHex(c.config) << ", " << c.vin << " V in, VDD " << c.vdd
         << " V: code " << c.expected;
}

class Ads1100Code : public ::testing::TestWithParam<CodeCase> {};

TEST_P(Ads1100Code, FollowsTheTransferFunctionAndClips) {
    const auto& param = GetParam();
    BridgeWithClient sim(0.01);
    auto& chip = sim.bridge->chip<Ads1100Model>(kAds1100);
    chip.setInputVoltage(param.vin);
    chip.setVdd(param.vdd);
    ASSERT_TRUE(sim.client->writeTo(kAds1100, {param.config}));
    std::this_thread::sleep_for(5ms);  // more than two periods at 8 SPS (1.25 ms)
    const Bytes got = sim.client->readFrom(kAds1100, {}, 3);
    EXPECT_EQ(code(got), param.expected);
    // The mask drops the two reserved bits and the written top bit: 0x6C becomes 0x0C and must
    // read back as 0x8C.
    EXPECT_EQ(got.at(2), (param.config & 0x1F) | 0x80) << "ST/BSY reads 1 in continuous mode";
}

INSTANTIATE_TEST_SUITE_P(Table, Ads1100Code,
                         ::testing::Values(CodeCase{0x0C, 1.0, 5.0, 6554},     // 16 bits, gain 1
                                           CodeCase{0x0D, 1.0, 5.0, 13107},    // gain 2
                                           CodeCase{0x0F, 1.0, 5.0, 32767},    // gain 8: clipped
                                           CodeCase{0x00, 1.0, 5.0, 410},      // 12 bits
                                           CodeCase{0x05, -1.0, 5.0, -3277},   // 14 bits, gain 2
                                           CodeCase{0x08, -6.0, 5.0, -16384},  // 15 bits: clipped
                                           CodeCase{0x0C, 1.65, 3.3, 16384},   // other VDD
                                           CodeCase{0x6C, 1.0, 5.0,
                                                    6554}),  // reserved bits ignored
                         [](const auto& tested) {
                             // Names must be unique within the suite, and configuration 0x0C
                             // occurs twice, so the voltages are part of the name.
                             return "Config" + caseHex(tested.param.config) + "Vin" +
                                    caseNumber(tested.param.vin) + "Vdd" +
                                    caseNumber(tested.param.vdd);
                         });

TEST(Ads1100, SingleConversionClearsBusyWhenDone) {
    BridgeWithClient sim(1.0);  // 8 SPS: 125 ms
    auto& c = *sim.client;
    sim.bridge->chip<Ads1100Model>(kAds1100).setInputVoltage(-0.5);
    ASSERT_TRUE(c.writeTo(kAds1100, {0x1C}));  // single mode, no start
    EXPECT_EQ(c.readFrom(kAds1100, {}, 3).at(2), 0x1C);
    // Chip time held: the conversion is seen under way however long the reads take.
    sim.bridge->holdTime();
    ASSERT_TRUE(c.writeTo(kAds1100, {0x9C}));
    EXPECT_EQ(c.readFrom(kAds1100, {}, 3).at(2), 0x9C) << "busy";
    sim.bridge->advanceTime(124ms);
    EXPECT_EQ(c.readFrom(kAds1100, {}, 3).at(2), 0x9C) << "busy just before its end";
    sim.bridge->advanceTime(1ms);
    const Bytes value = c.readFrom(kAds1100, {}, 3);
    EXPECT_EQ(value.at(2), 0x1C) << "done";
    EXPECT_EQ(code(value), -3277);
    EXPECT_FALSE(sim.bridge->chip<Ads1100Model>(kAds1100).converting());
}

TEST(Ads1100, AcknowledgesOnlyOneConfigurationByte) {
    BridgeWithClient sim;
    EXPECT_FALSE(sim.client->writeTo(kAds1100, {0x0C, 0x0C}));
    EXPECT_TRUE(sim.client->writeTo(kAds1100, {0x0D}));
    EXPECT_EQ(sim.bridge->chip<Ads1100Model>(kAds1100).configuration(), 0x8D);
}

// MCP23016 --------------------------------------------------------------------------------------

TEST(Mcp23016, PowersUpAllInputs) {
    BridgeWithClient sim;
    const Bytes expected{0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
    for (std::uint8_t reg = 0; reg < 12; reg += 2) {
        EXPECT_EQ(sim.client->readFrom(kMcp23016, {reg}, 2),
                  (Bytes{expected[reg], expected[reg + 1]}))
            << "register " << int(reg);
    }
}

TEST(Mcp23016, GpReadsLatchAtOutputsAndInvertibleLevelsAtInputs) {
    BridgeWithClient sim;
    auto& c = *sim.client;
    auto& chip = sim.bridge->chip<Mcp23016Model>(kMcp23016);
    chip.setExternalLevels(0, 0x3C);
    chip.setExternalLevels(1, 0x00);
    ASSERT_TRUE(c.writeTo(kMcp23016, {0x06, 0xF0, 0xFF}));  // GP0 low nibble outputs
    ASSERT_TRUE(c.writeTo(kMcp23016, {0x00, 0xA5, 0x77}));  // GP writes OLAT
    EXPECT_EQ(c.readFrom(kMcp23016, {0x02}, 2), (Bytes{0xA5, 0x77}));
    // Port 0 takes its low nibble from the latch, 0x5 of 0xA5, and its high nibble from outside,
    // 0x3 of 0x3C. Port 1 is all inputs and shows 0x00 whatever its latch holds.
    EXPECT_EQ(c.readFrom(kMcp23016, {0x00}, 2), (Bytes{0x35, 0x00}));
    ASSERT_TRUE(c.writeTo(kMcp23016, {0x04, 0xFF, 0x0F}));  // IPOL
    // Inversion turns the input nibble 0x3 into 0xC and leaves the output nibble 0x5. The pins
    // themselves keep 0x35, as the next check shows.
    EXPECT_EQ(c.readFrom(kMcp23016, {0x00}, 2), (Bytes{0xC5, 0x0F})) << "outputs not inverted";
    EXPECT_EQ(chip.pinLevels(0), 0x35);
    EXPECT_EQ(chip.reg(0x00), 0xC5);
}

TEST(Mcp23016, BytesAlternateWithinTheRegisterPair) {
    BridgeWithClient sim;
    auto& c = *sim.client;
    auto& chip = sim.bridge->chip<Mcp23016Model>(kMcp23016);
    // The third byte returns to IODIR1 and overwrites the 0x11, so 0x33 is what remains there.
    ASSERT_TRUE(c.writeTo(kMcp23016, {0x07, 0x11, 0x22, 0x33}));  // IODIR1, IODIR0, IODIR1
    EXPECT_EQ(chip.reg(0x06), 0x22);
    EXPECT_EQ(chip.reg(0x07), 0x33);
    EXPECT_EQ(c.readFrom(kMcp23016, {0x07}, 4), (Bytes{0x33, 0x22, 0x33, 0x22}));
    EXPECT_EQ(c.readFrom(kMcp23016, {}, 2), (Bytes{0x33, 0x22})) << "command byte kept";
}

TEST(Mcp23016, InputChangeIsCapturedAndRaisesTheInterrupt) {
    BridgeWithClient sim;
    auto& c = *sim.client;
    auto& chip = sim.bridge->chip<Mcp23016Model>(kMcp23016);
    chip.setExternalLevels(1, 0xF0);
    EXPECT_TRUE(chip.interruptActive());
    EXPECT_TRUE(c.writeTo(kMcp23016, {0x08, 0x12, 0x34})) << "INTCAP writes are ignored";
    // Port 1 still shows the captured 0xF0, not the 0x34 just written, and this read is what
    // clears the interrupt.
    EXPECT_EQ(c.readFrom(kMcp23016, {0x08}, 2), (Bytes{0x00, 0xF0}));
    EXPECT_FALSE(chip.interruptActive());
    ASSERT_TRUE(c.writeTo(kMcp23016, {0x06, 0xFF, 0x00}));  // port 1 outputs
    chip.setExternalLevels(1, 0x0F);
    EXPECT_FALSE(chip.interruptActive()) << "outputs do not interrupt";
}

TEST(Mcp23016, RefusesCommandsBeyondTheLastRegister) {
    BridgeWithClient sim;
    EXPECT_FALSE(sim.client->writeTo(kMcp23016, {0x0C}));
    EXPECT_TRUE(sim.client->writeTo(kMcp23016, {0x0A, 0xFF, 0xFF}));
    // Of the 0xFF written to each register of the pair, only bit 0 is kept.
    EXPECT_EQ(sim.client->readFrom(kMcp23016, {0x0A}, 2), (Bytes{0x01, 0x01}));
}

// PCF8574A --------------------------------------------------------------------------------------

TEST(Pcf8574a, PowersUpHighAndReadsLatchAndOutsideLevels) {
    BridgeWithClient sim;
    auto& c = *sim.client;
    auto& chip = sim.bridge->chip<Pcf8574aModel>(kPcf8574a);
    EXPECT_EQ(c.readFrom(kPcf8574a, {}, 2), (Bytes{0xFF, 0xFF}));
    EXPECT_TRUE(c.writeTo(kPcf8574a, {0x00, 0x81, 0x0F})) << "each byte sets the latch";
    EXPECT_EQ(chip.latch(), 0x0F);
    chip.setExternalLevels(0xF6);  // the outside pulls P0 and P3 low
    // A pin is high only if both the latch and the outside leave it high: 0x0F and 0xF6 give 0x06.
    EXPECT_EQ(c.readFrom(kPcf8574a, {}, 1), Bytes{0x06});
    EXPECT_EQ(chip.pinLevels(), 0x06);
}

}  // namespace
}  // namespace kalo::sim::testing
