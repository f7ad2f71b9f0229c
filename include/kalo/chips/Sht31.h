#pragma once
// The Sensirion SHT3x humidity and temperature sensor (SHT30, SHT31, SHT35; 0x44 or 0x45). It has
// no registers: each operation is a 16-bit command (sent most significant byte first), some
// followed by a read of 16-bit words, each word followed by its CRC-8; a command's argument (an
// alert limit) carries its CRC-8 too.
//
// Waiting for a measurement: the bridge cannot see a clock held low, so the driver never relies
// on clock stretching. It sends the command, waits the data sheet's longest measurement time
// and reads; a read header the chip does not acknowledge (still measuring) is sent again a
// millisecond later, for a while. The clock-stretching commands are waited for the same way
// (the chip then acknowledges the header and gives its result at once).
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "kalo/Export.h"
#include "kalo/I2cBus.h"
#include "kalo/chips/ChipBus.h"
#include "kalo/chips/ChipDriver.h"
#include "kalo/chips/Registers.h"

namespace kalo::chips {

struct ChipType;

/// How closely a measurement repeats: longer and less noisy at High.
enum class Repeatability : std::uint8_t { High, Medium, Low };

/// Periodic measurements per second.
enum class MeasurementRate : std::uint8_t { Half, One, Two, Four, Ten };

/// Whether a single-shot command asks the chip to hold the clock until its result is ready.
enum class ClockStretching : bool { Off = false, On = true };

/// One measurement: the chip's two codes and what they mean.
struct KALO_EXPORT Sht31Sample {
    std::uint16_t temperatureCode = 0;
    std::uint16_t humidityCode = 0;
    double temperature = 0;  ///< °C
    double humidity = 0;     ///< %RH

    static Sht31Sample fromCodes(std::uint16_t temperature, std::uint16_t humidity) noexcept;
};

/// The status word (command 0xF32D), bit by bit.
struct KALO_EXPORT Sht31Status {
    bool alertPending = false;         ///< bit 15: at least one alert since the last clear
    bool heaterOn = false;             ///< bit 13
    bool humidityAlert = false;        ///< bit 11: RH tracking alert
    bool temperatureAlert = false;     ///< bit 10: T tracking alert
    bool resetDetected = false;        ///< bit 4: a reset since the last clear
    bool commandFailed = false;        ///< bit 1: the last command was not processed
    bool writeChecksumFailed = false;  ///< bit 0: the last write's CRC was wrong (data ignored)

    static Sht31Status fromWord(std::uint16_t word) noexcept;
    bool operator==(const Sht31Status&) const = default;
};

/// The four alert limits: where an alert is raised and where it is cleared, high and low.
enum class Sht31Alert : std::uint8_t { HighSet, HighClear, LowClear, LowSet };

/// An alert limit as the chip holds it: 9 bits of the temperature code, 7 of the humidity code.
struct KALO_EXPORT Sht31Limit {
    double temperature = 0;  ///< °C
    double humidity = 0;     ///< %RH
};

class KALO_EXPORT Sht31 : public ChipDriver {
  public:
    static constexpr std::uint8_t kFirstAddress = 0x44, kLastAddress = 0x45;

    Sht31(kalo::I2cBus& bus, std::uint8_t address);
    Sht31(ChipBus& bus, std::uint8_t address);
    ~Sht31();
    Sht31(Sht31&&) noexcept;
    Sht31& operator=(Sht31&&) noexcept;

    /// One measurement (single shot), waited for as the header comment says. Throws kalo::Error
    /// TRANSFER_PEC_MISMATCH for a word whose CRC is wrong, CHIP_NO_RESULT when the chip
    /// acknowledges no read in well over the measurement's time, the bus's failures (a chip
    /// measuring periodically refuses the command: TRANSFER_DATA_NACK).
    Sht31Sample measure(Repeatability repeatability = Repeatability::High,
                        ClockStretching stretching = ClockStretching::Off);

    /// Starts measuring periodically (the chip then takes only fetch, break, the status and the
    /// heater and alert-limit commands).
    void startPeriodic(MeasurementRate rate, Repeatability repeatability = Repeatability::High);
    /// Periodic measurement with accelerated response time (4 per second).
    void startAcceleratedPeriodic();
    /// The newest periodic sample, or none when the chip has none it has not given yet (it does
    /// not acknowledge the read).
    std::optional<Sht31Sample> fetch();
    /// Break: stops periodic measurement; the chip is idle again.
    void stopPeriodic();

    std::uint16_t statusWord();
    Sht31Status status();
    /// Clears the alert and reset bits of the status.
    void clearStatus();
    /// Soft reset (not taken while measuring periodically), waited out.
    void softReset();
    void heater(bool on);
    /// The 32-bit serial number (command 0x3780).
    std::uint32_t serialNumber();

    Sht31Limit alertLimit(Sht31Alert which);
    /// Writes an alert limit with its CRC; throws kalo::Error CHIP_VALUE_OUT_OF_RANGE before the
    /// bus for a value outside the codes' range (-45..130 °C, 0..100 %RH).
    void alertLimit(Sht31Alert which, const Sht31Limit& limit);
    std::uint16_t alertLimitWord(Sht31Alert which);
    void alertLimitWord(Sht31Alert which, std::uint16_t word);

    // Pure functions of the data sheet.

    /// CRC-8, polynomial 0x31, initial value 0xFF, no reflection, no final XOR (0xBEEF → 0x92).
    static std::uint8_t crc8(std::span<const std::uint8_t> bytes) noexcept;
    /// °C of a temperature code: -45 + 175 × code / 65535.
    static double celsiusFromCode(std::uint16_t code) noexcept;
    /// %RH of a humidity code: 100 × code / 65535.
    static double humidityFromCode(std::uint16_t code) noexcept;
    /// The codes of a temperature and a humidity, rounded; CHIP_VALUE_OUT_OF_RANGE outside
    /// -45..130 °C and 0..100 %RH.
    static std::uint16_t codeFromCelsius(double celsius);
    static std::uint16_t codeFromHumidity(double percent);
    /// An alert limit's word: bits 15..9 the top 7 bits of the humidity code, bits 8..0 the top
    /// 9 of the temperature code (60 °C, 80 %RH → 0xCD33).
    static std::uint16_t limitWord(const Sht31Limit& limit);
    static Sht31Limit limitOfWord(std::uint16_t word) noexcept;

    /// The 16-bit command of a single shot, of periodic measurement.
    static std::uint16_t singleShotCommand(Repeatability repeatability,
                                           ClockStretching stretching) noexcept;
    static std::uint16_t periodicCommand(MeasurementRate rate,
                                         Repeatability repeatability) noexcept;
    /// The data sheet's longest single-shot measurement: 15, 6 or 4 ms.
    static std::chrono::microseconds measurementTime(Repeatability repeatability) noexcept;

    static std::span<const Register> registers() noexcept;
    /// The chip type: its measurements, commands, identifying read (Catalog.h, Chip.h).
    static const ChipType& type() noexcept;

  private:
    void send(std::uint16_t command);
    /// Reads `N` words after a command, each checked against its CRC.
    template <std::size_t N>
    std::array<std::uint16_t, N> readWords(const char* what);
};

}  // namespace kalo::chips
