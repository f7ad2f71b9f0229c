// kalo::chips::Bme280 on a kalo::Bridge, byte for byte against a scripted bridge, and its
// compensation held to the data sheet's test vectors.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "kalo/chips/Bme280.h"
#include "support/ChipCases.h"
#include "support/ThermometerScripts.h"

namespace kalo::test {
namespace {

using chips::Bme280;
using chips::Bme280Calibration;
using chips::Bme280Sample;

constexpr std::uint8_t kWrite = 0xEC, kRead = 0xED;  // 0x76

// The data sheet's example calibration as the chip's NVM holds it (0x88..0xA1, 0xE1..0xE7).
const Bytes kCalibration88 = {0x70, 0x6B, 0x43, 0x67, 0x18, 0xFC, 0x7D, 0x8E, 0x43,
                              0xD6, 0xD0, 0x0B, 0x27, 0x0B, 0x8C, 0x00, 0xF9, 0xFF,
                              0x8C, 0x3C, 0xF8, 0xC6, 0x70, 0x17, 0x00, 0x4B};
const Bytes kCalibrationE1 = {0x6A, 0x01, 0x00, 0x13, 0x29, 0x03, 0x1E};
// The data registers of the data sheet's first test vector: adc_P 415148, adc_T 519888,
// adc_H 30000.
const Bytes kVectorData = {0x65, 0x5A, 0xC0, 0x7E, 0xED, 0x00, 0x75, 0x30};

// START, the register address, REPEATED START, the bytes read (the last NACKed), STOP.
void burstRead(ScriptedBridge& w, std::uint8_t reg, const Bytes& bytes) {
    w.start().send(kWrite).send(reg).restart().send(kRead);
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) w.receiveAck(bytes[i]);
    w.receiveNack(bytes.back());
    w.stop();
}

void pairsWrite(ScriptedBridge& w, const Bytes& pairs) {
    w.start().send(kWrite);
    for (auto b : pairs) w.send(b);
    w.stop();
}

std::string none() {
    return {};
}

std::string sampleText(const Bme280Sample& s) {
    char text[64];
    std::snprintf(text, sizeof text, "P %u T %u H %u", s.pressure, s.temperature, s.humidity);
    return text;
}

const ChipCase<Bme280> kCases[] = {
    {"the chip id from 0xD0", 0x76, [](Bme280& b) { return hexText(b.chipId()); },
     [](ScriptedBridge& w) { burstRead(w, 0xD0, {0x60}); }, "0x60"},
    {"a BMP280's id is refused", 0x76,
     [](Bme280& b) {
         b.checkChipId();
         return none();
     },
     [](ScriptedBridge& w) { burstRead(w, 0xD0, {0x58}); }, "", CHIP_NO_RESULT,
     "Bme280: checkChipId"},
    {"the calibration in two bursts, little-endian words and the H4/H5 nibbles", 0x76,
     [](Bme280& b) {
         const Bme280Calibration c = b.calibration();
         char text[200];
         std::snprintf(text, sizeof text,
                       "T %u %d %d P %u %d %d %d %d %d %d %d %d H %u %d %u %d %d %d", c.t1, c.t2,
                       c.t3, c.p1, c.p2, c.p3, c.p4, c.p5, c.p6, c.p7, c.p8, c.p9, c.h1, c.h2, c.h3,
                       c.h4, c.h5, c.h6);
         return std::string(text);
     },
     [](ScriptedBridge& w) {
         burstRead(w, 0x88, kCalibration88);
         burstRead(w, 0xE1, kCalibrationE1);
     },
     "T 27504 26435 -1000 P 36477 -10685 3024 2855 140 -7 15500 -14600 6000 "
     "H 75 362 0 313 50 30"},
    {"a sample is one 8-byte burst from 0xF7 and writes nothing", 0x77,
     [](Bme280& b) { return sampleText(b.sample()); },
     [](ScriptedBridge& w) {
         w.start().send(0xEE).send(0xF7).restart().send(0xEF);
         for (int i = 0; i < 7; ++i) w.receiveAck(kVectorData[i]);
         w.receiveNack(kVectorData[7]).stop();
     },
     "P 415148 T 519888 H 30000"},
    {"measure: the controls as set, one forced measurement, its data", 0x76,
     [](Bme280& b) { return sampleText(b.measure()); },
     [](ScriptedBridge& w) {
         burstRead(w, 0xF2, {0x01, 0x00, 0x24});  // ctrl_hum x1, status, ctrl_meas x1 x1 sleep
         pairsWrite(w, {0xF2, 0x01, 0xF4, 0x25});
         burstRead(w, 0xF3, {0x00});
         burstRead(w, 0xF7, kVectorData);
     },
     "P 415148 T 519888 H 30000"},
    {"measure at power-up: skipped channels at x1, set back after", 0x76,
     [](Bme280& b) { return sampleText(b.measure()); },
     [](ScriptedBridge& w) {
         burstRead(w, 0xF2, {0x00, 0x00, 0x00});
         pairsWrite(w, {0xF2, 0x01, 0xF4, 0x25});
         burstRead(w, 0xF3, {0x00});
         burstRead(w, 0xF7, kVectorData);
         pairsWrite(w, {0xF2, 0x00, 0xF4, 0x00});
     },
     "P 415148 T 519888 H 30000"},
    {"measure in normal mode reads the latest sample and writes nothing", 0x76,
     [](Bme280& b) { return sampleText(b.measure()); },
     [](ScriptedBridge& w) {
         burstRead(w, 0xF2, {0x05, 0x00, 0xB7});
         burstRead(w, 0xF7, kVectorData);
     },
     "P 415148 T 519888 H 30000"},
    {"measure polls status.measuring until it clears", 0x76,
     [](Bme280& b) { return sampleText(b.measure()); },
     [](ScriptedBridge& w) {
         burstRead(w, 0xF2, {0x01, 0x00, 0x24});
         pairsWrite(w, {0xF2, 0x01, 0xF4, 0x25});
         burstRead(w, 0xF3, {0x08});
         burstRead(w, 0xF3, {0x00});
         burstRead(w, 0xF7, kVectorData);
     },
     "P 415148 T 519888 H 30000"},
    {"a measurement without a temperature is no result", 0x76,
     [](Bme280& b) { return sampleText(b.measure()); },
     [](ScriptedBridge& w) {
         burstRead(w, 0xF2, {0x01, 0x00, 0x24});
         pairsWrite(w, {0xF2, 0x01, 0xF4, 0x25});
         burstRead(w, 0xF3, {0x00});
         burstRead(w, 0xF7, {0x80, 0x00, 0x00, 0x80, 0x00, 0x00, 0x80, 0x00});
     },
     "", CHIP_NO_RESULT, "Bme280: measure"},
    {"ctrl_hum is written with ctrl_meas as it reads, which the chip takes it at", 0x76,
     [](Bme280& b) {
         b.ctrlHum(0x05);
         return none();
     },
     [](ScriptedBridge& w) {
         burstRead(w, 0xF4, {0x24});
         pairsWrite(w, {0xF2, 0x05, 0xF4, 0x24});
     },
     ""},
    {"config in sleep mode: one write", 0x76,
     [](Bme280& b) {
         b.config(0xA0);
         return none();
     },
     [](ScriptedBridge& w) {
         burstRead(w, 0xF4, {0x24});
         pairsWrite(w, {0xF5, 0xA0});
     },
     ""},
    {"config in normal mode: sleep, config, normal again in one write", 0x76,
     [](Bme280& b) {
         b.config(0xA0);
         return none();
     },
     [](ScriptedBridge& w) {
         burstRead(w, 0xF4, {0x27});
         pairsWrite(w, {0xF4, 0x24, 0xF5, 0xA0, 0xF4, 0x27});
     },
     ""},
    {"soft reset: 0xB6 to 0xE0, then im_update polled", 0x76,
     [](Bme280& b) {
         b.softReset();
         return none();
     },
     [](ScriptedBridge& w) {
         pairsWrite(w, {0xE0, 0xB6});
         burstRead(w, 0xF3, {0x01});
         burstRead(w, 0xF3, {0x00});
     },
     ""},
    {"no chip at the address", 0x76, [](Bme280& b) { return hexText(b.chipId()); },
     [](ScriptedBridge& w) { w.start().sendNack(kWrite).stop(); }, "", TRANSFER_ADDRESS_NACK,
     "Bme280: chipId"},
};

TEST(ChipBme280, OperationsOnTheWire) {
    runChipCases<Bme280>(kCases);
}

TEST(ChipBme280, OnlyItsTwoAddresses) {
    ScriptedBridge wire;
    Bridge bridge(wire.path());
    for (int address : {0x75, 0x78, 0x48})
        EXPECT_TRUE(raises([&] { Bme280 chip(bridge, static_cast<std::uint8_t>(address)); },
                           ILLEGAL_DEVICE_ADDRESS, "Bme280"))
            << int(address);
    EXPECT_TRUE(wire.finish());
}

TEST(ChipBme280, AForcedMeasurementIsWaitedForItsLongestTime) {
    struct Case {
        std::uint8_t ctrlHum, ctrlMeas;
        double milliseconds;  // the data sheet's t_max
    };
    const Case cases[] = {
        {0x01, 0x24, 9.3}, {0x01, 0x34, 43.8}, {0x05, 0xB4, 112.8}, {0x00, 0x20, 9.3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.milliseconds);
        ScriptedBridge wire;
        Bridge bridge(wire.path());
        burstRead(wire, 0xF2, {c.ctrlHum, 0x00, c.ctrlMeas});
        const auto forcedHum = static_cast<std::uint8_t>(c.ctrlHum == 0 ? 1 : c.ctrlHum);
        auto forcedMeas = static_cast<std::uint8_t>(c.ctrlMeas | 0x01);
        if ((c.ctrlMeas & 0x1C) == 0) forcedMeas |= 0x04;
        pairsWrite(wire, {0xF2, forcedHum, 0xF4, forcedMeas});
        burstRead(wire, 0xF3, {0x00});
        burstRead(wire, 0xF7, kVectorData);
        if (forcedHum != c.ctrlHum || forcedMeas != (c.ctrlMeas | 0x01))
            pairsWrite(wire, {0xF2, c.ctrlHum, 0xF4, c.ctrlMeas});
        Bme280 chip(bridge, 0x76);
        chip.measure();
        const auto returned = Clock::now();
        EXPECT_TRUE(wire.finish());
        EXPECT_EQ(
            Bme280::measurementTime(static_cast<std::uint8_t>(forcedMeas >> 5),
                                    static_cast<std::uint8_t>((forcedMeas >> 2) & 7), forcedHum),
            std::chrono::microseconds(static_cast<long>(c.milliseconds * 1000 + 0.5)));
        const double longest = longestHostPause(wire.events(), 0, returned).count();
        EXPECT_GE(longest, c.milliseconds);
        EXPECT_LT(longest, c.milliseconds + 50);
    }
}

TEST(ChipBme280, CompensationGivesTheDataSheetsTestVector) {
    Bme280Calibration c = Bme280Calibration::fromRegisters(
        std::span<const std::uint8_t, 26>(kCalibration88.data(), 26),
        std::span<const std::uint8_t, 7>(kCalibrationE1.data(), 7));
    const Bme280Sample sample =
        Bme280Sample::fromRegisters(std::span<const std::uint8_t, 8>(kVectorData.data(), 8));
    EXPECT_EQ(chips::bme280TemperatureFine(sample.temperature, c), 128422);
    const auto values = chips::bme280Compensate(sample, c);
    EXPECT_EQ(values.temperature, 25.08);
    EXPECT_EQ(values.pressure, 25767233 / 25600.0);  // 100653.25 Pa
    EXPECT_EQ(values.humidity, 56317 / 1024.0);      // 54.997 %RH
    // A skipped channel has no value; without a temperature there is none at all.
    EXPECT_FALSE(chips::bme280Compensate({.pressure = 0x80000, .temperature = 519888}, c).pressure);
    EXPECT_FALSE(chips::bme280Compensate({.temperature = 0x80000}, c).temperature);
    EXPECT_FALSE(chips::bme280Compensate({.temperature = 0x80000}, c).humidity);
    // The humidity clamps at 0 and 100 %RH.
    EXPECT_EQ(chips::bme280RelativeHumidity(0, 128422, c), 0.0);
    EXPECT_EQ(chips::bme280RelativeHumidity(0xFFFF, 128422, c), 100.0);
    // A calibration that would divide by zero gives no pressure.
    c.p1 = 0;
    EXPECT_FALSE(chips::bme280Hectopascals(415148, 128422, c));
}

TEST(ChipBme280, H4AndH5ShareANibbleAndKeepTheirSigns) {
    struct Case {
        std::uint8_t e4, e5, e6;
        std::int16_t h4, h5;
    };
    const Case cases[] = {
        {0x13, 0x29, 0x03, 313, 50},     // the example: 0x13 * 16 + 9, 0x03 * 16 + 2
        {0xFF, 0x4F, 0x80, -1, -2044},   // -1 * 16 + 15, -128 * 16 + 4
        {0x7F, 0xF0, 0x7F, 2032, 2047},  // the largest H5
        {0x80, 0x0F, 0xFF, -2033, -16},  // the nibbles are not swapped
    };
    for (const Case& k : cases) {
        Bytes e1 = kCalibrationE1;
        e1[3] = k.e4;
        e1[4] = k.e5;
        e1[5] = k.e6;
        const auto c = Bme280Calibration::fromRegisters(
            std::span<const std::uint8_t, 26>(kCalibration88.data(), 26),
            std::span<const std::uint8_t, 7>(e1.data(), 7));
        EXPECT_EQ(c.h4, k.h4) << hexText(k.e4) << " " << hexText(k.e5);
        EXPECT_EQ(c.h5, k.h5) << hexText(k.e5) << " " << hexText(k.e6);
    }
}

}  // namespace
}  // namespace kalo::test
