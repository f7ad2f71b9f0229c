#include "kalo_sim/Ds3231Model.h"

#include <chrono>
#include <cmath>

namespace kalo::sim {

namespace {

constexpr std::uint8_t kSeconds = 0x00, kMinutes = 0x01, kHours = 0x02, kDay = 0x03, kDate = 0x04,
                       kMonth = 0x05, kYear = 0x06;
constexpr std::uint8_t kAlarm1 = 0x07, kAlarm2 = 0x0B, kControl = 0x0E, kStatus = 0x0F,
                       kAging = 0x10, kTemperatureMsb = 0x11, kTemperatureLsb = 0x12;

constexpr std::uint8_t kTwelveHourBit = 0x40, kPmBit = 0x20, kCenturyBit = 0x80;
constexpr std::uint8_t kMaskBit = 0x80, kDayOfWeekBit = 0x40;
constexpr std::uint8_t kConvBit = 0x20;
constexpr std::uint8_t kOsf = 0x80, kEn32kHz = 0x08, kBsy = 0x04, kA2f = 0x02, kA1f = 0x01;

int fromBcd(std::uint8_t b) {
    return (b >> 4) * 10 + (b & 0x0F);
}

std::uint8_t toBcd(int v) {
    return static_cast<std::uint8_t>((v / 10) << 4 | v % 10);
}

// Hours 0..23 of an hours register in either mode.
int hourOf(std::uint8_t b) {
    if ((b & kTwelveHourBit) == 0) return fromBcd(b & 0x3F);
    return fromBcd(b & 0x1F) % 12 + ((b & kPmBit) != 0 ? 12 : 0);
}

std::uint8_t hoursRegister(int hour, bool twelveHour) {
    if (!twelveHour) return toBcd(hour);
    const int onDial = hour % 12 == 0 ? 12 : hour % 12;
    return static_cast<std::uint8_t>(kTwelveHourBit | (hour >= 12 ? kPmBit : 0) | toBcd(onDial));
}

// The chip's month lengths: February has 29 days when the year in the century divides by 4.
int daysIn(int month, int yearInCentury) {
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && yearInCentury % 4 == 0) return 29;
    return month >= 1 && month <= 12 ? kDays[month - 1] : 31;
}

// Whether the day register of an alarm matches today: a weekday or a date, as DY/DT says.
bool dayMatches(std::uint8_t alarmDay, int weekday, int date) {
    if ((alarmDay & kDayOfWeekBit) != 0) return (alarmDay & 0x0F) == weekday;
    return fromBcd(alarmDay & 0x3F) == date;
}

}  // namespace

Ds3231Model::Ds3231Model() {
    onPowerCycle();
}

SimClock::Clock::duration Ds3231Model::oneSecond() const {
    const auto second = clock().scaled(SimClock::ChipDuration(1000.0));
    return second.count() > 0 ? second : SimClock::Clock::duration(1);
}

std::vector<Sensed> Ds3231Model::sensed() const {
    return {{"time", kUnixSeconds, kFirstMoment, kLastMoment, unixTime(), false},
            {"temperature", "degC", -40, 85, temperature(), false}};
}

void Ds3231Model::onSense(std::string_view quantity, double value) {
    // Through the setters, which take the bus lock.
    if (quantity == "time")
        setUnixTime(value);
    else
        setTemperature(value);
}

double Ds3231Model::unixTime() const {
    auto guard = lock();
    const_cast<Ds3231Model*>(this)->advance();
    using namespace std::chrono;
    const Calendar& c = calendar_;
    const year_month_day ymd{year((c.century ? 2100 : 2000) + c.year),
                             month(static_cast<unsigned>(c.month)),
                             day(static_cast<unsigned>(c.date))};
    const double whole = static_cast<double>(sys_days(ymd).time_since_epoch() / seconds(1)) +
                         c.hour * 3600.0 + c.minute * 60.0 + c.second;
    const double fraction = duration<double>(now() - secondStarted_) / oneSecond();
    return whole + std::min(fraction, 0.999);
}

void Ds3231Model::setUnixTime(double value) {
    auto guard = lock();
    advance();
    using namespace std::chrono;
    const double whole = std::floor(value);
    const sys_seconds at{seconds(static_cast<long long>(whole))};
    const auto date = floor<days>(at);
    const year_month_day ymd(date);
    const hh_mm_ss time(at - date);
    const int fullYear = static_cast<int>(ymd.year());
    calendar_.century = fullYear >= 2100;
    calendar_.year = fullYear % 100;
    calendar_.month = static_cast<int>(unsigned(ymd.month()));
    calendar_.date = static_cast<int>(unsigned(ymd.day()));
    calendar_.hour = static_cast<int>(time.hours().count());
    calendar_.minute = static_cast<int>(time.minutes().count());
    calendar_.second = static_cast<int>(time.seconds().count());
    secondStarted_ =
        now() - duration_cast<SimClock::Clock::duration>((value - whole) * oneSecond());
}

void Ds3231Model::setTemperature(double degreesCelsius) {
    auto guard = lock();
    advance();
    sensedCelsius_ = degreesCelsius;
}

double Ds3231Model::temperature() const {
    auto guard = lock();
    return sensedCelsius_;
}

std::uint8_t Ds3231Model::registerAt(std::uint8_t address) const {
    auto guard = lock();
    const_cast<Ds3231Model*>(this)->advance();
    return registerNow(static_cast<std::uint8_t>(address % kRegisterCount));
}

std::uint8_t Ds3231Model::pointer() const {
    auto guard = lock();
    return pointer_;
}

// ---- Time ---------------------------------------------------------------------------------------

void Ds3231Model::advance() {
    const auto t = now();
    const auto second = oneSecond();
    // Conversions first, each with the temperature sensed then: the sensed value only changes
    // through setTemperature(), which advances before it does.
    if (t >= nextConversion_) {
        const auto period =
            duration_cast<SimClock::Clock::duration>(kConversionPeriodSeconds * second);
        const auto missed = (t - nextConversion_) / period;
        nextConversion_ += period * missed;
        convertNow();
        conversionEnds_ =
            nextConversion_ + clock().scaled(SimClock::ChipDuration(kConversionMilliseconds));
        asked_ = false;
        nextConversion_ += period;
    }
    while (t - secondStarted_ >= second) {
        secondStarted_ += second;
        tick();
    }
    if (t >= conversionEnds_) asked_ = false;
}

void Ds3231Model::tick() {
    Calendar& c = calendar_;
    if (++c.second == 60) {
        c.second = 0;
        if (++c.minute == 60) {
            c.minute = 0;
            if (++c.hour == 24) {
                c.hour = 0;
                c.weekday = c.weekday % 7 + 1;
                if (++c.date > daysIn(c.month, c.year)) {
                    c.date = 1;
                    if (++c.month > 12) {
                        c.month = 1;
                        if (++c.year == 100) {
                            c.year = 0;
                            c.century = !c.century;
                        }
                    }
                }
            }
        }
    }
    if (alarm1Matches()) status_ |= kA1f;
    if (alarm2Matches()) status_ |= kA2f;
}

bool Ds3231Model::alarm1Matches() const {
    const Calendar& c = calendar_;
    const auto& a = alarms_;  // 0x07..0x0A
    return ((a[0] & kMaskBit) != 0 || fromBcd(a[0] & 0x7F) == c.second) &&
           ((a[1] & kMaskBit) != 0 || fromBcd(a[1] & 0x7F) == c.minute) &&
           ((a[2] & kMaskBit) != 0 || hourOf(a[2] & 0x7F) == c.hour) &&
           ((a[3] & kMaskBit) != 0 || dayMatches(a[3], c.weekday, c.date));
}

bool Ds3231Model::alarm2Matches() const {
    const Calendar& c = calendar_;
    const std::uint8_t* a = alarms_.data() + (kAlarm2 - kAlarm1);  // 0x0B..0x0D
    return c.second == 0 && ((a[0] & kMaskBit) != 0 || fromBcd(a[0] & 0x7F) == c.minute) &&
           ((a[1] & kMaskBit) != 0 || hourOf(a[1] & 0x7F) == c.hour) &&
           ((a[2] & kMaskBit) != 0 || dayMatches(a[2], c.weekday, c.date));
}

void Ds3231Model::convertNow() {
    // Quarters of a degree, two's complement over the MSB and LSB bits 7:6.
    const double limited = std::fmin(std::fmax(sensedCelsius_, -128.0), 127.75);
    const auto quarters = static_cast<int>(std::lround(limited * 4));
    const auto word = static_cast<std::uint16_t>(static_cast<std::int16_t>(quarters * 64));
    temperatureMsb_ = static_cast<std::uint8_t>(word >> 8);
    temperatureLsb_ = static_cast<std::uint8_t>(word);
}

// ---- Registers ----------------------------------------------------------------------------------

std::array<std::uint8_t, 7> Ds3231Model::timeRegisters() const {
    const Calendar& c = calendar_;
    return {toBcd(c.second),
            toBcd(c.minute),
            hoursRegister(c.hour, c.twelveHour),
            static_cast<std::uint8_t>(c.weekday),
            toBcd(c.date),
            static_cast<std::uint8_t>(toBcd(c.month) | (c.century ? kCenturyBit : 0)),
            toBcd(c.year)};
}

std::uint8_t Ds3231Model::registerNow(std::uint8_t address) const {
    const bool converting = now() < conversionEnds_;
    if (address <= kYear) return timeRegisters()[address];
    if (address < kControl) return alarms_[address - kAlarm1];
    switch (address) {
        case kControl:
            return static_cast<std::uint8_t>((control_ & ~kConvBit) |
                                             (converting && asked_ ? kConvBit : 0));
        case kStatus:
            return static_cast<std::uint8_t>((status_ & (kOsf | kEn32kHz | kA2f | kA1f)) |
                                             (converting ? kBsy : 0));
        case kAging:
            return aging_;
        case kTemperatureMsb:
            return temperatureMsb_;
        default:
            return temperatureLsb_;
    }
}

void Ds3231Model::store(std::uint8_t address, std::uint8_t value) {
    Calendar& c = calendar_;
    switch (address) {
        case kSeconds:
            c.second = fromBcd(value & 0x7F);
            secondStarted_ = now();  // the countdown restarts
            return;
        case kMinutes:
            c.minute = fromBcd(value & 0x7F);
            return;
        case kHours:
            c.twelveHour = (value & kTwelveHourBit) != 0;
            c.hour = hourOf(value);
            return;
        case kDay:
            c.weekday = value & 0x07;
            return;
        case kDate:
            c.date = fromBcd(value & 0x3F);
            return;
        case kMonth:
            c.month = fromBcd(value & 0x1F);
            c.century = (value & kCenturyBit) != 0;
            return;
        case kYear:
            c.year = fromBcd(value);
            return;
        case kControl:
            control_ = static_cast<std::uint8_t>(value & ~kConvBit);
            if ((value & kConvBit) != 0) {
                convertNow();
                conversionEnds_ = clock().after(SimClock::ChipDuration(kConversionMilliseconds));
                asked_ = true;
            }
            return;
        case kStatus:
            // OSF, A2F, A1F: a 0 clears, a 1 leaves; EN32kHz as written; the rest the chip's.
            status_ = static_cast<std::uint8_t>(
                (status_ & (kOsf | kA2f | kA1f) & (value | ~(kOsf | kA2f | kA1f))) |
                (value & kEn32kHz));
            return;
        case kAging:
            aging_ = value;
            return;
        case kTemperatureMsb:
        case kTemperatureLsb:
            return;  // read-only
        default:
            alarms_[address - kAlarm1] = value;
    }
}

bool Ds3231Model::onAddress(bool read) {
    advance();
    reading_ = read;
    pointerWritten_ = false;
    latched_ = timeRegisters();
    return true;
}

bool Ds3231Model::onWrite(std::uint8_t byte) {
    advance();
    if (!pointerWritten_) {
        if (byte >= kRegisterCount) return false;  // no register there
        pointer_ = byte;
        pointerWritten_ = true;
        return true;
    }
    store(pointer_, byte);
    pointer_ = static_cast<std::uint8_t>((pointer_ + 1) % kRegisterCount);
    return true;
}

std::uint8_t Ds3231Model::onRead() {
    advance();
    const std::uint8_t value = pointer_ <= kYear ? latched_[pointer_] : registerNow(pointer_);
    pointer_ = static_cast<std::uint8_t>((pointer_ + 1) % kRegisterCount);
    return value;
}

void Ds3231Model::onEnd(bool) {
    pointerWritten_ = false;
}

void Ds3231Model::onPowerCycle() {
    calendar_ = Calendar{};
    secondStarted_ = now();
    alarms_.fill(0);
    control_ = 0x1C;
    status_ = kOsf | kEn32kHz;
    aging_ = 0;
    asked_ = false;
    pointer_ = 0;
    reading_ = false;
    pointerWritten_ = false;
    // A conversion at power-up, then every 64 s.
    nextConversion_ = now();
    conversionEnds_ = {};
    advance();
}

}  // namespace kalo::sim
