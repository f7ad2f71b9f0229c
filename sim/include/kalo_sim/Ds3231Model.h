#pragma once

#include <array>
#include <cstdint>

#include "kalo_sim/ChipModel.h"

namespace kalo::sim {

/// Maxim DS3231 real-time clock with a temperature-compensated oscillator, at 0x68.
///
/// Registers 0x00..0x12 behind a pointer (the first byte written), kept between transactions and
/// advancing with each byte read or written, from 0x12 round to 0x00: BCD seconds, minutes, hours
/// (bit 6 12-hour mode, bit 5 PM; or 00-23), day of the week 1-7, date, month (bit 7 the
/// century), year; alarm 1 (seconds, minutes, hours, day/date, each with its mask bit in bit 7,
/// DY/DT in bit 6 of the day), alarm 2 (minutes, hours, day/date); control (reset 0x1C), status
/// (reset 0x88: OSF and EN32kHz), aging offset, temperature MSB/LSB (read-only; quarters of a
/// degree in LSB bits 7:6).
///
/// The clock ticks in chip time (SimClock): every second carries on into minutes, hours, days
/// (the day of the week counts 1..7 round), months, years with leap years (a year in the century
/// divisible by 4, as the chip counts 2000-2099) and from 99 to 00 toggling the century bit. On
/// each tick the alarms are compared as their mask bits say and set A1F/A2F (alarm 2 at second
/// 00); a flag stays set until written 0. The temperature registers follow the sensed temperature
/// at a conversion: at power-up, every 64 s, and when CONV is written 1 (BSY, and CONV for one
/// asked for, read 1 for the 125 ms it takes). A read transaction sees the time registers as they
/// were at its START; writing the seconds restarts the second's countdown.
///
/// Sensed: `time`, Unix seconds (UTC) as a double (unit kUnixSeconds), 2000-01-01T00:00:00Z to
/// 2199-12-31T23:59:59Z (default: the power-up time, 2000-01-01T00:00:00Z, ticking from power-up;
/// the command line gives it as ISO 8601 text and converts); `temperature` degC, -40 to 85 (default
/// 25).
///
/// Model choices (where the data sheet facts are unchecked or left to software):
/// - powerCycle() is a power-up without a battery: the time, alarms, control, status and aging
///   return to their reset values (01/01/00, day 1, 00:00:00), OSF is set, the pointer is 0x00;
/// - the chip is always on VCC, so EOSC never stops the oscillator;
/// - sensing a time leaves the day of the week as it is (its numbering is software's), and keeps
///   the hour mode; its fraction of a second is where the second's countdown stands;
/// - writing 1 to OSF, A1F or A2F leaves them as they are; writes to 0x11/0x12 are acknowledged
///   and ignored; a mask combination the data sheet does not list compares the fields unmasked;
/// - a pointer past 0x12 is not acknowledged;
/// - CONV written 1 during a conversion starts another one from then.
class Ds3231Model : public ChipModel {
  public:
    static constexpr std::uint8_t kRegisterCount = 0x13;
    static constexpr double kConversionMilliseconds = 125.0;
    static constexpr double kConversionPeriodSeconds = 64.0;
    static constexpr double kFirstMoment = 946684800.0;  // 2000-01-01T00:00:00Z
    static constexpr double kLastMoment = 7258118399.0;  // 2199-12-31T23:59:59Z

    Ds3231Model();

    std::string_view typeName() const override { return "ds3231"; }
    AddressRange addressRange() const override { return {0x68, 0x68}; }
    std::vector<Sensed> sensed() const override;

    /// The clock's time now as Unix seconds (UTC), with the fraction of the running second.
    double unixTime() const;
    /// Sets the clock (the date and time registers, not the day of the week).
    void setUnixTime(double seconds);
    void setTemperature(double degreesCelsius);
    double temperature() const;

    /// Register 0x00..0x12 as a read would give it now.
    std::uint8_t registerAt(std::uint8_t address) const;
    std::uint8_t pointer() const;

  protected:
    void onSense(std::string_view quantity, double value) override;
    bool onAddress(bool read) override;
    bool onWrite(std::uint8_t byte) override;
    std::uint8_t onRead() override;
    void onEnd(bool stop) override;
    void onPowerCycle() override;

  private:
    // The calendar as the chip counts it.
    struct Calendar {
        int second = 0, minute = 0, hour = 0;            // hour 0..23 whatever the mode
        int weekday = 1, date = 1, month = 1, year = 0;  // year in the century, 0..99
        bool century = false;
        bool twelveHour = false;
    };

    void advance();
    void tick();
    bool alarm1Matches() const;
    bool alarm2Matches() const;
    void convertNow();
    void store(std::uint8_t address, std::uint8_t value);
    std::uint8_t registerNow(std::uint8_t address) const;
    std::array<std::uint8_t, 7> timeRegisters() const;
    SimClock::Clock::duration oneSecond() const;

    Calendar calendar_;
    SimClock::Clock::time_point secondStarted_{};  // when the running second began
    std::array<std::uint8_t, 7> alarms_{};         // 0x07..0x0D
    std::uint8_t control_ = 0x1C;
    std::uint8_t status_ = 0x88;
    std::uint8_t aging_ = 0;
    std::uint8_t temperatureMsb_ = 0, temperatureLsb_ = 0;
    double sensedCelsius_ = 25.0;
    SimClock::Clock::time_point nextConversion_{};
    SimClock::Clock::time_point conversionEnds_{};
    bool asked_ = false;  // the conversion running was asked for (CONV)
    std::uint8_t pointer_ = 0;
    // Transaction.
    std::array<std::uint8_t, 7> latched_{};  // the time registers at the START
    bool reading_ = false;
    bool pointerWritten_ = false;
};

}  // namespace kalo::sim
