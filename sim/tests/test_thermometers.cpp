// DS1631 and DS1775 models, driven with raw bridge commands.

#include <gtest/gtest.h>

#include <thread>

#include "CaseNames.h"
#include "RawClient.h"

namespace kalo::sim::testing {
namespace {

// Checks the two thermometer models by sending their commands and register pointers over the
// bridge and reading the registers back, while the sensed temperature is set directly on the
// model. Conversions and EEPROM writes take chip time, which the time scale given to
// BridgeWithClient shrinks or stretches. A test therefore either polls a register until it shows
// the awaited state, or sleeps longer than the scaled time. Temperatures are compared as raw
// 16-bit words, high byte first, in units of 1/256 degree. The DS1631 has to be told to convert;
// the DS1775 converts from power-up.
constexpr std::uint8_t kDs1631 = 0x48;
constexpr std::uint8_t kDs1775 = 0x49;

std::uint16_t word(const Bytes& b) {
    // Puts the high byte first, so 0x19 0x10 becomes 0x1910. A read of any other length gives
    // 0xDEAD, which makes a short reply fail the comparison instead of indexing past its end.
    return b.size() == 2 ? static_cast<std::uint16_t>((b[0] << 8) | b[1]) : 0xDEAD;
}

/// Reads a register until the predicate holds on it or the timeout passes.
template <class Pred>
Bytes pollRegister(RawClient& client, std::uint8_t address, const Bytes& prefix, std::size_t n,
                   Pred pred, std::chrono::milliseconds timeout = 3000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Bytes value;
    // Reads before it looks at the clock, so the register is read at least once whatever the
    // timeout.
    do {
        value = client.readFrom(address, prefix, n);
        if (pred(value)) return value;
    } while (std::chrono::steady_clock::now() < deadline);
    // Records the failure without stopping the test; the caller goes on with the last value read.
    ADD_FAILURE() << "register never reached the awaited value";
    return value;
}

// DS1631 ----------------------------------------------------------------------------------------

TEST(Ds1631, PowersUpIdleWithDataSheetRegisters) {
    BridgeWithClient sim;
    auto& c = *sim.client;
    // 0x8C is DONE (0x80) with both resolution bits (0x0C) set, which is 12 bits.
    EXPECT_EQ(c.readFrom(kDs1631, {0xAC}, 1), Bytes{0x8C});
    EXPECT_EQ(word(c.readFrom(kDs1631, {0xA1}, 2)), 0x0F00) << "TH +15 degC";
    EXPECT_EQ(word(c.readFrom(kDs1631, {0xA2}, 2)), 0x0A00) << "TL +10 degC";
    // 0xC4 is -60 as a signed byte, a value below the -55 degC at which the model's conversions
    // stop.
    EXPECT_EQ(word(c.readFrom(kDs1631, {0xAA}, 2)), 0xC400) << "no conversion yet";
    EXPECT_FALSE(sim.bridge->chip<Ds1631Model>(kDs1631).converting());
}

TEST(Ds1631, OneShotConversionTakesItsTimeUnderTheTimeScale) {
    BridgeWithClient sim(0.5);  // 750 ms -> 375 ms
    auto& c = *sim.client;
    auto& chip = sim.bridge->chip<Ds1631Model>(kDs1631);
    chip.setTemperature(25.0625);
    ASSERT_TRUE(c.writeTo(kDs1631, {0xAC, 0x8D}));  // 1SHOT
    pollRegister(c, kDs1631, {0xAC}, 1, [](const Bytes& b) { return (b.at(0) & 0x10) == 0; });
    EXPECT_EQ(c.readFrom(kDs1631, {0xAC}, 1), Bytes{0x8D});

    // Chip time held: the conversion is seen under way however slowly the host reads.
    sim.bridge->holdTime();
    ASSERT_TRUE(c.writeTo(kDs1631, {0x51}));
    EXPECT_EQ(c.readFrom(kDs1631, {0xAC}, 1).at(0) & 0x80, 0) << "DONE clear while converting";
    sim.bridge->advanceTime(749ms);
    EXPECT_EQ(c.readFrom(kDs1631, {0xAC}, 1).at(0) & 0x80, 0) << "and just before its end";
    EXPECT_EQ(word(c.readFrom(kDs1631, {0xAA}, 2)), 0xC400) << "no temperature yet";
    sim.bridge->advanceTime(1ms);
    EXPECT_EQ(c.readFrom(kDs1631, {0xAC}, 1).at(0) & 0x80, 0x80) << "DONE after 750 ms";
    EXPECT_EQ(word(c.readFrom(kDs1631, {0xAA}, 2)), 0x1910);
    EXPECT_FALSE(chip.converting()) << "one conversion only";
}

// A resolution field of 0 to 3 stands for 9 to 12 bits, and expected is the register with the
// finer bits cleared. At field 1 the step is 0.25 degC, so 25.9375 becomes 25.75, or 0x19C0.
struct ResolutionCase {
    std::uint8_t resolutionField;
    double temperature;
    std::uint16_t expected;
};

// GoogleTest needs a different name for each case of a suite, so the name combines the resolution
// with the temperature.
std::string resolutionCaseName(const ::testing::TestParamInfo<ResolutionCase>& tested) {
    return "Bits" + std::to_string(9 + tested.param.resolutionField) + "At" +
           caseNumber(tested.param.temperature) + "C";
}

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages; without it
// the struct would be printed as raw bytes.
void PrintTo(const ResolutionCase& c, std::ostream* out) {
    *out << (9 + c.resolutionField) << " bits at " << c.temperature << " degC, register "
         << caseHex(c.expected);
}

class Ds1631Resolution : public ::testing::TestWithParam<ResolutionCase> {};

TEST_P(Ds1631Resolution, QuantisesDownwardsToTheResolution) {
    const auto& param = GetParam();
    BridgeWithClient sim(0.002);
    auto& c = *sim.client;
    sim.bridge->chip<Ds1631Model>(kDs1631).setTemperature(param.temperature);
    // The field sits in bits 3 and 2. The other bits are written as 0, which leaves 1SHOT off, so
    // the start command below converts continuously.
    ASSERT_TRUE(c.writeTo(kDs1631, {0xAC, static_cast<std::uint8_t>(param.resolutionField << 2)}));
    pollRegister(c, kDs1631, {0xAC}, 1, [](const Bytes& b) { return (b.at(0) & 0x10) == 0; });
    ASSERT_TRUE(c.writeTo(kDs1631, {0x51}));  // continuous
    pollRegister(c, kDs1631, {0xAC}, 1, [](const Bytes& b) { return (b.at(0) & 0x80) != 0; });
    // Rounding goes towards minus infinity, not towards zero: -10.0625 at 9 bits becomes -10.5, or
    // 0xF580.
    EXPECT_EQ(word(c.readFrom(kDs1631, {0xAA}, 2)), param.expected);
    EXPECT_TRUE(sim.bridge->chip<Ds1631Model>(kDs1631).converting());
}

// The last two rows lie outside the range of the chip and are held at its ends: 130 becomes 125
// (0x7D00) and -60 becomes -55 (0xC900).
INSTANTIATE_TEST_SUITE_P(
    Table, Ds1631Resolution,
    ::testing::Values(ResolutionCase{3, 25.9375, 0x19F0}, ResolutionCase{2, 25.9375, 0x19E0},
                      ResolutionCase{1, 25.9375, 0x19C0}, ResolutionCase{0, 25.9375, 0x1980},
                      ResolutionCase{3, -10.0625, 0xF5F0}, ResolutionCase{2, -10.0625, 0xF5E0},
                      ResolutionCase{0, -10.0625, 0xF580}, ResolutionCase{3, 130.0, 0x7D00},
                      ResolutionCase{3, -60.0, 0xC900}),
    resolutionCaseName);

TEST(Ds1631, ThresholdWriteRunsAnEepromWriteThatIgnoresFurtherWrites) {
    BridgeWithClient sim(1.0);
    auto& c = *sim.client;
    auto& chip = sim.bridge->chip<Ds1631Model>(kDs1631);
    // Chip time held: the second write comes during the 10 ms EEPROM write on a host of any speed.
    sim.bridge->holdTime();
    ASSERT_TRUE(c.writeTo(kDs1631, {0xA1, 0x1E, 0x0F}));
    EXPECT_EQ(c.readFrom(kDs1631, {0xAC}, 1), Bytes{0x9C}) << "NVB set";
    ASSERT_TRUE(c.writeTo(kDs1631, {0xA2, 0x05, 0x00})) << "acknowledged though busy";
    sim.bridge->advanceTime(9ms);
    EXPECT_EQ(c.readFrom(kDs1631, {0xAC}, 1), Bytes{0x9C}) << "NVB until the write's end";
    sim.bridge->advanceTime(1ms);
    EXPECT_EQ(c.readFrom(kDs1631, {0xAC}, 1), Bytes{0x8C});
    EXPECT_EQ(word(c.readFrom(kDs1631, {0xA1}, 2)), 0x1E00) << "only resolution bits kept";
    EXPECT_EQ(chip.tlRegister(), 0x0A00) << "the write during NVB was dropped";
    ASSERT_TRUE(c.writeTo(kDs1631, {0xA2, 0x05, 0x00}));
    sim.bridge->advanceTime(10ms);
    EXPECT_EQ(chip.tlRegister(), 0x0500);
}

TEST(Ds1631, ThermostatFlagsSetByConversionsAndClearedByWriting) {
    BridgeWithClient sim(0.002);
    auto& c = *sim.client;
    auto& chip = sim.bridge->chip<Ds1631Model>(kDs1631);
    // Reads the register afresh at each call, so the checks below see the flags as they are then.
    auto config = [&] { return c.readFrom(kDs1631, {0xAC}, 1).at(0); };
    chip.setThRegister(0x1900);  // 25 degC
    chip.setTemperature(30.0);
    ASSERT_TRUE(c.writeTo(kDs1631, {0xAC, 0x8D}));  // 1SHOT
    // At this scale the 10 ms EEPROM write takes 20 us, so 2 ms is ample.
    std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(c.writeTo(kDs1631, {0x51}));
    pollRegister(c, kDs1631, {0xAC}, 1, [](const Bytes& b) { return (b.at(0) & 0x80) != 0; });
    // The mask 0x60 picks out THF (0x40) and TLF (0x20). 30 degC is above the 25 degC threshold,
    // so only THF is set.
    EXPECT_EQ(config() & 0x60, 0x40) << "THF";
    chip.setTemperature(5.0);
    ASSERT_TRUE(c.writeTo(kDs1631, {0x51}));
    // This wait relies on the start command clearing DONE; a DONE left from the first conversion
    // would end it too early.
    pollRegister(c, kDs1631, {0xAC}, 1, [](const Bytes& b) { return (b.at(0) & 0x80) != 0; });
    // 5 degC is below TL, still at its power-up value of +10 degC.
    EXPECT_EQ(config() & 0x60, 0x60) << "THF stays, TLF joins";
    // Writes 0 to both flag bits. DONE is written as 0 too but still reads 1, hence 0x8D below.
    ASSERT_TRUE(c.writeTo(kDs1631, {0xAC, 0x0D}));
    std::this_thread::sleep_for(2ms);
    EXPECT_EQ(config(), 0x8D);
}

TEST(Ds1631, StopConvertHoldsTheLastTemperature) {
    BridgeWithClient sim(0.002);
    auto& c = *sim.client;
    auto& chip = sim.bridge->chip<Ds1631Model>(kDs1631);
    chip.setTemperature(21.5);
    ASSERT_TRUE(c.writeTo(kDs1631, {0x51}));
    // Waits for the value itself, 21.5 degC as 0x1580, so that the temperature to be held is known
    // before the stop.
    pollRegister(c, kDs1631, {0xAA}, 2, [](const Bytes& b) { return word(b) == 0x1580; });
    ASSERT_TRUE(c.writeTo(kDs1631, {0x22}));
    EXPECT_FALSE(chip.converting());
    chip.setTemperature(40.0);
    // A 12-bit conversion takes 1.5 ms at this scale, so one still running would have shown 40
    // degC by now.
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(word(c.readFrom(kDs1631, {0xAA}, 2)), 0x1580);
}

TEST(Ds1631, SoftwarePowerOnResetKeepsOnlyTheEeprom) {
    BridgeWithClient sim(0.002);
    auto& c = *sim.client;
    ASSERT_TRUE(c.writeTo(kDs1631, {0xAC, 0x01}));  // 9 bits, 1SHOT
    std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(c.writeTo(kDs1631, {0x51}));
    std::this_thread::sleep_for(2ms);
    // The reset command: the 9-bit setting and the converted temperature are lost, while the 1SHOT
    // bit survives.
    ASSERT_TRUE(c.writeTo(kDs1631, {0x54}));
    EXPECT_EQ(c.readFrom(kDs1631, {0xAC}, 1), Bytes{0x8D}) << "12 bits again, 1SHOT from EEPROM";
    EXPECT_EQ(word(c.readFrom(kDs1631, {0xAA}, 2)), 0xC400);
}

TEST(Ds1631, RefusesUnknownCommandsAndSurplusBytes) {
    BridgeWithClient sim;
    auto& c = *sim.client;
    EXPECT_FALSE(c.writeTo(kDs1631, {0x17}));
    // Sends byte by byte, because writeTo gives one result for the whole write and would not show
    // which byte was refused. A reply of 0x00 is an acknowledge and 0x01 a refusal.
    c.start();
    EXPECT_EQ(c.send(0x90), 0x00);
    EXPECT_EQ(c.send(0xAC), 0x00);
    EXPECT_EQ(c.send(0x8C), 0x00);
    EXPECT_EQ(c.send(0x00), 0x01) << "the configuration is one byte";
    c.stop();
    c.start();
    EXPECT_EQ(c.send(0x90), 0x00);
    EXPECT_EQ(c.send(0xAA), 0x00);
    EXPECT_EQ(c.send(0x00), 0x01) << "the temperature is read-only";
    c.stop();
}

TEST(Ds1631, ReadWithoutCommandUsesTheLastAndRepeatsTheRegister) {
    BridgeWithClient sim;
    auto& c = *sim.client;
    EXPECT_EQ(c.readFrom(kDs1631, {}, 2), (Bytes{0xC4, 0x00})) << "temperature after power-up";
    ASSERT_TRUE(c.writeTo(kDs1631, {0xA2}));
    // Four bytes from a two-byte register give TL twice; reading does not run on into another
    // register.
    EXPECT_EQ(c.readFrom(kDs1631, {}, 4), (Bytes{0x0A, 0x00, 0x0A, 0x00}));
}

// DS1775 ----------------------------------------------------------------------------------------

TEST(Ds1775, PowersUpConvertingWithDataSheetRegisters) {
    BridgeWithClient sim(1.0);  // first conversion after 187.5 ms
    auto& c = *sim.client;
    auto& chip = sim.bridge->chip<Ds1775Model>(kDs1775);
    chip.setTemperature(-3.3);
    // Powered up with chip time held: the reads come before the first conversion ends, however
    // slowly the host makes them.
    sim.bridge->holdTime();
    chip.powerCycle();
    EXPECT_EQ(chip.pointer(), 0x00);
    EXPECT_EQ(word(c.readFrom(kDs1775, {}, 2)), 0x0000) << "pointer at temperature, none yet";
    EXPECT_EQ(c.readFrom(kDs1775, {0x01}, 1), Bytes{0x00});
    EXPECT_EQ(word(c.readFrom(kDs1775, {0x02}, 2)), 0x4B00);
    EXPECT_EQ(word(c.readFrom(kDs1775, {0x03}, 2)), 0x5000);
    sim.bridge->advanceTime(187ms);
    EXPECT_EQ(word(c.readFrom(kDs1775, {0x00}, 2)), 0x0000) << "just before its end";
    sim.bridge->advanceTime(SimClock::ChipDuration(0.5));
    EXPECT_EQ(word(c.readFrom(kDs1775, {0x00}, 2)), 0xFC80) << "-3.5 degC at 9 bits";
}

class Ds1775Resolution : public ::testing::TestWithParam<ResolutionCase> {};

TEST_P(Ds1775Resolution, QuantisesDownwardsToTheResolution) {
    const auto& param = GetParam();
    BridgeWithClient sim(0.002);
    auto& c = *sim.client;
    sim.bridge->chip<Ds1775Model>(kDs1775).setTemperature(param.temperature);
    // Here the field sits in bits 6 and 5, so 12 bits is 3 << 5 = 0x60.
    ASSERT_TRUE(c.writeTo(kDs1775, {0x01, static_cast<std::uint8_t>(param.resolutionField << 5)}));
    // A conversion may already be running when the settings change, so the wait has to cover the
    // rest of that one and a full new one, at most 3 + 3 = 6 ms.
    std::this_thread::sleep_for(8ms);  // more than one conversion at 12 bits (3 ms)
    EXPECT_EQ(word(c.readFrom(kDs1775, {0x00}, 2)), param.expected);
}

// 126 degC is held at 125 (0x7D00), and -10.0625 at 10 bits goes down to -10.25 (0xF5C0).
INSTANTIATE_TEST_SUITE_P(
    Table, Ds1775Resolution,
    ::testing::Values(ResolutionCase{3, 25.9375, 0x19F0}, ResolutionCase{2, 25.9375, 0x19E0},
                      ResolutionCase{1, 25.9375, 0x19C0}, ResolutionCase{0, 25.9375, 0x1980},
                      ResolutionCase{1, -10.0625, 0xF5C0}, ResolutionCase{3, 126.0, 0x7D00}),
    resolutionCaseName);

TEST(Ds1775, PointerIsKeptBetweenTransactions) {
    BridgeWithClient sim;
    auto& c = *sim.client;
    ASSERT_TRUE(c.writeTo(kDs1775, {0x03}));
    EXPECT_EQ(c.readFrom(kDs1775, {}, 4), (Bytes{0x50, 0x00, 0x50, 0x00}));
    // The read before this one must leave the pointer alone, or another register would answer
    // here.
    EXPECT_EQ(c.readFrom(kDs1775, {}, 2), (Bytes{0x50, 0x00}));
    EXPECT_EQ(sim.bridge->chip<Ds1775Model>(kDs1775).pointer(), 0x03);
}

TEST(Ds1775, WritesThresholdsAndConfigurationAndRefusesTheRest) {
    BridgeWithClient sim;
    auto& c = *sim.client;
    auto& chip = sim.bridge->chip<Ds1775Model>(kDs1775);
    // Only the upper 12 bits of a threshold are kept, so 0x191F is stored as 0x1910.
    EXPECT_TRUE(c.writeTo(kDs1775, {0x03, 0x19, 0x1F}));
    EXPECT_TRUE(c.writeTo(kDs1775, {0x02, 0xC9, 0x00}));
    EXPECT_TRUE(c.writeTo(kDs1775, {0x01, 0xFE}));
    EXPECT_EQ(chip.tOsRegister(), 0x1910);
    EXPECT_EQ(chip.tHystRegister(), 0xC900);
    EXPECT_EQ(c.readFrom(kDs1775, {0x01}, 1), Bytes{0x7E}) << "bit 7 reads 0";
    // From here on writeTo must return false, because one byte of each write is not acknowledged.
    EXPECT_FALSE(c.writeTo(kDs1775, {0x04})) << "no such pointer";
    EXPECT_FALSE(c.writeTo(kDs1775, {0x00, 0x12})) << "temperature is read-only";
    EXPECT_FALSE(c.writeTo(kDs1775, {0x01, 0x00, 0x00})) << "configuration is one byte";
    EXPECT_FALSE(c.writeTo(kDs1775, {0x03, 0x10, 0x00, 0x00})) << "T_OS is two bytes";
}

TEST(Ds1775, ShutdownHoldsTheLastTemperature) {
    BridgeWithClient sim(0.002);
    auto& c = *sim.client;
    auto& chip = sim.bridge->chip<Ds1775Model>(kDs1775);
    chip.setTemperature(30.0);
    // Waits until 30 degC (0x1E00) has been converted; otherwise the shutdown could hold an
    // earlier value.
    pollRegister(c, kDs1775, {0x00}, 2, [](const Bytes& b) { return word(b) == 0x1E00; });
    // Bit 0 of the configuration is the shutdown bit.
    ASSERT_TRUE(c.writeTo(kDs1775, {0x01, 0x01}));
    chip.setTemperature(50.0);
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(word(c.readFrom(kDs1775, {0x00}, 2)), 0x1E00);
    // Clearing the bit starts conversions again, and the 50 degC set in the meantime appears as
    // 0x3200.
    ASSERT_TRUE(c.writeTo(kDs1775, {0x01, 0x00}));
    pollRegister(c, kDs1775, {0x00}, 2, [](const Bytes& b) { return word(b) == 0x3200; });
}

}  // namespace
}  // namespace kalo::sim::testing
