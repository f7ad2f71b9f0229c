#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kalo_sim/ChipModel.h"

namespace kalo::sim {

/// Sensirion SHT3x humidity and temperature sensor, 0x44..0x45. Senses `temperature` (degC,
/// -40..125, default 25) and `humidity` (%RH, 0..100, default 50).
///
/// No registers: each operation is a 16-bit command, most significant byte first; every word the
/// chip sends is followed by its CRC-8 (polynomial 0x31, initial 0xFF), and so must be the word
/// written after an alert-limit command. Commands: single shot 0x2400/0x240B/0x2416 (high,
/// medium, low repeatability; no clock stretching) and 0x2C06/0x2C0D/0x2C10 (stretching);
/// periodic 0x20xx..0x27xx (0.5, 1, 2, 4, 10 per second) and 0x2B32 (ART, 4 per second); fetch
/// 0xE000; break 0x3093; soft reset 0x30A2; heater on/off 0x306D/0x3066; status 0xF32D; clear
/// status 0x3041; serial number 0x3780; alert limits read 0xE11F/0xE114/0xE109/0xE102 and write
/// 0x611D/0x6116/0x610B/0x6100 (high set, high clear, low clear, low set).
///
/// Model choices where the data sheet leaves it open:
/// - a single shot takes the data sheet's longest time (15, 6, 4 ms); meanwhile every address
///   header is not acknowledged (no stretching) — except after a clock-stretching command, whose
///   read header is acknowledged and given the result at once, as if the clock had been held;
/// - a result, a status word or any reply is read once: a read with no reply waiting is not
///   acknowledged (so is a fetch with no new periodic sample); reading on past a reply gives 0xFF;
/// - an unknown command, or one not taken in the present mode, has its second byte not
///   acknowledged and sets status bit 1; periodic mode takes only fetch, break, the status, clear
///   status, the heater and the alert limits; a command taken clears bit 1;
/// - an alert-limit word with a wrong CRC has its CRC byte not acknowledged, sets status bit 0
///   and is ignored; a right one clears bit 0; bytes past a command (and its argument) are not
///   acknowledged;
/// - the soft reset takes 1.5 ms (headers not acknowledged), then the chip is as at power-up:
///   status 0x8010, heater off, idle, alert limits at 60 degC/80 %RH (set) and 58/79 (clear)
///   high, -10/20 (set) and -9/22 (clear) low; clear status clears bits 15, 11, 10 and 4;
/// - the heater sets status bit 13 and does not warm what is sensed (that is the world's part);
/// - an alert is raised when a measurement is at or beyond a set limit and released when it is
///   back inside the clear limits; bit 15 follows any raised alert.
class Sht31Model : public ChipModel {
  public:
    Sht31Model();

    std::string_view typeName() const override { return "sht31"; }
    AddressRange addressRange() const override { return {0x44, 0x45}; }

    void setTemperature(double degreesCelsius);
    void setHumidity(double percent);
    double temperature() const;
    double humidity() const;
    std::vector<Sensed> sensed() const override;

    std::uint16_t status() const;
    bool heaterOn() const;
    bool measuringPeriodically() const;
    std::uint16_t alertLimit(
        int index) const;  ///< 0 high set, 1 high clear, 2 low clear, 3 low set
    std::uint32_t serialNumber() const { return kSerialNumber; }

    /// CRC-8 of the data sheet over `bytes` (0xBE 0xEF → 0x92).
    static std::uint8_t crc(const std::uint8_t* bytes, std::size_t count);
    /// The codes the chip gives for a temperature and a humidity.
    static std::uint16_t temperatureCode(double degreesCelsius);
    static std::uint16_t humidityCode(double percent);

    static constexpr std::uint32_t kSerialNumber = 0x1C9A55E3;

  protected:
    void onSense(std::string_view quantity, double value) override;
    bool onAddress(bool read) override;
    bool onWrite(std::uint8_t byte) override;
    std::uint8_t onRead() override;
    void onEnd(bool stop) override;
    void onPowerCycle() override;

  private:
    enum class Mode { Idle, SingleShot, Periodic };
    void advance();
    bool takeCommand(std::uint16_t command);
    void measureNow();
    void reply(std::vector<std::uint16_t> words);
    void track(std::uint16_t t, std::uint16_t rh);

    double sensedTemperature_ = 25.0;
    double sensedHumidity_ = 50.0;
    std::uint16_t status_ = 0;
    Mode mode_ = Mode::Idle;
    bool stretching_ = false;
    SimClock::Clock::time_point busyUntil_{};          // a single shot or a soft reset
    SimClock::Clock::time_point nextSample_{};         // periodic mode
    SimClock::Clock::duration period_{};               // periodic mode
    SimClock::Clock::time_point measurementEnd_{};     // single shot
    std::optional<std::vector<std::uint8_t>> sample_;  // a result not given yet
    std::vector<std::uint8_t> reply_;                  // what the next read gives
    bool fetchPending_ = false;
    std::uint16_t limits_[4] = {};
    bool temperatureAlert_ = false, humidityAlert_ = false;
    // Transaction.
    std::vector<std::uint8_t> received_;
    bool refused_ = false;
    std::size_t readIndex_ = 0;
};

}  // namespace kalo::sim
