#include "kalo/chips/Ds3231.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "chips/ChipClock.h"
#include "chips/DriverSupport.h"
#include "kalo/chips/Catalog.h"
#include "kalo/chips/Chip.h"

namespace kalo::chips {

namespace {

using namespace detail;
using namespace ds3231;

constexpr std::uint8_t kSecondsRegister = 0x00;
constexpr std::uint8_t kHoursRegister = 0x02;
constexpr std::uint8_t kAlarm1Register = 0x07;
constexpr std::uint8_t kAlarm2Register = 0x0B;
constexpr std::uint8_t kControlRegister = 0x0E;
constexpr std::uint8_t kStatusRegister = 0x0F;
constexpr std::uint8_t kAgingRegister = 0x10;
constexpr std::uint8_t kTemperatureRegister = 0x11;

constexpr std::uint8_t kTwelveHour = 0x40;
constexpr std::uint8_t kPm = 0x20;
constexpr std::uint8_t kCentury = 0x80;
constexpr std::uint8_t kMaskBit = 0x80;    // of an alarm register: the field is not compared
constexpr std::uint8_t kDayOfWeek = 0x40;  // DY/DT: the day register holds a weekday
// The status bits that writes change: OSF, EN32kHz, A2F, A1F (BSY is the chip's).
constexpr std::uint8_t kStatusWritable =
    kOscillatorStopped | kEnable32kHz | kAlarm2Flag | kAlarm1Flag;

// A conversion takes 125 ms typically, 200 ms at most; one waited for is polled this often.
constexpr std::chrono::milliseconds kConversionPoll{10};
constexpr std::chrono::milliseconds kConversionLimit{1000};

[[noreturn]] void outOfRange(const std::string& what, int value, int low, int high) {
    raise(CHIP_VALUE_OUT_OF_RANGE, "The DS3231 holds " + what + " " + std::to_string(low) + " to " +
                                       std::to_string(high) + ", not " + std::to_string(value));
}

void checkRange(const std::string& what, int value, int low, int high) {
    if (value < low || value > high) outOfRange(what, value, low, high);
}

// The mask bits of an alarm, bit 0 the seconds' (A1M1) ... bit 3 the day's (A1M4), for `match`.
std::uint8_t maskBits(Ds3231AlarmMatch match) {
    switch (match) {
        case Ds3231AlarmMatch::EveryTick:
            return 0xF;
        case Ds3231AlarmMatch::Seconds:
            return 0xE;
        case Ds3231AlarmMatch::Minutes:
            return 0xC;
        case Ds3231AlarmMatch::Hours:
            return 0x8;
        case Ds3231AlarmMatch::Date:
        case Ds3231AlarmMatch::Weekday:
            break;
    }
    return 0x0;
}

// The match of mask bits (as maskBits() numbers them): a combination the chip does not list
// reads as the coarsest match that leaves out the lowest field masked.
Ds3231AlarmMatch matchOf(std::uint8_t masks, bool weekday) {
    if (masks & 0x1) return Ds3231AlarmMatch::EveryTick;
    if (masks & 0x2) return Ds3231AlarmMatch::Seconds;
    if (masks & 0x4) return Ds3231AlarmMatch::Minutes;
    if (masks & 0x8) return Ds3231AlarmMatch::Hours;
    return weekday ? Ds3231AlarmMatch::Weekday : Ds3231AlarmMatch::Date;
}

void checkAlarm(const Ds3231Alarm& alarm) {
    checkRange("an alarm's seconds", alarm.second, 0, 59);
    checkRange("an alarm's minutes", alarm.minute, 0, 59);
    checkRange("an alarm's hours", alarm.hour, 0, 23);
    if (alarm.match == Ds3231AlarmMatch::Weekday)
        checkRange("an alarm's weekday", alarm.day, 1, 7);
    else
        checkRange("an alarm's date", alarm.day, 1, 31);
}

std::uint8_t alarmDayRegister(const Ds3231Alarm& alarm, bool masked) {
    return static_cast<std::uint8_t>(bcdFromNumber(alarm.day) |
                                     (alarm.match == Ds3231AlarmMatch::Weekday ? kDayOfWeek : 0) |
                                     (masked ? kMaskBit : 0));
}

int alarmDay(std::uint8_t dayRegister) {
    return numberFromBcd(dayRegister & ((dayRegister & kDayOfWeek) != 0 ? 0x07 : 0x3F));
}

}  // namespace

std::uint8_t bcdFromNumber(int value) noexcept {
    return static_cast<std::uint8_t>((value / 10 % 10) << 4 | value % 10);
}

int numberFromBcd(std::uint8_t bcd) noexcept {
    return (bcd >> 4) * 10 + (bcd & 0x0F);
}

std::uint8_t ds3231HoursRegister(int hour, bool twelveHour) noexcept {
    if (!twelveHour) return bcdFromNumber(hour);
    const int onDial = hour % 12 == 0 ? 12 : hour % 12;
    return static_cast<std::uint8_t>(kTwelveHour | (hour >= 12 ? kPm : 0) | bcdFromNumber(onDial));
}

int ds3231Hour(std::uint8_t hoursRegister) noexcept {
    if ((hoursRegister & kTwelveHour) == 0) return numberFromBcd(hoursRegister & 0x3F);
    const int onDial = numberFromBcd(hoursRegister & 0x1F);
    return onDial % 12 + ((hoursRegister & kPm) != 0 ? 12 : 0);
}

std::array<std::uint8_t, 7> ds3231TimeRegisters(const Ds3231DateTime& time, bool twelveHour) {
    return trap("ds3231TimeRegisters", [&] {
        using namespace std::chrono;
        checkRange("years", time.year, 2000, 2199);
        checkRange("months", time.month, 1, 12);
        checkRange("weekdays", time.weekday, 1, 7);
        checkRange("hours", time.hour, 0, 23);
        checkRange("minutes", time.minute, 0, 59);
        checkRange("seconds", time.second, 0, 59);
        const year_month_day date{year(time.year), month(static_cast<unsigned>(time.month)),
                                  std::chrono::day(static_cast<unsigned>(std::max(time.day, 0)))};
        if (!date.ok()) {
            const auto last = year_month_day_last(date.year(), month_day_last(date.month()));
            outOfRange("days of that month", time.day, 1, static_cast<int>(unsigned(last.day())));
        }
        const int inCentury = time.year % 100;
        return std::array<std::uint8_t, 7>{
            bcdFromNumber(time.second),
            bcdFromNumber(time.minute),
            ds3231HoursRegister(time.hour, twelveHour),
            static_cast<std::uint8_t>(time.weekday),
            bcdFromNumber(time.day),
            static_cast<std::uint8_t>(bcdFromNumber(time.month) |
                                      (time.year >= 2100 ? kCentury : 0)),
            bcdFromNumber(inCentury),
        };
    });
}

Ds3231DateTime ds3231DateTime(std::span<const std::uint8_t, 7> r) noexcept {
    Ds3231DateTime t;
    t.second = numberFromBcd(r[0] & 0x7F);
    t.minute = numberFromBcd(r[1] & 0x7F);
    t.hour = ds3231Hour(r[2]);
    t.weekday = r[3] & 0x07;
    t.day = numberFromBcd(r[4] & 0x3F);
    t.month = numberFromBcd(r[5] & 0x1F);
    // The century bit: years 2100..2199 (the Linux kernel's reading of it).
    t.year = 2000 + ((r[5] & kCentury) != 0 ? 100 : 0) + numberFromBcd(r[6]);
    return t;
}

std::int64_t unixSecondsOf(const Ds3231DateTime& t) noexcept {
    using namespace std::chrono;
    const sys_days date = year_month_day{year(t.year), month(static_cast<unsigned>(t.month)),
                                         day(static_cast<unsigned>(t.day))};
    return duration_cast<seconds>(date.time_since_epoch()).count() + t.hour * 3600LL +
           t.minute * 60LL + t.second;
}

Ds3231DateTime ds3231DateTimeFromUnix(std::int64_t unixSeconds) {
    return trap("ds3231DateTimeFromUnix", [&] {
        using namespace std::chrono;
        const sys_seconds at{seconds(unixSeconds)};
        const auto date = floor<days>(at);
        const year_month_day ymd(date);
        checkRange("years", static_cast<int>(ymd.year()), 2000, 2199);
        const hh_mm_ss time(at - date);
        Ds3231DateTime t;
        t.year = static_cast<int>(ymd.year());
        t.month = static_cast<int>(unsigned(ymd.month()));
        t.day = static_cast<int>(unsigned(ymd.day()));
        t.weekday = static_cast<int>(weekday(date).c_encoding()) + 1;  // Sunday = 1
        t.hour = static_cast<int>(time.hours().count());
        t.minute = static_cast<int>(time.minutes().count());
        t.second = static_cast<int>(time.seconds().count());
        return t;
    });
}

double ds3231Celsius(std::uint8_t msb, std::uint8_t lsb) noexcept {
    const auto raw = static_cast<std::int16_t>(static_cast<std::uint16_t>(msb << 8 | lsb));
    return (raw >> 6) * 0.25;
}

std::array<std::uint8_t, 4> ds3231Alarm1Registers(const Ds3231Alarm& alarm) {
    return trap("ds3231Alarm1Registers", [&] {
        checkAlarm(alarm);
        const std::uint8_t m = maskBits(alarm.match);
        auto masked = [&](int bit) { return (m >> bit & 1) != 0 ? kMaskBit : 0; };
        return std::array<std::uint8_t, 4>{
            static_cast<std::uint8_t>(bcdFromNumber(alarm.second) | masked(0)),
            static_cast<std::uint8_t>(bcdFromNumber(alarm.minute) | masked(1)),
            static_cast<std::uint8_t>(ds3231HoursRegister(alarm.hour, false) | masked(2)),
            alarmDayRegister(alarm, (m & 0x8) != 0),
        };
    });
}

std::array<std::uint8_t, 3> ds3231Alarm2Registers(const Ds3231Alarm& alarm) {
    return trap("ds3231Alarm2Registers", [&] {
        if (alarm.match == Ds3231AlarmMatch::Seconds)
            raise(CHIP_VALUE_OUT_OF_RANGE,
                  "The DS3231's alarm 2 has no seconds: it matches at second 00 of a minute");
        checkAlarm(alarm);
        const std::uint8_t m = maskBits(alarm.match);
        auto masked = [&](int bit) { return (m >> bit & 1) != 0 ? kMaskBit : 0; };
        return std::array<std::uint8_t, 3>{
            static_cast<std::uint8_t>(bcdFromNumber(alarm.minute) | masked(1)),
            static_cast<std::uint8_t>(ds3231HoursRegister(alarm.hour, false) | masked(2)),
            alarmDayRegister(alarm, (m & 0x8) != 0),
        };
    });
}

Ds3231Alarm ds3231Alarm1(std::span<const std::uint8_t, 4> r) noexcept {
    const auto masks = static_cast<std::uint8_t>((r[0] >> 7) | (r[1] >> 7) << 1 | (r[2] >> 7) << 2 |
                                                 (r[3] >> 7) << 3);
    Ds3231Alarm a;
    a.match = matchOf(masks, (r[3] & kDayOfWeek) != 0);
    a.second = numberFromBcd(r[0] & 0x7F);
    a.minute = numberFromBcd(r[1] & 0x7F);
    a.hour = ds3231Hour(r[2] & 0x7F);
    a.day = alarmDay(r[3]);
    return a;
}

Ds3231Alarm ds3231Alarm2(std::span<const std::uint8_t, 3> r) noexcept {
    // No seconds register: it matches at second 00, so that every minute is its finest match;
    // its mask bits stand one place up from alarm 1's.
    const auto masks =
        static_cast<std::uint8_t>((r[0] >> 7) << 1 | (r[1] >> 7) << 2 | (r[2] >> 7) << 3);
    Ds3231Alarm a;
    a.match = matchOf(masks, (r[2] & kDayOfWeek) != 0);
    if (a.match == Ds3231AlarmMatch::Seconds) a.match = Ds3231AlarmMatch::EveryTick;
    a.minute = numberFromBcd(r[0] & 0x7F);
    a.hour = ds3231Hour(r[1] & 0x7F);
    a.day = alarmDay(r[2]);
    return a;
}

Ds3231DateTime Ds3231Registers::time() const noexcept {
    return ds3231DateTime(std::span(bytes).first<7>());
}

Ds3231Alarm Ds3231Registers::alarm1() const noexcept {
    return ds3231Alarm1(std::span(bytes).subspan<kAlarm1Register, 4>());
}

Ds3231Alarm Ds3231Registers::alarm2() const noexcept {
    return ds3231Alarm2(std::span(bytes).subspan<kAlarm2Register, 3>());
}

// ---- The driver ----------------------------------------------------------------------------

Ds3231::Ds3231(kalo::I2cBus& bus, std::uint8_t address)
    : ChipDriver(bus, address, {kAddress, kAddress}, "Ds3231") {}

Ds3231::Ds3231(ChipBus& bus, std::uint8_t address)
    : ChipDriver(bus, address, {kAddress, kAddress}, "Ds3231") {}

Ds3231::~Ds3231() = default;
Ds3231::Ds3231(Ds3231&&) noexcept = default;
Ds3231& Ds3231::operator=(Ds3231&&) noexcept = default;

template <std::size_t N>
std::array<std::uint8_t, N> Ds3231::readFrom(std::uint8_t pointer) {
    return readAfter<N>(bus(), address(), pointer);
}

void Ds3231::writeAt(std::uint8_t pointer, std::span<const std::uint8_t> bytes) {
    std::uint8_t out[1 + 0x13];
    out[0] = pointer;
    std::copy(bytes.begin(), bytes.end(), out + 1);
    bus().write(address(), std::span(out, 1 + bytes.size()));
}

Ds3231Registers Ds3231::registersNow() {
    return trap("Ds3231: registers", [&] { return Ds3231Registers{readFrom<0x13>(0x00)}; });
}

Ds3231DateTime Ds3231::time() {
    return trap("Ds3231: time", [&] {
        const auto bytes = readFrom<7>(kSecondsRegister);
        return ds3231DateTime(bytes);
    });
}

std::int64_t Ds3231::unixTime() {
    return trap("Ds3231: unixTime", [&] { return unixSecondsOf(time()); });
}

void Ds3231::setTime(const Ds3231DateTime& time, bool twelveHour) {
    trap("Ds3231: setTime", [&] {
        const auto bytes = ds3231TimeRegisters(time, twelveHour);  // checked before the bus
        writeAt(kSecondsRegister, bytes);
    });
}

void Ds3231::setUnixTime(std::int64_t seconds, bool twelveHour) {
    trap("Ds3231: setUnixTime", [&] { setTime(ds3231DateTimeFromUnix(seconds), twelveHour); });
}

Ds3231Alarm Ds3231::alarm1() {
    return trap("Ds3231: alarm1", [&] {
        const auto bytes = readFrom<4>(kAlarm1Register);
        return ds3231Alarm1(bytes);
    });
}

Ds3231Alarm Ds3231::alarm2() {
    return trap("Ds3231: alarm2", [&] {
        const auto bytes = readFrom<3>(kAlarm2Register);
        return ds3231Alarm2(bytes);
    });
}

void Ds3231::setAlarm1(const Ds3231Alarm& alarm) {
    trap("Ds3231: setAlarm1", [&] { writeAt(kAlarm1Register, ds3231Alarm1Registers(alarm)); });
}

void Ds3231::setAlarm2(const Ds3231Alarm& alarm) {
    trap("Ds3231: setAlarm2", [&] { writeAt(kAlarm2Register, ds3231Alarm2Registers(alarm)); });
}

std::uint8_t Ds3231::registerByte(std::uint8_t pointer) {
    return trap("Ds3231: registerByte", [&] { return readByte(bus(), address(), pointer); });
}

void Ds3231::registerByte(std::uint8_t pointer, std::uint8_t value) {
    trap("Ds3231: registerByte", [&] { writeByte(bus(), address(), pointer, value); });
}

std::uint8_t Ds3231::control() {
    return trap("Ds3231: control", [&] { return readByte(bus(), address(), kControlRegister); });
}

void Ds3231::control(std::uint8_t value) {
    trap("Ds3231: control", [&] { writeByte(bus(), address(), kControlRegister, value); });
}

std::uint8_t Ds3231::status() {
    return trap("Ds3231: status", [&] { return readByte(bus(), address(), kStatusRegister); });
}

void Ds3231::status(std::uint8_t value) {
    trap("Ds3231: status", [&] {
        writeByte(bus(), address(), kStatusRegister,
                  static_cast<std::uint8_t>(value & kStatusWritable));
    });
}

void Ds3231::clearOscillatorStopped() {
    trap("Ds3231: clearOscillatorStopped", [&] {
        // The alarm flags are written 1, which leaves them as they are: one that the chip sets
        // between the read and the write is not lost.
        const std::uint8_t now = status();
        status(static_cast<std::uint8_t>((now & ~kOscillatorStopped) | kAlarm1Flag | kAlarm2Flag));
    });
}

void Ds3231::clearAlarmFlags(bool alarm1, bool alarm2) {
    trap("Ds3231: clearAlarmFlags", [&] {
        // OSF and the flag not cleared are written 1, which leaves them.
        std::uint8_t value =
            static_cast<std::uint8_t>(status() | kOscillatorStopped | kAlarm1Flag | kAlarm2Flag);
        if (alarm1) value &= static_cast<std::uint8_t>(~kAlarm1Flag);
        if (alarm2) value &= static_cast<std::uint8_t>(~kAlarm2Flag);
        status(value);
    });
}

std::int8_t Ds3231::aging() {
    return trap("Ds3231: aging", [&] {
        return static_cast<std::int8_t>(readByte(bus(), address(), kAgingRegister));
    });
}

void Ds3231::aging(std::int8_t offset) {
    trap("Ds3231: aging",
         [&] { writeByte(bus(), address(), kAgingRegister, static_cast<std::uint8_t>(offset)); });
}

double Ds3231::temperature() {
    return trap("Ds3231: temperature", [&] {
        const auto bytes = readFrom<2>(kTemperatureRegister);
        return ds3231Celsius(bytes[0], bytes[1]);
    });
}

void Ds3231::convertTemperature() {
    trap("Ds3231: convertTemperature", [&] {
        const auto limit = kalo::detail::chipClockNow() + kConversionLimit;
        auto waitFor = [&](auto done, const char* what) {
            while (!done()) {
                if (kalo::detail::chipClockNow() >= limit)
                    raise(TRANSFER_TIMEOUT, std::string("The DS3231 ") + what + " within " +
                                                std::to_string(kConversionLimit.count()) + " ms");
                kalo::detail::chipClockSleep(kConversionPoll);
            }
        };
        // A conversion of its own (BSY) is let finish first, as the data sheet asks.
        waitFor([&] { return (status() & kBusy) == 0; }, "stayed busy converting");
        control(static_cast<std::uint8_t>(control() | kConvert));
        waitFor([&] { return (control() & kConvert) == 0; }, "did not finish converting");
    });
}

// ---- The chip type -----------------------------------------------------------------------------

namespace {

constexpr FieldValue kRates[] = {{0, "1 Hz"}, {1, "1.024 kHz"}, {2, "4.096 kHz"}, {3, "8.192 kHz"}};

constexpr Field kControlFields[] = {
    {"eosc", 7, 1, true, {}, "EOSC: 1 stops the oscillator when on battery (active low enable)"},
    {"bbsqw", 6, 1, true, {}, "BBSQW: the square wave also on battery (INTCN 0)"},
    {"conv", 5, 1, true, {}, "CONV: 1 starts a temperature conversion; reads 1 until done"},
    {"rate", 3, 2, true, kRates, "RS2:RS1: the square wave's rate"},
    {"intcn", 2, 1, true, {}, "INTCN: 1 makes INT/SQW the alarms' interrupt, 0 a square wave"},
    {"a2ie", 1, 1, true, {}, "A2IE: alarm 2 drives INT"},
    {"a1ie", 0, 1, true, {}, "A1IE: alarm 1 drives INT"},
};

constexpr Field kStatusFields[] = {
    {"osf", 7, 1, true, {}, "OSF: the oscillator stopped since last cleared (write 0 to clear)"},
    {"en32khz", 3, 1, true, {}, "EN32kHz: the 32 kHz output enabled"},
    {"bsy", 2, 1, false, {}, "BSY: a temperature conversion under way"},
    {"a2f", 1, 1, true, {}, "A2F: alarm 2 matched (write 0 to clear)"},
    {"a1f", 0, 1, true, {}, "A1F: alarm 1 matched (write 0 to clear)"},
};

// An alarm register: its mask bit, then its BCD value (and in the day register DY/DT).
constexpr Field kA1m1[] = {{"a1m1", 7, 1, true, {}, "A1M1: seconds not compared"},
                           {"bcd", 0, 7, true, {}, "Seconds, BCD"}};
constexpr Field kA1m2[] = {{"a1m2", 7, 1, true, {}, "A1M2: minutes not compared"},
                           {"bcd", 0, 7, true, {}, "Minutes, BCD"}};
constexpr Field kA1m3[] = {{"a1m3", 7, 1, true, {}, "A1M3: hours not compared"},
                           {"bcd", 0, 7, true, {}, "Hours as the hours register holds them"}};
constexpr Field kA1m4[] = {{"a1m4", 7, 1, true, {}, "A1M4: the day not compared"},
                           {"a1_dy_dt", 6, 1, true, {}, "DY/DT: 1 a weekday, 0 a date"},
                           {"bcd", 0, 6, true, {}, "Date or weekday, BCD"}};
constexpr Field kA2m2[] = {{"a2m2", 7, 1, true, {}, "A2M2: minutes not compared"},
                           {"bcd", 0, 7, true, {}, "Minutes, BCD"}};
constexpr Field kA2m3[] = {{"a2m3", 7, 1, true, {}, "A2M3: hours not compared"},
                           {"bcd", 0, 7, true, {}, "Hours as the hours register holds them"}};
constexpr Field kA2m4[] = {{"a2m4", 7, 1, true, {}, "A2M4: the day not compared"},
                           {"a2_dy_dt", 6, 1, true, {}, "DY/DT: 1 a weekday, 0 a date"},
                           {"bcd", 0, 6, true, {}, "Date or weekday, BCD"}};

constexpr Register timeRegister(std::string_view name, std::uint8_t at,
                                std::string_view description) {
    return {name, at, 1, true, Encoding::Byte, {}, description};
}

constexpr Register alarmRegister(std::string_view name, std::uint8_t at,
                                 std::span<const Field> fields, std::string_view description) {
    return {name, at, 1, true, Encoding::Fields, fields, description};
}

constexpr Register kRegisters[] = {
    timeRegister("seconds", 0x00, "Seconds, BCD 00-59"),
    timeRegister("minutes", 0x01, "Minutes, BCD 00-59"),
    timeRegister("hours", 0x02,
                 "Hours: BCD 00-23, or with bit 6 set 12-hour mode, bit 5 PM, BCD 1-12"),
    timeRegister("day", 0x03, "Day of the week, 1-7 (the library writes Sunday as 1)"),
    timeRegister("date", 0x04, "Day of the month, BCD 01-31"),
    timeRegister("month", 0x05, "Month, BCD 01-12; bit 7 the century (years 2100-2199)"),
    timeRegister("year", 0x06, "Year in the century, BCD 00-99"),
    alarmRegister("alarm1_seconds", 0x07, kA1m1, "Alarm 1 seconds"),
    alarmRegister("alarm1_minutes", 0x08, kA1m2, "Alarm 1 minutes"),
    alarmRegister("alarm1_hours", 0x09, kA1m3, "Alarm 1 hours"),
    alarmRegister("alarm1_day", 0x0A, kA1m4, "Alarm 1 date or weekday"),
    alarmRegister("alarm2_minutes", 0x0B, kA2m2, "Alarm 2 minutes (it has no seconds)"),
    alarmRegister("alarm2_hours", 0x0C, kA2m3, "Alarm 2 hours"),
    alarmRegister("alarm2_day", 0x0D, kA2m4, "Alarm 2 date or weekday"),
    {"control", kControlRegister, 1, true, Encoding::Fields, kControlFields,
     "Control: oscillator, square wave, conversion, interrupts"},
    {"status", kStatusRegister, 1, true, Encoding::Fields, kStatusFields,
     "Status: oscillator stopped, 32 kHz output, busy, alarm flags"},
    {"aging",
     kAgingRegister,
     1,
     true,
     Encoding::SignedCode,
     {},
     "Aging offset, two's complement, about 0.1 ppm a step (taken at the next conversion)"},
    {"temperature",
     kTemperatureRegister,
     2,
     false,
     Encoding::Temperature,
     {},
     "Temperature, 10 bits in quarters of a degree (MSB whole degrees)"},
};

// The moment runs from 2000 to the end of 2199, the clock's years with the century bit.
constexpr double kFirstMoment = 946684800;  // 2000-01-01T00:00:00Z
constexpr double kLastMoment = 7258118399;  // 2199-12-31T23:59:59Z

// The temperature first: front ends chart the first thing a chip measures.
constexpr Measurement kMeasurements[] = {
    {"temperature", "Temperature", "temperature", kCelsius, -40, 85, 0.25, "temperature"},
    {"time", "Time", kTimestamp, kSeconds, kFirstMoment, kLastMoment, 1, "seconds"},
    {"oscillator_stopped", "Oscillator stopped (OSF)", "", kNoUnit, 0, 1, 1, "status"},
    {"alarm1", "Alarm 1 flag", "", kNoUnit, 0, 1, 1, "status"},
    {"alarm2", "Alarm 2 flag", "", kNoUnit, 0, 1, 1, "status"},
};

constexpr Command kCommands[] = {
    {"set_time", "Set to the host's time",
     "Set the clock to the host's time (UTC, in the hour mode the clock counts in) and clear OSF",
     "time set"},
    {"clear_osf", "Clear OSF", "Clear the oscillator-stopped flag", "OSF cleared"},
    {"clear_alarms", "Clear alarm flags", "Clear the flags A1F and A2F", "alarm flags cleared"},
    {"convert", "Convert temperature", "Start a temperature conversion and wait for it",
     "temperature converted"},
};

class Ds3231Device final : public ChipDevice {
  public:
    Ds3231Device(ChipBus& bus, std::uint8_t address)
        : ChipDevice(Ds3231::type()), chip_(bus, address) {}

    // Every register in one burst, so the values are of one moment.
    void read(Reading& into, const ReadOptions& options) override {
        if (options.conversion == Conversion::First) chip_.convertTemperature();
        const Ds3231Registers r = chip_.registersNow();
        for (const Register& reg : kRegisters)
            into.registers.push_back({std::string(reg.name), rawOf(r, reg)});
        auto wanted = [&](std::string_view name) {
            return options.values.empty() ||
                   std::ranges::find(options.values, name) != options.values.end();
        };
        auto put = [&](std::string_view name, double value, Unit unit) {
            if (wanted(name)) into.values.push_back({std::string(name), value, unit});
        };
        put("temperature", r.celsius(), kCelsius);
        put("time", static_cast<double>(unixSecondsOf(r.time())), kSeconds);
        put("oscillator_stopped", (r.status() & kOscillatorStopped) != 0 ? 1 : 0, kNoUnit);
        put("alarm1", (r.status() & kAlarm1Flag) != 0 ? 1 : 0, kNoUnit);
        put("alarm2", (r.status() & kAlarm2Flag) != 0 ? 1 : 0, kNoUnit);
        if ((r.status() & kOscillatorStopped) != 0)
            into.note = "the oscillator stopped since OSF was cleared: the time may be wrong";
    }

    std::uint32_t readRegister(const Register& reg) override {
        const Ds3231Registers r = chip_.registersNow();
        return rawOf(r, reg);
    }

    void writeRegister(const Register& reg, std::uint32_t raw) override {
        if (reg.command == kStatusRegister) {
            chip_.status(static_cast<std::uint8_t>(raw));
            return;
        }
        chip_.registerByte(reg.command, static_cast<std::uint8_t>(raw));
    }

    void run(const Command& command) override {
        if (command.name == "set_time") {
            const auto now =
                std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
            const bool twelveHour = (chip_.registerByte(kHoursRegister) & kTwelveHour) != 0;
            chip_.setUnixTime(now.time_since_epoch().count(), twelveHour);
            chip_.clearOscillatorStopped();
        } else if (command.name == "clear_osf") {
            chip_.clearOscillatorStopped();
        } else if (command.name == "clear_alarms") {
            chip_.clearAlarmFlags();
        } else {
            chip_.convertTemperature();
        }
    }

  private:
    static std::uint32_t rawOf(const Ds3231Registers& r, const Register& reg) {
        if (reg.size == 2)
            return static_cast<std::uint32_t>(r.bytes[reg.command] << 8 | r.bytes[reg.command + 1]);
        return r.bytes[reg.command];
    }

    Ds3231 chip_;
};

std::unique_ptr<ChipDevice> openDs3231(ChipBus& bus, std::uint8_t address) {
    return std::make_unique<Ds3231Device>(bus, address);
}

}  // namespace

std::span<const Register> Ds3231::registers() noexcept {
    return kRegisters;
}

const ChipType& Ds3231::type() noexcept {
    static const ChipType type{
        .name = "ds3231",
        .title = "DS3231 real-time clock with temperature-compensated oscillator",
        .firstAddress = kAddress,
        .lastAddress = kAddress,
        .defaultAddress = kAddress,
        .registers = kRegisters,
        .measurements = kMeasurements,
        .commands = kCommands,
        // A temperature conversion: 200 ms at most.
        .conversionTime = std::chrono::milliseconds(200),
        .open = openDs3231,
    };
    return type;
}

}  // namespace kalo::chips
