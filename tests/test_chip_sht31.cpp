// kalo::chips::Sht31 on a kalo::Bridge, byte for byte against a scripted bridge, and its pure
// functions against the data sheet's numbers.

#include <gtest/gtest.h>

#include "kalo/chips/Catalog.h"
#include "kalo/chips/Chip.h"
#include "kalo/chips/Sht31.h"
#include "support/ChipCases.h"

namespace kalo::test {
namespace {

using chips::ClockStretching;
using chips::MeasurementRate;
using chips::Repeatability;
using chips::Sht31;
using chips::Sht31Alert;

// A chip at 0x44: write address 0x88, read address 0x89.
void command(ScriptedBridge& w, std::uint8_t msb, std::uint8_t lsb, std::uint8_t ack = ACK) {
    w.start().send(0x88).send(msb).send(lsb, ack).stop();
}
void readBytes(ScriptedBridge& w, std::initializer_list<std::uint8_t> bytes) {
    w.start().send(0x89);
    std::size_t i = 0;
    for (std::uint8_t b : bytes) ++i == bytes.size() ? w.receiveNack(b) : w.receiveAck(b);
    w.stop();
}
void readNacked(ScriptedBridge& w) {
    w.start().sendNack(0x89).stop();
}

std::string sampleText(const chips::Sht31Sample& s) {
    return hexText(s.temperatureCode) + " " + hexText(s.humidityCode) + " " +
           numberText(s.temperature) + " " + numberText(s.humidity);
}

std::string none() {
    return {};
}

const ChipCase<Sht31> kCases[] = {
    {"a single shot: 0x2400, then six bytes in a read of their own", 0x44,
     [](Sht31& c) { return sampleText(c.measure()); },
     [](ScriptedBridge& w) {
         command(w, 0x24, 0x00);
         readBytes(w, {0x66, 0x66, 0x93, 0x80, 0x00, 0xA2});
     },
     "0x6666 0x8000 25 50.0008"},
    {"medium repeatability with clock stretching: 0x2C0D", 0x44,
     [](Sht31& c) { return sampleText(c.measure(Repeatability::Medium, ClockStretching::On)); },
     [](ScriptedBridge& w) {
         command(w, 0x2C, 0x0D);
         readBytes(w, {0x00, 0x00, 0x81, 0xFF, 0xFF, 0xAC});
     },
     "0x00 0xffff -45 100"},
    {"a read the chip does not acknowledge is sent again until it is", 0x44,
     [](Sht31& c) { return sampleText(c.measure(Repeatability::Low)); },
     [](ScriptedBridge& w) {
         command(w, 0x24, 0x16);
         readNacked(w);
         readNacked(w);
         readBytes(w, {0x66, 0x66, 0x93, 0x66, 0x66, 0x93});
     },
     "0x6666 0x6666 25 40"},
    {"a wrong CRC is an error, not a value", 0x44, [](Sht31& c) { return sampleText(c.measure()); },
     [](ScriptedBridge& w) {
         command(w, 0x24, 0x00);
         readBytes(w, {0x66, 0x66, 0x93, 0x80, 0x00, 0xA3});
     },
     "", TRANSFER_PEC_MISMATCH, "Sht31: measure"},
    {"a chip measuring periodically refuses a single shot", 0x44,
     [](Sht31& c) { return sampleText(c.measure()); },
     [](ScriptedBridge& w) { command(w, 0x24, 0x00, NACK); }, "", TRANSFER_DATA_NACK,
     "Sht31: measure"},
    {"the status: 0xF32D, then a word and its CRC", 0x44,
     [](Sht31& c) { return hexText(c.statusWord()); },
     [](ScriptedBridge& w) {
         command(w, 0xF3, 0x2D);
         readBytes(w, {0x80, 0x10, 0xE1});
     },
     "0x8010"},
    {"the status decoded", 0x44,
     [](Sht31& c) {
         const auto s = c.status();
         return std::string(s.alertPending ? "alert " : "") + (s.heaterOn ? "heater " : "") +
                (s.resetDetected ? "reset" : "");
     },
     [](ScriptedBridge& w) {
         command(w, 0xF3, 0x2D);
         readBytes(w, {0xA0, 0x10, 0x3D});
     },
     "alert heater reset"},
    {"periodic at one per second, high repeatability: 0x2130", 0x44,
     [](Sht31& c) {
         c.startPeriodic(MeasurementRate::One);
         return none();
     },
     [](ScriptedBridge& w) { command(w, 0x21, 0x30); }, ""},
    {"periodic at ten per second, low repeatability: 0x272A", 0x44,
     [](Sht31& c) {
         c.startPeriodic(MeasurementRate::Ten, Repeatability::Low);
         return none();
     },
     [](ScriptedBridge& w) { command(w, 0x27, 0x2A); }, ""},
    {"a fetch: 0xE000, then the sample", 0x44, [](Sht31& c) { return sampleText(*c.fetch()); },
     [](ScriptedBridge& w) {
         command(w, 0xE0, 0x00);
         readBytes(w, {0x66, 0x66, 0x93, 0x80, 0x00, 0xA2});
     },
     "0x6666 0x8000 25 50.0008"},
    {"a fetch with no new sample: its read is not acknowledged", 0x44,
     [](Sht31& c) { return c.fetch() ? "a sample" : "none"; },
     [](ScriptedBridge& w) {
         command(w, 0xE0, 0x00);
         readNacked(w);
     },
     "none"},
    {"break, heater on and off, clear status, at 0x45", 0x45,
     [](Sht31& c) {
         c.stopPeriodic();
         c.heater(true);
         c.heater(false);
         c.clearStatus();
         return none();
     },
     [](ScriptedBridge& w) {
         for (int lsb : {0x93, 0x6D, 0x66, 0x41})
             w.start().send(0x8A).send(0x30).send(static_cast<std::uint8_t>(lsb)).stop();
     },
     ""},
    {"soft reset: 0x30A2", 0x44,
     [](Sht31& c) {
         c.softReset();
         return none();
     },
     [](ScriptedBridge& w) { command(w, 0x30, 0xA2); }, ""},
    {"the serial number: two words", 0x44, [](Sht31& c) { return hexText(c.serialNumber()); },
     [](ScriptedBridge& w) {
         command(w, 0x37, 0x80);
         readBytes(w, {0xBE, 0xEF, 0x92, 0x00, 0x00, 0x81});
     },
     "0xbeef0000"},
    {"an alert limit written with its CRC: 60 degC, 80 %RH high set", 0x44,
     [](Sht31& c) {
         c.alertLimit(Sht31Alert::HighSet, {60, 80});
         return none();
     },
     [](ScriptedBridge& w) {
         w.start().send(0x88).send(0x61).send(0x1D).send(0xCD).send(0x33).send(0xFD).stop();
     },
     ""},
    {"an alert limit read: low set 0xE102", 0x44,
     [](Sht31& c) { return hexText(c.alertLimitWord(Sht31Alert::LowSet)); },
     [](ScriptedBridge& w) {
         command(w, 0xE1, 0x02);
         readBytes(w, {0xCD, 0x33, 0xFD});
     },
     "0xcd33"},
    {"an alert limit beyond the codes is refused before any traffic", 0x44,
     [](Sht31& c) {
         c.alertLimit(Sht31Alert::HighClear, {140, 50});
         return none();
     },
     [](ScriptedBridge&) {}, "", CHIP_VALUE_OUT_OF_RANGE, "Sht31: alertLimit"},
};

TEST(ChipSht31, OperationsOnTheWire) {
    runChipCases<Sht31>(kCases);
}

TEST(ChipSht31, AddressesOutsideTheChipsTwoAreRefused) {
    ScriptedBridge wire;
    Bridge bridge(wire.path());
    EXPECT_TRUE(raises([&] { Sht31(bridge, 0x46); }, ILLEGAL_DEVICE_ADDRESS, "Sht31"));
    EXPECT_TRUE(wire.finish());
}

TEST(ChipSht31, CrcOfTheDataSheet) {
    const struct {
        std::uint16_t word;
        std::uint8_t crc;
    } kWords[] = {{0xBEEF, 0x92}, {0x0000, 0x81}, {0x6666, 0x93},
                  {0x8000, 0xA2}, {0x8010, 0xE1}, {0xFFFF, 0xAC}};
    for (const auto& w : kWords) {
        const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(w.word >> 8),
                                       static_cast<std::uint8_t>(w.word)};
        EXPECT_EQ(Sht31::crc8(bytes), w.crc) << hexText(w.word);
    }
}

TEST(ChipSht31, ConversionsOfTheDataSheet) {
    EXPECT_EQ(Sht31::codeFromCelsius(25), 0x6666);
    EXPECT_EQ(Sht31::codeFromCelsius(-45), 0x0000);
    EXPECT_EQ(Sht31::codeFromCelsius(130), 0xFFFF);
    EXPECT_EQ(Sht31::codeFromHumidity(50), 0x8000);
    EXPECT_DOUBLE_EQ(Sht31::celsiusFromCode(0x6666), 25.0);
    EXPECT_NEAR(Sht31::humidityFromCode(0x8000), 50.0, 0.001);
    EXPECT_EQ(Sht31::limitWord({60, 80}), 0xCD33);
    const auto limit = Sht31::limitOfWord(0xCD33);
    EXPECT_NEAR(limit.temperature, 60, 175.0 / 512);  // 9 bits kept
    EXPECT_NEAR(limit.humidity, 80, 100.0 / 128);     // 7 bits kept
    EXPECT_TRUE(raises([] { Sht31::codeFromHumidity(-1); }, CHIP_VALUE_OUT_OF_RANGE,
                       "Sht31: codeFromHumidity"));
}

TEST(ChipSht31, TheStatusWordIdentifiesTheChip) {
    const auto& identify = Sht31::type().identify;
    ASSERT_EQ(identify.length, 3);
    EXPECT_TRUE(identify.separateRead);
    EXPECT_EQ(std::vector<std::uint8_t>(identify.write.begin(), identify.write.end()),
              (std::vector<std::uint8_t>{0xF3, 0x2D}));
    const struct {
        std::vector<std::uint8_t> bytes;
        bool matches;
    } kReads[] = {
        {{0x80, 0x10, 0xE1}, true},   // after reset
        {{0xA0, 0x10, 0x3D}, true},   // heater on
        {{0x80, 0x10, 0xE2}, false},  // a wrong CRC
        {{0xFF, 0xFF, 0xAC}, false},  // the bits the data sheet gives as 0 are set
        {{0x00, 0x00, 0x00}, false},
    };
    for (const auto& r : kReads) EXPECT_EQ(identify.matches(r.bytes), r.matches) << r.bytes[0];
}

TEST(ChipSht31, AReadingIsOneSingleShotBesideTheStatus) {
    ScriptedBridge wire;
    Bridge bridge(wire.path());
    command(wire, 0xF3, 0x2D);
    readBytes(wire, {0x80, 0x10, 0xE1});
    command(wire, 0x24, 0x00);
    readBytes(wire, {0x66, 0x66, 0x93, 0x80, 0x00, 0xA2});
    const auto reading = chips::readChip(bridge, Sht31::type(), 0x44);
    EXPECT_TRUE(wire.finish());
    EXPECT_DOUBLE_EQ(*reading.value("temperature"), 25.0);
    EXPECT_NEAR(*reading.value("humidity"), 50.0, 0.001);
    EXPECT_EQ(reading.registerValue("status"), 0x8010u);
    EXPECT_EQ(reading.registerValue("temperature"), 0x6666u);
}

TEST(ChipSht31, CommandsOfTheType) {
    const struct {
        const char* name;
        std::uint8_t msb, lsb;
    } kCommands[] = {{"heater_on", 0x30, 0x6D},      {"heater_off", 0x30, 0x66},
                     {"clear_status", 0x30, 0x41},   {"soft_reset", 0x30, 0xA2},
                     {"start_periodic", 0x21, 0x30}, {"stop_periodic", 0x30, 0x93}};
    for (const auto& c : kCommands) {
        SCOPED_TRACE(c.name);
        ScriptedBridge wire;
        Bridge bridge(wire.path());
        command(wire, c.msb, c.lsb);
        chips::changeChip(bridge, Sht31::type(), 0x44, chips::Change::command(c.name));
        EXPECT_TRUE(wire.finish());
    }
    EXPECT_TRUE(
        raises([] { chips::checkChange(Sht31::type(), chips::Change::registerValue("status", 0)); },
               CHIP_VALUE_OUT_OF_RANGE, "checkChange"));
}

}  // namespace
}  // namespace kalo::test
