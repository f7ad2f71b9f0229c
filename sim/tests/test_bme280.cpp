// The BME280 model, driven with raw bridge commands and held to the data sheet: its calibration
// images, its compensation test vectors, the inverse of its formulas, and its modes in chip time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "RawClient.h"

namespace kalo::sim::testing {
namespace {

constexpr std::uint8_t kChip = 0x76;

// The data sheet's integer compensation (bench-chips 1.6), written here from the data sheet for
// the test alone: the check of the model's codes, which the model computes from the
// double-precision formulas.
struct Words {
    std::int64_t t1 = 27504, t2 = 26435, t3 = -1000;
    std::int64_t p1 = 36477, p2 = -10685, p3 = 3024, p4 = 2855, p5 = 140, p6 = -7, p7 = 15500,
                 p8 = -14600, p9 = 6000;
    std::int64_t h1 = 75, h2 = 362, h3 = 0, h4 = 313, h5 = 50, h6 = 30;
};

std::int64_t tFineOf(std::int64_t adcT, const Words& w = {}) {
    const std::int64_t v1 = (((adcT >> 3) - (w.t1 << 1)) * w.t2) >> 11;
    const std::int64_t d = (adcT >> 4) - w.t1;
    return v1 + ((((d * d) >> 12) * w.t3) >> 14);
}

std::int64_t centiCelsius(std::int64_t tFine) {
    return (tFine * 5 + 128) >> 8;
}

std::int64_t pascalsQ24_8(std::int64_t adcP, std::int64_t tFine, const Words& w = {}) {
    std::int64_t v1 = tFine - 128000;
    std::int64_t v2 = v1 * v1 * w.p6 + ((v1 * w.p5) << 17) + (w.p4 << 35);
    v1 = ((v1 * v1 * w.p3) >> 8) + ((v1 * w.p2) << 12);
    v1 = (((std::int64_t{1} << 47) + v1) * w.p1) >> 33;
    std::int64_t p = 1048576 - adcP;
    p = (((p << 31) - v2) * 3125) / v1;
    const std::int64_t v3 = (w.p9 * (p >> 13) * (p >> 13)) >> 25;
    return ((p + v3 + ((w.p8 * p) >> 19)) >> 8) + (w.p7 << 4);
}

std::int64_t humidityQ22_10(std::int64_t adcH, std::int64_t tFine, const Words& w = {}) {
    std::int64_t v = tFine - 76800;
    v = (((adcH << 14) - (w.h4 << 20) - w.h5 * v + 16384) >> 15) *
        (((((((v * w.h6) >> 10) * (((v * w.h3) >> 11) + 32768)) >> 10) + 2097152) * w.h2 + 8192) >>
         14);
    v -= ((((v >> 15) * (v >> 15)) >> 7) * w.h1) >> 4;
    return std::clamp<std::int64_t>(v, 0, 419430400) >> 12;
}

// The fixed-point outputs as numbers: degC from hundredths, hPa from Q24.8 Pa, %RH from Q22.10.
double asDouble(std::int64_t fixed, double per) {
    return static_cast<double>(fixed) / per;
}

struct Decoded {
    std::uint32_t pressure, temperature, humidity;
};

Decoded codesOf(const Bytes& d) {
    if (d.size() != 8) return {0, 0, 0};
    return {static_cast<std::uint32_t>(d[0] << 12 | d[1] << 4 | d[2] >> 4),
            static_cast<std::uint32_t>(d[3] << 12 | d[4] << 4 | d[5] >> 4),
            static_cast<std::uint32_t>(d[6] << 8 | d[7])};
}

// A bridge with a BME280 at 0x76, chip time held, and a raw client.
struct Bench {
    explicit Bench(double timeScale = 1.0)
        : bridge(
              SimulatedBridge::Builder().withChip<Bme280Model>(kChip).timeScale(timeScale).build()),
          client(bridge->devicePath()) {
        bridge->holdTime();
        advance(Bme280Model::kStartUpMilliseconds);  // the start-up after power-up
    }
    Bme280Model& chip() { return bridge->chip<Bme280Model>(kChip); }
    Bytes read(std::uint8_t reg, std::size_t n) { return client.readFrom(kChip, {reg}, n); }
    std::uint8_t byte(std::uint8_t reg) { return read(reg, 1).at(0); }
    Bytes data() { return read(0xF7, 8); }
    bool write(const Bytes& pairs) { return client.writeTo(kChip, pairs); }
    void advance(double ms) { bridge->advanceTime(SimClock::ChipDuration(ms)); }

    std::unique_ptr<SimulatedBridge> bridge;
    RawClient client;
};

TEST(Bme280, PowersUpWithItsIdCalibrationAndResetValues) {
    Bench b;
    b.chip().powerCycle();
    EXPECT_EQ(b.byte(0xF3), 0x01) << "im_update while the NVM is copied";
    b.advance(Bme280Model::kStartUpMilliseconds);
    EXPECT_EQ(b.byte(0xD0), 0x60);
    // One burst each, as drivers read them: the register address increments.
    EXPECT_EQ(b.read(0x88, 24),
              (Bytes{0x70, 0x6B, 0x43, 0x67, 0x18, 0xFC, 0x7D, 0x8E, 0x43, 0xD6, 0xD0, 0x0B,
                     0x27, 0x0B, 0x8C, 0x00, 0xF9, 0xFF, 0x8C, 0x3C, 0xF8, 0xC6, 0x70, 0x17}));
    EXPECT_EQ(b.byte(0xA1), 0x4B);
    EXPECT_EQ(b.read(0xE1, 7), (Bytes{0x6A, 0x01, 0x00, 0x13, 0x29, 0x03, 0x1E}));
    EXPECT_EQ(b.read(0xF2, 4), (Bytes{0x00, 0x00, 0x00, 0x00}))
        << "ctrl_hum status ctrl_meas config";
    EXPECT_EQ(b.data(), (Bytes{0x80, 0x00, 0x00, 0x80, 0x00, 0x00, 0x80, 0x00}))
        << "nothing measured";
    EXPECT_EQ(b.byte(0xE0), 0x00);
    // A read without a register address goes on from where the last read ended.
    b.read(0xD0, 1);
    EXPECT_EQ(b.client.readFrom(kChip, {}, 1), Bytes{0x00}) << "0xD1";
    EXPECT_EQ(b.chip().sensed().size(), 3u);
    EXPECT_THROW(b.chip().sense("pressure", 1200), std::invalid_argument);
    EXPECT_THROW(b.chip().sense("humidity", -1), std::invalid_argument);
}

TEST(Bme280, TheDataSheetsTestVectorsComeOutOfItsCodes) {
    // The test's own formulas give the data sheet's results for its vectors...
    EXPECT_EQ(tFineOf(519888), 128422);
    EXPECT_EQ(centiCelsius(128422), 2508);
    EXPECT_EQ(pascalsQ24_8(415148, 128422), 25767233);
    EXPECT_EQ(humidityQ22_10(30000, 128422), 56317);
    // ...and the model gives the vectors' codes for their values (the double-precision results).
    const auto first = Bme280Model::codesFor(25.0825, 1006.5326, 55.001);
    EXPECT_EQ(first.temperature, 519888u);
    EXPECT_EQ(first.pressure, 415148u);
    EXPECT_EQ(first.humidity, 30000u);
    const auto second = Bme280Model::codesFor(25.0, 1013.25, 50.0);
    EXPECT_EQ(second.temperature, 519625u);
    EXPECT_EQ(second.pressure, 411183u);
    EXPECT_EQ(second.humidity, 29102u);

    // The defaults measured at x16, through the registers.
    Bench b;
    ASSERT_TRUE(b.write({0xF2, 0x05, 0xF4, 0xB5}));
    b.advance(Bme280Model::measurementMilliseconds(5, 5, 5));
    EXPECT_EQ(b.data(), (Bytes{0x64, 0x62, 0xF0, 0x7E, 0xDC, 0x90, 0x71, 0xAE}));
}

struct Sensing {
    double celsius, hectopascals, percent;
};

class Bme280RoundTrip : public ::testing::TestWithParam<Sensing> {};

TEST_P(Bme280RoundTrip, TheIntegerFormulasReadTheSensedValuesBack) {
    const Sensing s = GetParam();
    const auto codes = Bme280Model::codesFor(s.celsius, s.hectopascals, s.percent);
    const std::int64_t tFine = tFineOf(codes.temperature);
    // Within a resolution step of each: the output's (0.01 degC), or two of the code's, as the
    // model aims at the double-precision formulas and the integer ones differ from those by up
    // to about that at the ends of the range (0.3 Pa at 1100 hPa; the integer humidity formula
    // moves every second code).
    const double pressure = asDouble(pascalsQ24_8(codes.pressure, tFine), 25600);
    const double pressureStep =
        std::abs(asDouble(pascalsQ24_8(codes.pressure + 2, tFine), 25600) - pressure);
    const double humidity = asDouble(humidityQ22_10(codes.humidity, tFine), 1024);
    const double humidityStep =
        std::abs(asDouble(humidityQ22_10(codes.humidity + 2, tFine), 1024) - humidity);
    EXPECT_NEAR(asDouble(centiCelsius(tFine), 100), s.celsius, 0.01);
    EXPECT_LT(pressureStep, 0.005) << "hPa";
    EXPECT_NEAR(pressure, s.hectopascals, pressureStep);
    EXPECT_LT(humidityStep, 0.02) << "%RH";
    EXPECT_NEAR(humidity, s.percent, std::max(humidityStep, 1 / 1024.0));
    EXPECT_NE(codes.temperature, 0x80000u);
    EXPECT_NE(codes.pressure, 0x80000u);
    EXPECT_NE(codes.humidity, 0x8000u);
}

INSTANTIATE_TEST_SUITE_P(AcrossTheRange, Bme280RoundTrip,
                         ::testing::Values(Sensing{25, 1013.25, 50}, Sensing{-40, 300, 0},
                                           Sensing{85, 1100, 100}, Sensing{-40, 1100, 100},
                                           Sensing{85, 300, 0}, Sensing{0, 500, 12.5},
                                           Sensing{21.37, 987.65, 43.21}, Sensing{60, 850, 99.9}));

TEST(Bme280, AForcedMeasurementTakesItsTimeThenSleeps) {
    Bench b;
    b.chip().setTemperature(21.5);
    // Several pairs in one write: ctrl_hum x1, then ctrl_meas T x1, P x1, forced.
    ASSERT_TRUE(b.write({0xF2, 0x01, 0xF4, 0x25}));
    EXPECT_EQ(b.byte(0xF3), 0x08) << "measuring";
    EXPECT_EQ(b.byte(0xF4), 0x25);
    b.advance(9.29);  // all x1: 9.3 ms at most
    EXPECT_EQ(b.byte(0xF3), 0x08) << "just before its end";
    EXPECT_EQ(b.data()[3], 0x80) << "no result yet";
    b.advance(0.01);
    EXPECT_EQ(b.byte(0xF3), 0x00);
    EXPECT_EQ(b.byte(0xF4), 0x24) << "back to sleep";
    const auto codes = codesOf(b.data());
    EXPECT_NEAR(asDouble(centiCelsius(tFineOf(codes.temperature)), 100), 21.5, 0.01);
    EXPECT_EQ(codes.temperature & 0x0F, 0u) << "16 bits at x1";
    EXPECT_EQ(codes.pressure & 0x0F, 0u);
    // Sleeping, it measures nothing more.
    b.chip().setTemperature(30);
    b.advance(100);
    EXPECT_EQ(codesOf(b.data()).temperature, codes.temperature);
}

TEST(Bme280, CtrlHumTakesEffectAtTheNextCtrlMeasWrite) {
    Bench b;
    ASSERT_TRUE(b.write({0xF4, 0x25}));
    b.advance(10);
    EXPECT_EQ(codesOf(b.data()).humidity, 0x8000u) << "humidity skipped at power-up";
    ASSERT_TRUE(b.write({0xF2, 0x01}));
    EXPECT_EQ(b.byte(0xF2), 0x01) << "reads back at once";
    EXPECT_EQ(b.chip().humidityOversampling(), 0);
    ASSERT_TRUE(b.write({0xF4, 0x25}));
    EXPECT_EQ(b.chip().humidityOversampling(), 1);
    b.advance(10);
    const auto codes = codesOf(b.data());
    EXPECT_NEAR(asDouble(humidityQ22_10(codes.humidity, tFineOf(codes.temperature)), 1024), 50.0,
                0.01);
}

struct OversamplingCase {
    std::uint8_t osrs;
    int bits;
};

TEST(Bme280, EachOversamplingStepAddsABitAndTheFilterGivesTwenty) {
    const OversamplingCase cases[] = {{1, 16}, {2, 17}, {3, 18}, {4, 19}, {5, 20}, {6, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.osrs));
        Bench b;
        b.chip().setTemperature(23.4567);
        b.chip().setPressure(1001.2345);
        ASSERT_TRUE(b.write({0xF4, static_cast<std::uint8_t>(c.osrs << 5 | c.osrs << 2 | 1)}));
        b.advance(Bme280Model::measurementMilliseconds(c.osrs, c.osrs, 0));
        const auto codes = codesOf(b.data());
        const auto exact = Bme280Model::codesFor(23.4567, 1001.2345, 50);
        const std::uint32_t step = 1u << (20 - c.bits);
        EXPECT_EQ(codes.temperature % step, 0u);
        EXPECT_EQ(codes.pressure % step, 0u);
        EXPECT_LE(
            std::abs(static_cast<int>(codes.temperature) - static_cast<int>(exact.temperature)),
            static_cast<int>(step / 2 + 1));
        EXPECT_EQ(codesOf(b.data()).humidity, 0x8000u) << "humidity skipped";
        EXPECT_EQ(b.byte(0xF3), 0x00);
    }
    // The filter on (coefficient 2): 20 bits at x1.
    Bench b;
    ASSERT_TRUE(b.write({0xF5, 0x04, 0xF4, 0x25}));
    b.advance(10);
    EXPECT_EQ(codesOf(b.data()).temperature, Bme280Model::codesFor(25, 1013.25, 50).temperature);
}

TEST(Bme280, NormalModeMeasuresInCyclesThroughItsFilter) {
    Bench b;
    // Standby 62.5 ms, filter 16, then normal mode with T x1, P x1.
    ASSERT_TRUE(b.write({0xF5, 0x30, 0xF4, 0x27}));
    EXPECT_EQ(b.byte(0xF5), 0x30);
    const double measure = Bme280Model::measurementMilliseconds(1, 1, 0), period = measure + 62.5;
    EXPECT_EQ(b.byte(0xF3), 0x08);
    b.advance(measure);
    EXPECT_EQ(b.byte(0xF3), 0x00) << "standby";
    const std::uint32_t settled = codesOf(b.data()).temperature;
    EXPECT_EQ(settled, Bme280Model::codesFor(25, 1013.25, 50).temperature) << "first sample";
    b.advance(62.5);
    EXPECT_EQ(b.byte(0xF3), 0x08) << "the next measurement";
    EXPECT_EQ(b.byte(0xF4), 0x27) << "normal mode stays";
    // A change of what is sensed comes through the filter: 1/16 of the way at each sample.
    b.chip().setTemperature(35);
    b.advance(measure);
    const double target = Bme280Model::codesFor(35, 1013.25, 50).temperature;
    EXPECT_NEAR(codesOf(b.data()).temperature, settled + (target - settled) / 16, 1);
    b.advance(period * 300);
    EXPECT_NEAR(codesOf(b.data()).temperature, target, 1) << "settled after many samples";
    // Config writes are ignored in normal mode, taken in sleep mode.
    ASSERT_TRUE(b.write({0xF5, 0x00}));
    EXPECT_EQ(b.byte(0xF5), 0x30);
    ASSERT_TRUE(b.write({0xF4, 0x24, 0xF5, 0x00}));
    EXPECT_EQ(b.byte(0xF5), 0x00);
    EXPECT_EQ(b.byte(0xF3), 0x00) << "sleep ends the cycles";
}

TEST(Bme280, ABurstReadIsOneSampleEvenWhenAMeasurementEndsDuringIt) {
    Bench b;
    ASSERT_TRUE(b.write({0xF2, 0x01, 0xF4, 0x25}));
    auto& c = b.client;
    c.start();
    ASSERT_EQ(c.send(kChip << 1), 0x00);
    ASSERT_EQ(c.send(0xF7), 0x00);
    c.restart();
    ASSERT_EQ(c.send(static_cast<std::uint8_t>(kChip << 1 | 1)), 0x00);
    Bytes got;
    for (int i = 0; i < 4; ++i) got.push_back(c.receive(true));
    b.advance(10);  // the measurement ends in the middle of the burst
    for (int i = 0; i < 3; ++i) got.push_back(c.receive(true));
    got.push_back(c.receive(false));
    c.stop();
    EXPECT_EQ(got, (Bytes{0x80, 0x00, 0x00, 0x80, 0x00, 0x00, 0x80, 0x00}));
    EXPECT_NE(b.data()[3], 0x80) << "the next read sees the measurement";
}

TEST(Bme280, SoftResetRestoresResetValuesAndCopiesTheNvm) {
    Bench b;
    ASSERT_TRUE(b.write({0xF2, 0x03, 0xF5, 0xA0, 0xF4, 0x25}));
    b.advance(20);
    ASSERT_TRUE(b.write({0xE0, 0xB5}));
    EXPECT_EQ(b.read(0xF2, 4), (Bytes{0x03, 0x00, 0x24, 0xA0})) << "another word does nothing";
    ASSERT_TRUE(b.write({0xE0, 0xB6}));
    EXPECT_EQ(b.byte(0xF3), 0x01) << "im_update";
    EXPECT_EQ(b.read(0xF2, 4), (Bytes{0x00, 0x01, 0x00, 0x00}));
    EXPECT_EQ(b.data(), (Bytes{0x80, 0x00, 0x00, 0x80, 0x00, 0x00, 0x80, 0x00}));
    b.advance(Bme280Model::kStartUpMilliseconds);
    EXPECT_EQ(b.byte(0xF3), 0x00);
    EXPECT_EQ(b.byte(0xD0), 0x60);
    EXPECT_EQ(b.byte(0x88), 0x70) << "the calibration stays";
    // Writes to read-only registers are taken and change nothing.
    ASSERT_TRUE(b.write({0xD0, 0x12, 0x88, 0x00, 0xF7, 0x00}));
    EXPECT_EQ(b.byte(0xD0), 0x60);
    EXPECT_EQ(b.byte(0x88), 0x70);
    EXPECT_EQ(b.byte(0xF7), 0x80);
}

}  // namespace
}  // namespace kalo::sim::testing
