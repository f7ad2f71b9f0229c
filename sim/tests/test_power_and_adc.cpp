// INA219 and ADS1115 models, driven with raw bridge commands and held to the data sheet's own
// numbers: the INA219's calibration example and the ADS1115's codes at its ranges.

#include <gtest/gtest.h>

#include "CaseNames.h"
#include "RawClient.h"

namespace kalo::sim::testing {
namespace {

constexpr std::uint8_t kIna219 = 0x45;
constexpr std::uint8_t kAds1115 = 0x4B;

std::uint16_t word(const Bytes& b) {
    return static_cast<std::uint16_t>(b.size() >= 2 ? (b[0] << 8) | b[1] : 0xDEAD);
}

Bytes wordWrite(std::uint8_t pointer, std::uint16_t value) {
    return {pointer, static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// A bridge with the two chips alone, chip time held from the start, and a client on it.
struct Bench {
    Bench()
        : bridge(SimulatedBridge::Builder()
                     .withChip<Ina219Model>(kIna219)
                     .withChip<Ads1115Model>(kAds1115)
                     .timeScale(0.01)
                     .build()),
          client(bridge->devicePath()) {
        bridge->holdTime();
        ina().powerCycle();
        ads().powerCycle();
    }
    Ina219Model& ina() { return bridge->chip<Ina219Model>(kIna219); }
    Ads1115Model& ads() { return bridge->chip<Ads1115Model>(kAds1115); }
    std::uint16_t read(std::uint8_t address, std::uint8_t pointer) {
        return word(client.readFrom(address, {pointer}, 2));
    }
    bool write(std::uint8_t address, std::uint8_t pointer, std::uint16_t value) {
        return client.writeTo(address, wordWrite(pointer, value));
    }

    std::unique_ptr<SimulatedBridge> bridge;
    RawClient client;
};

// INA219 ----------------------------------------------------------------------------------------

constexpr std::uint8_t kConfig = 0, kShunt = 1, kBus = 2, kPower = 3, kCurrent = 4, kCal = 5;
// 12 bits each, shunt and bus continuous: 532 us + 532 us a cycle.
constexpr auto kDefaultCycle = 1.064ms;

TEST(Ina219, PowersUpAsTheDataSheetSaysAndConvertsContinuously) {
    Bench b;
    b.ina().setCurrent(1.0);
    b.ina().setBusVoltage(12.0);
    EXPECT_EQ(b.read(kIna219, kConfig), 0x399F);
    EXPECT_EQ(b.read(kIna219, kCal), 0x0000);
    EXPECT_EQ(b.read(kIna219, kBus), 0x0000) << "nothing converted yet";
    b.bridge->advanceTime(1.05ms);
    EXPECT_EQ(b.read(kIna219, kShunt), 0x0000) << "just before the first cycle's end";
    b.bridge->advanceTime(0.02ms);
    EXPECT_EQ(b.read(kIna219, kShunt), 0x2710);
    EXPECT_EQ(b.read(kIna219, kBus), 0x5DC2);
    EXPECT_EQ(b.read(kIna219, kCurrent), 0x0000) << "uncalibrated: no current";
    EXPECT_EQ(b.read(kIna219, kPower), 0x0000) << "nor power";
    EXPECT_EQ(b.read(kIna219, kBus), 0x5DC0) << "reading the power cleared CNVR";
}

// The data sheet's example: R = 0.1 ohm, Current_LSB = 100 uA, cal = 4096, 1.000 A at 12.000 V.
TEST(Ina219, ComputesTheDataSheetsCalibrationExample) {
    Bench b;
    b.ina().setCurrent(1.0);
    b.ina().setBusVoltage(12.0);
    ASSERT_TRUE(b.write(kIna219, kCal, 0x1000));
    b.bridge->advanceTime(kDefaultCycle);
    EXPECT_EQ(b.read(kIna219, kShunt), 0x2710) << "10000 x 10 uV";
    EXPECT_EQ(b.read(kIna219, kCurrent), 10000) << "1.000 A at 100 uA";
    EXPECT_EQ(b.read(kIna219, kBus), 0x5DC2) << "BD 3000, CNVR";
    EXPECT_EQ(b.read(kIna219, kPower), 6000) << "12.0 W at 2 mW";
    b.ina().setCurrent(-0.5);
    b.bridge->advanceTime(kDefaultCycle);
    EXPECT_EQ(b.read(kIna219, kShunt), 0xEC78);
    EXPECT_EQ(static_cast<std::int16_t>(b.read(kIna219, kCurrent)), -5000);
    EXPECT_EQ(b.read(kIna219, kPower), 3000) << "the magnitude: 6 W";
    EXPECT_EQ(b.read(kIna219, kCal), 0x1000);
}

struct ShuntCase {
    const char* name;
    std::uint16_t config;
    double amperes;
    double ohms;
    std::uint16_t calibration;
    std::uint16_t shunt;
    std::uint16_t current;
    bool overflow;
};

void PrintTo(const ShuntCase& c, std::ostream* out) {
    *out << c.name;
}

class Ina219Shunt : public ::testing::TestWithParam<ShuntCase> {};

TEST_P(Ina219Shunt, ClipsToTheRangeAndComputesWithTheCalibration) {
    const auto& c = GetParam();
    Bench b;
    b.ina().setCurrent(c.amperes);
    b.ina().setShuntResistance(c.ohms);
    b.ina().setBusVoltage(5.0);
    ASSERT_TRUE(b.write(kIna219, kConfig, c.config));
    ASSERT_TRUE(b.write(kIna219, kCal, c.calibration));
    b.bridge->advanceTime(SimClock::ChipDuration(Ina219Model::cycleMilliseconds(c.config)));
    EXPECT_EQ(b.read(kIna219, kShunt), c.shunt);
    EXPECT_EQ(b.read(kIna219, kCurrent), c.current);
    EXPECT_EQ(b.read(kIna219, kBus) & 1, c.overflow ? 1 : 0) << "OVF";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Ina219Shunt,
    ::testing::Values(
        // 100 mV on +-40 mV: 4000; current 4000 x 4096 / 4096.
        ShuntCase{"Gain1Clipped", 0x019F, 1.0, 0.1, 4096, 4000, 4000, false},
        ShuntCase{"Gain8", 0x199F, 1.0, 0.1, 4096, 10000, 10000, false},
        ShuntCase{"Gain8NegativeClipped", 0x199F, -4.0, 0.1, 4096, 0x8300, 0x8300, false},
        // Other shunts: 2 A through 10 mOhm is 20 mV.
        ShuntCase{"TenMilliohm", 0x399F, 2.0, 0.01, 4096, 2000, 2000, false},
        // Bit 0 of the calibration reads 0: 4097 computes as 4096.
        ShuntCase{"CalibrationBit0Dropped", 0x399F, 1.0, 0.1, 4097, 10000, 10000, false},
        // trunc(12345 x 3000 / 4096) = 9041 (9041.748...).
        ShuntCase{"Truncates", 0x399F, 1.2345, 0.1, 3000, 12345, 9041, false},
        // 32000 x 65534 / 4096 overflows: held at 32767, OVF.
        ShuntCase{"CurrentOverflows", 0x399F, 3.2, 0.1, 0xFFFE, 32000, 32767, true},
        ShuntCase{"Uncalibrated", 0x399F, 1.0, 0.1, 0, 10000, 0, false}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(Ina219, ConversionTimesFollowTheAdcSettings) {
    EXPECT_DOUBLE_EQ(Ina219Model::cycleMilliseconds(0x399F), 1.064);  // 12 bits + 12 bits
    EXPECT_DOUBLE_EQ(Ina219Model::cycleMilliseconds(0x3FFF), 136.2);  // 128 samples each
    EXPECT_DOUBLE_EQ(Ina219Model::cycleMilliseconds(0x3805), 0.084);  // shunt, 9 bits
    EXPECT_DOUBLE_EQ(Ina219Model::cycleMilliseconds(0x3E06), 8.51);   // bus, 16 samples
    EXPECT_DOUBLE_EQ(Ina219Model::cycleMilliseconds(0x3E46), 8.51) << "SADC unused in bus mode";
    EXPECT_DOUBLE_EQ(Ina219Model::cycleMilliseconds(0x39A7), 0.532 + 0.084) << "0100 as 0000";
    EXPECT_DOUBLE_EQ(Ina219Model::cycleMilliseconds(0x399C), 0.0) << "ADC off";
    // The model waits it: 128 samples of the shunt alone (mode 5) take 68.10 ms.
    Bench b;
    b.ina().setCurrent(0.5);
    ASSERT_TRUE(b.write(kIna219, kConfig, 0x387D));
    b.bridge->advanceTime(67.9ms);
    EXPECT_EQ(b.read(kIna219, kShunt), 0);
    b.bridge->advanceTime(0.2ms);
    EXPECT_EQ(b.read(kIna219, kShunt), 5000);
}

TEST(Ina219, TriggeredModesConvertOnceForEachWrite) {
    Bench b;
    b.ina().setCurrent(0.25);
    b.ina().setBusVoltage(3.3);
    ASSERT_TRUE(b.write(kIna219, kConfig, 0x399B));  // shunt and bus, triggered
    b.bridge->advanceTime(1.05ms);
    EXPECT_EQ(b.read(kIna219, kBus), 0x0000) << "not yet: no CNVR";
    b.bridge->advanceTime(0.02ms);
    EXPECT_EQ(b.read(kIna219, kBus), (825 << 3) | 2) << "3.3 V, CNVR";
    b.ina().setCurrent(0.5);
    b.bridge->advanceTime(10ms);
    EXPECT_EQ(b.read(kIna219, kShunt), 2500) << "the one result held";
    ASSERT_TRUE(b.write(kIna219, kConfig, 0x399B));
    EXPECT_EQ(b.read(kIna219, kBus) & 2, 0) << "a write clears CNVR";
    b.bridge->advanceTime(kDefaultCycle);
    EXPECT_EQ(b.read(kIna219, kShunt), 5000) << "the write converted again";
    // Shunt alone: the bus register keeps its value.
    b.ina().setBusVoltage(5.0);
    ASSERT_TRUE(b.write(kIna219, kConfig, 0x3999));
    b.bridge->advanceTime(kDefaultCycle);
    EXPECT_EQ(b.read(kIna219, kBus) >> 3, 825);
    // Power-down: nothing converts.
    ASSERT_TRUE(b.write(kIna219, kConfig, 0x3998));
    b.ina().setCurrent(1.0);
    b.bridge->advanceTime(10ms);
    EXPECT_EQ(b.read(kIna219, kShunt), 5000);
}

TEST(Ina219, ResetRestoresThePowerUpRegisters) {
    Bench b;
    ASSERT_TRUE(b.write(kIna219, kCal, 0x1000));
    ASSERT_TRUE(b.write(kIna219, kConfig, 0x0007));
    EXPECT_EQ(b.read(kIna219, kConfig), 0x0007);
    ASSERT_TRUE(b.write(kIna219, kConfig, 0x8000));
    EXPECT_EQ(b.read(kIna219, kConfig), 0x399F) << "RST reads 0";
    EXPECT_EQ(b.read(kIna219, kCal), 0x0000);
}

TEST(Ina219, RefusesWhatTheChipHasNot) {
    Bench b;
    EXPECT_FALSE(b.client.writeTo(kIna219, {0x06})) << "no register 6";
    EXPECT_FALSE(b.write(kIna219, kShunt, 0x1234)) << "read-only";
    EXPECT_FALSE(b.client.writeTo(kIna219, {kCal, 0x10, 0x00, 0x00})) << "a third data byte";
    EXPECT_EQ(b.read(kIna219, kCal), 0x1000) << "the two bytes before it taken";
    // The pointer stays, and a longer read repeats the register.
    EXPECT_EQ(b.client.readFrom(kIna219, {}, 4), (Bytes{0x10, 0x00, 0x10, 0x00}));
}

// ADS1115 ---------------------------------------------------------------------------------------

constexpr std::uint8_t kConversion = 0, kAdsConfig = 1, kLow = 2, kHigh = 3;

// A single-shot start of a MUX and PGA code at 860 SPS, comparator off.
std::uint16_t singleShot(unsigned mux, unsigned pga) {
    return static_cast<std::uint16_t>(0x8000 | mux << 12 | pga << 9 | 0x0100 | 7 << 5 | 0x03);
}

TEST(Ads1115, PowersUpAsTheDataSheetSays) {
    Bench b;
    EXPECT_EQ(b.read(kAds1115, kConversion), 0x0000);
    EXPECT_EQ(b.read(kAds1115, kAdsConfig), 0x8583);
    EXPECT_EQ(b.read(kAds1115, kLow), 0x8000);
    EXPECT_EQ(b.read(kAds1115, kHigh), 0x7FFF);
}

struct CodeCase {
    const char* name;
    unsigned mux;
    unsigned pga;
    double ain[4];
    std::uint16_t code;
};

void PrintTo(const CodeCase& c, std::ostream* out) {
    *out << c.name;
}

class Ads1115Code : public ::testing::TestWithParam<CodeCase> {};

TEST_P(Ads1115Code, FollowsTheDataSheetsExamplesAndClips) {
    const auto& c = GetParam();
    Bench b;
    for (int i = 0; i < 4; ++i) b.ads().setInput(i, c.ain[i]);
    ASSERT_TRUE(b.write(kAds1115, kAdsConfig, singleShot(c.mux, c.pga)));
    b.bridge->advanceTime(SimClock::ChipDuration(Ads1115Model::conversionMilliseconds(7)));
    EXPECT_EQ(b.read(kAds1115, kConversion), c.code);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Ads1115Code,
    ::testing::Values(
        // The data sheet's: 62.5 uV at +-2.048 V, 1.000 V is 16000; -0.5 V is 0xE0C0.
        CodeCase{"OneVoltAt2048", 4, 2, {1.0, 0, 0, 0}, 0x3E80},
        CodeCase{"MinusHalfVoltAin0Ain1", 0, 2, {0.5, 1.0, 0, 0}, 0xE0C0},
        CodeCase{"ThreePointThreeAt4096", 5, 1, {0, 3.3, 0, 0}, 0x6720},
        CodeCase{"TenthOfAVoltAt256", 6, 5, {0, 0, 0.1, 0}, 0x3200},
        CodeCase{"Pga7IsAlso256", 7, 7, {0, 0, 0, 0.1}, 0x3200},
        CodeCase{"FullScalePositive", 4, 2, {3.0, 0, 0, 0}, 0x7FFF},
        CodeCase{"FullScaleNegative", 3, 4, {0, 0, 0, 1.0}, 0x8000},
        CodeCase{"Ain0Ain3", 1, 0, {3.072, 0, 0, 1.536}, 0x2000},
        CodeCase{"Ain1Ain3", 2, 3, {0, 0.768, 0, 0.256}, 0x4000},
        CodeCase{"SlightlyNegativeSingleEnded", 4, 5, {-0.001, 0, 0, 0}, 0xFF80}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(Ads1115, SingleShotTakesTheDataRatesPeriodWithOsReadingBusy) {
    Bench b;
    b.ads().setInput(0, 1.0);
    // 8 SPS: 125 ms.
    ASSERT_TRUE(b.write(kAds1115, kAdsConfig, 0xC503));
    EXPECT_EQ(b.read(kAds1115, kAdsConfig), 0x4503) << "OS 0: converting";
    b.bridge->advanceTime(124ms);
    EXPECT_EQ(b.read(kAds1115, kConversion), 0) << "just before its end";
    b.bridge->advanceTime(2ms);
    EXPECT_EQ(b.read(kAds1115, kAdsConfig), 0xC503) << "OS 1: idle";
    EXPECT_EQ(b.read(kAds1115, kConversion), 0x3E80);
    b.ads().setInput(0, 0.5);
    b.bridge->advanceTime(500ms);
    EXPECT_EQ(b.read(kAds1115, kConversion), 0x3E80) << "powered down: the result held";
    EXPECT_TRUE(b.write(kAds1115, kAdsConfig, 0x4503)) << "OS 0 starts nothing";
    b.bridge->advanceTime(500ms);
    EXPECT_EQ(b.read(kAds1115, kConversion), 0x3E80);
    EXPECT_EQ(Ads1115Model::conversionMilliseconds(4), 1000.0 / 128);
    EXPECT_EQ(Ads1115Model::conversionMilliseconds(7), 1000.0 / 860);
}

TEST(Ads1115, ContinuousModeFollowsTheInputEachPeriod) {
    Bench b;
    b.ads().setInput(2, 1.0);
    ASSERT_TRUE(b.write(kAds1115, kAdsConfig, 0x6483));  // AIN2, +-2.048 V, continuous, 128 SPS
    EXPECT_EQ(b.read(kAds1115, kAdsConfig) & 0x8000, 0) << "OS reads 0 while converting";
    b.bridge->advanceTime(7.8125ms);
    EXPECT_EQ(b.read(kAds1115, kConversion), 0x3E80);
    b.ads().setInput(2, 0.5);
    b.bridge->advanceTime(7.8125ms);
    EXPECT_EQ(b.read(kAds1115, kConversion), 0x1F40);
}

// The comparator, conversion by conversion at 128 SPS in continuous mode on AIN0.
TEST(Ads1115, ComparatorAssertsAfterTheQueueAndReleasesAsItsModeSays) {
    constexpr auto kPeriod = 7.8125ms;
    struct Step {
        double volts;
        bool asserted;
        const char* why;
    };
    struct Mode {
        const char* name;
        std::uint16_t config;
        std::vector<Step> steps;
    };
    // Thresholds: Lo 0.25 V (4000), Hi 0.5 V (8000) at +-2.048 V.
    const Mode modes[] = {
        {"traditional, two in a row",
         0x4481,
         {{0.6, false, "one above Hi"},
          {0.6, true, "two above Hi"},
          {0.4, true, "between: held (hysteresis)"},
          {0.2, false, "below Lo: released"}}},
        {"window, one",
         0x4490,
         {{0.4, false, "within"},
          {0.2, true, "below Lo"},
          {0.4, false, "within again"},
          {0.6, true, "above Hi"}}},
        {"traditional, latching",
         0x4484,
         {{0.6, true, "above Hi"}, {0.2, true, "below Lo: latched"}}},
    };
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        Bench b;
        ASSERT_TRUE(b.write(kAds1115, kLow, 4000));
        ASSERT_TRUE(b.write(kAds1115, kHigh, 8000));
        b.ads().setInput(0, mode.steps.front().volts);
        ASSERT_TRUE(b.write(kAds1115, kAdsConfig, mode.config));
        EXPECT_FALSE(b.ads().alertAsserted());
        EXPECT_TRUE(b.ads().alertPinHigh()) << "active low, released";
        for (const Step& s : mode.steps) {
            b.ads().setInput(0, s.volts);
            b.bridge->advanceTime(kPeriod);
            EXPECT_EQ(b.ads().alertAsserted(), s.asserted) << s.why;
        }
    }
    // A latched alert is let go by reading the conversion register.
    Bench b;
    ASSERT_TRUE(b.write(kAds1115, kHigh, 8000));
    b.ads().setInput(0, 0.6);
    ASSERT_TRUE(b.write(kAds1115, kAdsConfig, 0x448C));  // latching, active high
    b.bridge->advanceTime(kPeriod);
    EXPECT_TRUE(b.ads().alertPinHigh());
    b.ads().setInput(0, 0.0);
    b.read(kAds1115, kConversion);  // the read comes before the next conversion's end
    EXPECT_FALSE(b.ads().alertAsserted());
    EXPECT_FALSE(b.ads().alertPinHigh());
}

TEST(Ads1115, ConversionReadyModeSignalsEachResult) {
    Bench b;
    ASSERT_TRUE(b.write(kAds1115, kHigh, 0x8000));
    ASSERT_TRUE(b.write(kAds1115, kLow, 0x0000));
    ASSERT_TRUE(b.write(kAds1115, kAdsConfig, 0x8580));  // single-shot, COMP_QUE 00
    EXPECT_FALSE(b.ads().alertAsserted()) << "converting";
    b.bridge->advanceTime(7.8125ms);
    EXPECT_TRUE(b.ads().alertAsserted()) << "done";
    ASSERT_TRUE(b.write(kAds1115, kAdsConfig, 0x8580));
    EXPECT_FALSE(b.ads().alertAsserted()) << "the next one under way";
    // Off (COMP_QUE 11): the pin stays released.
    ASSERT_TRUE(b.write(kAds1115, kAdsConfig, 0x8583));
    b.bridge->advanceTime(7.8125ms);
    EXPECT_FALSE(b.ads().alertAsserted());
}

TEST(Ads1115, RefusesWhatTheChipHasNot) {
    Bench b;
    EXPECT_FALSE(b.client.writeTo(kAds1115, {0x04})) << "pointer bits 7..2 set";
    EXPECT_FALSE(b.write(kAds1115, kConversion, 0x1234)) << "read-only";
    EXPECT_FALSE(b.client.writeTo(kAds1115, {kLow, 0x01, 0x02, 0x03})) << "a third data byte";
    EXPECT_EQ(b.read(kAds1115, kLow), 0x0102);
    EXPECT_EQ(b.client.readFrom(kAds1115, {}, 4), (Bytes{0x01, 0x02, 0x01, 0x02}))
        << "the pointer kept, the register repeated";
    EXPECT_THROW(b.ads().sense("ain4", 1.0), std::invalid_argument);
    EXPECT_THROW(b.ads().sense("ain0", 6.0), std::invalid_argument) << "beyond VDD + 0.3 V";
}

}  // namespace
}  // namespace kalo::sim::testing
