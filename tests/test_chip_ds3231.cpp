// kalo::chips::Ds3231 on a kalo::Bridge, byte for byte against a scripted bridge, and its pure
// conversions: BCD, the hour modes, the calendar and Unix seconds, alarms, temperature.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kalo/chips/Chip.h"
#include "kalo/chips/Ds3231.h"
#include "support/ChipCases.h"

namespace kalo::test {
namespace {

using chips::Ds3231;
using chips::Ds3231Alarm;
using chips::Ds3231AlarmMatch;
using chips::Ds3231DateTime;

std::string timeText(const Ds3231DateTime& t) {
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d day %d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, t.weekday);
    return text;
}

// A read of `bytes` from register `pointer` in one burst.
void burstRead(ScriptedBridge& w, std::uint8_t pointer, const std::vector<std::uint8_t>& bytes) {
    w.start().send(0xD0).send(pointer).restart().send(0xD1);
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) w.receiveAck(bytes[i]);
    w.receiveNack(bytes.back()).stop();
}

void burstWrite(ScriptedBridge& w, std::uint8_t pointer, const std::vector<std::uint8_t>& bytes) {
    w.start().send(0xD0).send(pointer);
    for (auto b : bytes) w.send(b);
    w.stop();
}

const ChipCase<Ds3231> kCases[] = {
    {"the time in one burst: 12-hour PM, the century bit", 0x68,
     [](Ds3231& d) { return timeText(d.time()); },
     [](ScriptedBridge& w) {
         burstRead(w, 0x00, {0x58, 0x59, 0x71, 0x01, 0x03, 0x81, 0x27});
     },
     "2127-01-03 23:59:58 day 1"},
    {"setting the time: seven registers in one burst, 24-hour", 0x68,
     [](Ds3231& d) {
         d.setTime({.year = 2027, .month = 1, .day = 3, .weekday = 1, .hour = 12});
         return std::string();
     },
     [](ScriptedBridge& w) {
         burstWrite(w, 0x00, {0x00, 0x00, 0x12, 0x01, 0x03, 0x01, 0x27});
     },
     ""},
    {"setting the time from Unix seconds in 12-hour mode", 0x68,
     [](Ds3231& d) {
         d.setUnixTime(1799020798, true);  // 2027-01-03T23:59:58Z, a Sunday
         return std::string();
     },
     [](ScriptedBridge& w) {
         burstWrite(w, 0x00, {0x58, 0x59, 0x71, 0x01, 0x03, 0x01, 0x27});
     },
     ""},
    {"the 30th of February is refused before the bus", 0x68,
     [](Ds3231& d) {
         d.setTime({.year = 2028, .month = 2, .day = 30});
         return std::string();
     },
     [](ScriptedBridge&) {}, "", CHIP_VALUE_OUT_OF_RANGE, "Ds3231: setTime"},
    {"clearing OSF leaves the other status bits (the flags written 1)", 0x68,
     [](Ds3231& d) {
         d.clearOscillatorStopped();
         return std::string();
     },
     [](ScriptedBridge& w) {
         burstRead(w, 0x0F, {0x81});
         burstWrite(w, 0x0F, {0x03});
     },
     ""},
    {"clearing the alarm flags writes them 0, OSF and EN32kHz 1 as read", 0x68,
     [](Ds3231& d) {
         d.clearAlarmFlags();
         return std::string();
     },
     [](ScriptedBridge& w) {
         burstRead(w, 0x0F, {0x0B});
         burstWrite(w, 0x0F, {0x88});
     },
     ""},
    {"alarm 1 when the seconds match", 0x68,
     [](Ds3231& d) {
         d.setAlarm1({.match = Ds3231AlarmMatch::Seconds, .second = 30});
         return std::string();
     },
     [](ScriptedBridge& w) {
         burstWrite(w, 0x07, {0x30, 0x80, 0x80, 0x81});
     },
     ""},
    {"alarm 2 on a weekday at a time", 0x68,
     [](Ds3231& d) {
         d.setAlarm2({.match = Ds3231AlarmMatch::Weekday, .day = 2, .hour = 7, .minute = 30});
         return std::string();
     },
     [](ScriptedBridge& w) {
         burstWrite(w, 0x0B, {0x30, 0x07, 0x42});
     },
     ""},
    {"alarm 2 has no seconds", 0x68,
     [](Ds3231& d) {
         d.setAlarm2({.match = Ds3231AlarmMatch::Seconds});
         return std::string();
     },
     [](ScriptedBridge&) {}, "", CHIP_VALUE_OUT_OF_RANGE, "Ds3231: setAlarm2"},
    {"the temperature in quarter degrees", 0x68,
     [](Ds3231& d) { return numberText(d.temperature()); },
     [](ScriptedBridge& w) {
         burstRead(w, 0x11, {0xF5, 0x40});
     },
     "-10.75"},
    {"a conversion waits out BSY, sets CONV, waits for it to clear", 0x68,
     [](Ds3231& d) {
         d.convertTemperature();
         return std::string();
     },
     [](ScriptedBridge& w) {
         burstRead(w, 0x0F, {0x8C});
         burstRead(w, 0x0F, {0x88});
         burstRead(w, 0x0E, {0x1C});
         burstWrite(w, 0x0E, {0x3C});
         burstRead(w, 0x0E, {0x3C});
         burstRead(w, 0x0E, {0x1C});
     },
     ""},
    {"the aging offset is signed", 0x68, [](Ds3231& d) { return numberText(d.aging()); },
     [](ScriptedBridge& w) { burstRead(w, 0x10, {0xFE}); }, "-2"},
    {"no other address", 0x69, [](Ds3231& d) { return numberText(d.aging()); },
     [](ScriptedBridge&) {}, "", ILLEGAL_DEVICE_ADDRESS},
};

TEST(ChipDs3231, OperationsOnTheWire) {
    runChipCases<Ds3231>(kCases);
}

TEST(ChipDs3231, BcdAndTheHourModes) {
    for (int n : {0, 9, 10, 23, 31, 59, 99}) {
        EXPECT_EQ(chips::numberFromBcd(chips::bcdFromNumber(n)), n);
        EXPECT_EQ(chips::bcdFromNumber(n), (n / 10) * 16 + n % 10);
    }
    struct Case {
        int hour;
        std::uint8_t twentyFour, twelve;
    };
    const Case cases[] = {
        {0, 0x00, 0x52},  {1, 0x01, 0x41},  {11, 0x11, 0x51}, {12, 0x12, 0x72},
        {13, 0x13, 0x61}, {19, 0x19, 0x67}, {20, 0x20, 0x68}, {23, 0x23, 0x71},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hour);
        EXPECT_EQ(chips::ds3231HoursRegister(c.hour, false), c.twentyFour);
        EXPECT_EQ(chips::ds3231HoursRegister(c.hour, true), c.twelve);
        EXPECT_EQ(chips::ds3231Hour(c.twentyFour), c.hour);
        EXPECT_EQ(chips::ds3231Hour(c.twelve), c.hour);
    }
}

TEST(ChipDs3231, CalendarAndUnixSeconds) {
    struct Case {
        std::int64_t unix;
        Ds3231DateTime time;  // Sunday = 1
    };
    const Case cases[] = {
        {946684800, {2000, 1, 1, 7, 0, 0, 0}},       {1709208000, {2024, 2, 29, 5, 12, 0, 0}},
        {1798977600, {2027, 1, 3, 1, 12, 0, 0}},     {4107542400, {2100, 3, 1, 2, 0, 0, 0}},
        {7258118399, {2199, 12, 31, 3, 23, 59, 59}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unix);
        EXPECT_EQ(chips::ds3231DateTimeFromUnix(c.unix), c.time);
        EXPECT_EQ(chips::unixSecondsOf(c.time), c.unix);
        for (bool twelve : {false, true}) {
            const auto registers = chips::ds3231TimeRegisters(c.time, twelve);
            EXPECT_EQ(chips::ds3231DateTime(registers), c.time);
        }
    }
    EXPECT_EQ(chips::ds3231TimeRegisters({2100, 3, 1, 2, 0, 0, 0}, false)[5], 0x83)
        << "the century bit";
    for (std::int64_t outside : {946684799LL, 7258118400LL})
        EXPECT_TRUE(raises([&] { chips::ds3231DateTimeFromUnix(outside); }, CHIP_VALUE_OUT_OF_RANGE,
                           "ds3231DateTimeFromUnix"));
    EXPECT_EQ(chips::timestampText(1798977600.7), "2027-01-03T12:00:00Z");
    EXPECT_EQ(chips::timestampText(-1), "1969-12-31T23:59:59Z");
    EXPECT_EQ(chips::timestampText(std::nan("")), "(no date)");
    EXPECT_EQ(chips::timestampText(1e300), "(no date)");
}

TEST(ChipDs3231, AlarmsRoundTripThroughTheirRegisters) {
    const Ds3231Alarm alarms[] = {
        {Ds3231AlarmMatch::EveryTick, 1, 0, 0, 0}, {Ds3231AlarmMatch::Seconds, 1, 0, 0, 45},
        {Ds3231AlarmMatch::Minutes, 1, 0, 15, 45}, {Ds3231AlarmMatch::Hours, 1, 18, 15, 45},
        {Ds3231AlarmMatch::Date, 31, 18, 15, 45},  {Ds3231AlarmMatch::Weekday, 7, 18, 15, 45},
    };
    for (const Ds3231Alarm& a : alarms) {
        SCOPED_TRACE(static_cast<int>(a.match));
        EXPECT_EQ(chips::ds3231Alarm1(chips::ds3231Alarm1Registers(a)), a);
        if (a.match == Ds3231AlarmMatch::Seconds) continue;
        Ds3231Alarm noSeconds = a;
        noSeconds.second = 0;
        EXPECT_EQ(chips::ds3231Alarm2(chips::ds3231Alarm2Registers(noSeconds)), noSeconds);
    }
    // The data sheet's temperature examples.
    EXPECT_EQ(chips::ds3231Celsius(0x19, 0x40), 25.25);
    EXPECT_EQ(chips::ds3231Celsius(0xFF, 0xC0), -0.25);
    EXPECT_EQ(chips::ds3231Celsius(0xF5, 0x40), -10.75);
}

}  // namespace
}  // namespace kalo::test
