#pragma once
// The Maxim DS3231 real-time clock (0x68): BCD time and date (12 or 24 hours, a century bit),
// two alarms and their flags, control and status, the aging offset and the temperature of its
// compensated oscillator, behind a register pointer that advances with each byte.
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "kalo/Export.h"
#include "kalo/I2cBus.h"
#include "kalo/chips/ChipBus.h"
#include "kalo/chips/ChipDriver.h"
#include "kalo/chips/Registers.h"

namespace kalo::chips {

struct ChipType;

/// A BCD byte of two decimal digits (0..99) and back; the caller masks the bits that are no
/// digits (a mask bit, the century bit).
KALO_EXPORT std::uint8_t bcdFromNumber(int value) noexcept;
KALO_EXPORT int numberFromBcd(std::uint8_t bcd) noexcept;

/// The hours register: 24 h (0..23) or 12 h (bit 6; bit 5 PM; 1..12), and back to 0..23.
KALO_EXPORT std::uint8_t ds3231HoursRegister(int hour, bool twelveHour) noexcept;
KALO_EXPORT int ds3231Hour(std::uint8_t hoursRegister) noexcept;

/// A date and time as the clock holds it. The weekday (1..7) is software's to number: the
/// library writes Sunday as 1 (the Linux kernel's numbering).
struct KALO_EXPORT Ds3231DateTime {
    int year = 2000;  ///< 2000..2199: the century bit adds 100
    int month = 1;    ///< 1..12
    int day = 1;      ///< of the month, 1..31
    int weekday = 1;  ///< 1..7
    int hour = 0;     ///< 0..23, whichever mode the chip counts in
    int minute = 0;
    int second = 0;

    bool operator==(const Ds3231DateTime&) const = default;
};

/// The seven time registers (0x00..0x06) and back; pure. Encoding throws kalo::Error
/// CHIP_VALUE_OUT_OF_RANGE for a value the clock cannot hold (a year outside 2000..2199, the
/// 30th of February).
KALO_EXPORT std::array<std::uint8_t, 7> ds3231TimeRegisters(const Ds3231DateTime& time,
                                                            bool twelveHour);
KALO_EXPORT Ds3231DateTime ds3231DateTime(std::span<const std::uint8_t, 7> registers) noexcept;

/// Seconds since 1970-01-01 UTC of a date and time read as UTC, and back (the weekday from the
/// date, Sunday = 1). fromUnix throws CHIP_VALUE_OUT_OF_RANGE outside 2000..2199.
KALO_EXPORT std::int64_t unixSecondsOf(const Ds3231DateTime& time) noexcept;
KALO_EXPORT Ds3231DateTime ds3231DateTimeFromUnix(std::int64_t seconds);

/// °C of the temperature registers 0x11 (whole degrees, signed) and 0x12 (bits 7:6 quarters).
KALO_EXPORT double ds3231Celsius(std::uint8_t msb, std::uint8_t lsb) noexcept;

/// What an alarm matches, from every tick down to the date or weekday with the time.
enum class Ds3231AlarmMatch : std::uint8_t {
    EveryTick,  ///< alarm 1 every second, alarm 2 every minute (at second 00)
    Seconds,    ///< alarm 1 only: the seconds
    Minutes,    ///< the minutes (and alarm 1's seconds)
    Hours,      ///< the hours and minutes (and alarm 1's seconds)
    Date,       ///< the day of the month, hours, minutes (and seconds)
    Weekday,    ///< the day of the week, hours, minutes (and seconds)
};

struct KALO_EXPORT Ds3231Alarm {
    Ds3231AlarmMatch match = Ds3231AlarmMatch::EveryTick;
    int day = 1;  ///< the date (1..31) or the weekday (1..7), as `match` says
    int hour = 0;
    int minute = 0;
    int second = 0;  ///< alarm 1 only

    bool operator==(const Ds3231Alarm&) const = default;
};

/// Alarm 1's four registers (0x07..0x0A), alarm 2's three (0x0B..0x0D), and back; pure. Encoding
/// throws CHIP_VALUE_OUT_OF_RANGE for a field out of range, or Seconds for alarm 2; decoding a
/// mask combination the chip does not list reads as the nearest coarser match it lists.
KALO_EXPORT std::array<std::uint8_t, 4> ds3231Alarm1Registers(const Ds3231Alarm& alarm);
KALO_EXPORT std::array<std::uint8_t, 3> ds3231Alarm2Registers(const Ds3231Alarm& alarm);
KALO_EXPORT Ds3231Alarm ds3231Alarm1(std::span<const std::uint8_t, 4> registers) noexcept;
KALO_EXPORT Ds3231Alarm ds3231Alarm2(std::span<const std::uint8_t, 3> registers) noexcept;

/// Bits of the control (0x0E) and status (0x0F) registers.
namespace ds3231 {
inline constexpr std::uint8_t kNotEnableOscillator = 0x80;      ///< EOSC
inline constexpr std::uint8_t kBatteryBackedSquareWave = 0x40;  ///< BBSQW
inline constexpr std::uint8_t kConvert = 0x20;                  ///< CONV
inline constexpr std::uint8_t kInterruptControl = 0x04;         ///< INTCN
inline constexpr std::uint8_t kAlarm2InterruptEnable = 0x02;    ///< A2IE
inline constexpr std::uint8_t kAlarm1InterruptEnable = 0x01;    ///< A1IE
inline constexpr std::uint8_t kOscillatorStopped = 0x80;        ///< OSF
inline constexpr std::uint8_t kEnable32kHz = 0x08;              ///< EN32kHz
inline constexpr std::uint8_t kBusy = 0x04;                     ///< BSY
inline constexpr std::uint8_t kAlarm2Flag = 0x02;               ///< A2F
inline constexpr std::uint8_t kAlarm1Flag = 0x01;               ///< A1F
}  // namespace ds3231

/// Every register of the chip as one burst read gives it.
struct KALO_EXPORT Ds3231Registers {
    std::array<std::uint8_t, 0x13> bytes{};

    Ds3231DateTime time() const noexcept;
    bool twelveHour() const noexcept { return (bytes[0x02] & 0x40) != 0; }
    Ds3231Alarm alarm1() const noexcept;
    Ds3231Alarm alarm2() const noexcept;
    std::uint8_t control() const noexcept { return bytes[0x0E]; }
    std::uint8_t status() const noexcept { return bytes[0x0F]; }
    std::int8_t aging() const noexcept { return static_cast<std::int8_t>(bytes[0x10]); }
    double celsius() const noexcept { return ds3231Celsius(bytes[0x11], bytes[0x12]); }
};

class KALO_EXPORT Ds3231 : public ChipDriver {
  public:
    static constexpr std::uint8_t kAddress = 0x68;

    Ds3231(kalo::I2cBus& bus, std::uint8_t address = kAddress);
    Ds3231(ChipBus& bus, std::uint8_t address = kAddress);
    ~Ds3231();
    Ds3231(Ds3231&&) noexcept;
    Ds3231& operator=(Ds3231&&) noexcept;

    /// All 19 registers in one burst from 0x00.
    Ds3231Registers registersNow();
    /// The seven time registers in one burst, consistent as the chip latches them.
    Ds3231DateTime time();
    /// Unix seconds of the time read as UTC.
    std::int64_t unixTime();
    /// Writes the seven time registers in one burst, in the chip's 12- or 24-hour mode as
    /// `twelveHour` says. Leaves OSF as it is (clearOscillatorStopped()).
    void setTime(const Ds3231DateTime& time, bool twelveHour = false);
    void setUnixTime(std::int64_t seconds, bool twelveHour = false);

    Ds3231Alarm alarm1();
    Ds3231Alarm alarm2();
    void setAlarm1(const Ds3231Alarm& alarm);
    void setAlarm2(const Ds3231Alarm& alarm);

    /// One register by its address (0x00..0x12), as it is.
    std::uint8_t registerByte(std::uint8_t pointer);
    void registerByte(std::uint8_t pointer, std::uint8_t value);

    std::uint8_t control();
    void control(std::uint8_t value);
    std::uint8_t status();
    /// Writes the status register: OSF, A2F and A1F are cleared by writing 0 (a 1 leaves them),
    /// EN32kHz is taken as written; the other bits are read-only.
    void status(std::uint8_t value);
    /// Clears OSF, leaving every other bit of the status as read.
    void clearOscillatorStopped();
    /// Clears A1F and A2F (`alarm1`, `alarm2`), leaving the rest.
    void clearAlarmFlags(bool alarm1 = true, bool alarm2 = true);

    std::int8_t aging();
    void aging(std::int8_t offset);

    /// °C, as the chip last converted (every 64 s, or when asked).
    double temperature();
    /// Starts a temperature conversion (CONV), once the chip is not busy with one (BSY), and
    /// waits until CONV reads 0 again, for at most a second.
    void convertTemperature();

    static std::span<const Register> registers() noexcept;
    /// The chip type: its registers, what it measures and takes (Catalog.h, Chip.h).
    static const ChipType& type() noexcept;

  private:
    template <std::size_t N>
    std::array<std::uint8_t, N> readFrom(std::uint8_t pointer);
    void writeAt(std::uint8_t pointer, std::span<const std::uint8_t> bytes);
};

}  // namespace kalo::chips
