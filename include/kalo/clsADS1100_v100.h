#pragma once

#include <cstdint>
#include <memory>

#include "kalo/Export.h"
#include "kalo/clsVantor_v100.h"
#include "kalo/modGlobalConstants.h"

namespace kalo {

namespace detail {
struct ADS1100Internals;
}

/// One ADS1100 16-bit analog-to-digital converter at 7-bit address 0x48..0x4F (default 0x48).
///
/// The chip has no register pointer: a read returns the result's MSB and LSB and then the
/// configuration byte (START, read address, two bytes with master ACK, one with master NACK,
/// STOP); a write sends the configuration byte straight after the write address.
///
/// Nothing is cached: every query reads the chip, and every field change (gain, rate, mode,
/// start) is a read-modify-write through Register_Configuration, so every write clears the
/// reserved bits 6 and 5 and writes bit 7 back as read (1 starts a conversion in single mode).
///
/// A byte the chip does not acknowledge resets the bus (BusReset) and raises
/// SLAVE_DID_NOT_ACKNOWLEDGE; the bus master's errors pass through unchanged. Every error's
/// source is "clsADS1100_v100: " and the operation called.
///
/// Destroying an instance closes the shared port for every object on this thread.
class KALO_EXPORT clsADS1100_v100 {
  public:
    clsADS1100_v100();
    ~clsADS1100_v100();
    clsADS1100_v100(const clsADS1100_v100&) = delete;
    clsADS1100_v100& operator=(const clsADS1100_v100&) = delete;

    /// The chip's 7-bit address. No bus traffic.
    std::uint8_t DeviceAddress() const;
    /// Selects the chip for the next transaction; ILLEGAL_DEVICE_ADDRESS outside 0x48..0x4F,
    /// keeping the previous address. No bus traffic.
    void DeviceAddress(std::uint8_t value);

    /// Reads the configuration byte from the chip.
    std::uint8_t Register_Configuration();
    /// Writes the configuration byte with bits 6 and 5 cleared (0xFF goes out as 0x9F).
    void Register_Configuration(std::uint8_t value);

    /// Reads the conversion result, MSB x 256 + LSB: 0..65535, not sign-extended. The chip's
    /// code is two's complement; a negative input reads 32768 and above.
    std::int32_t ADC_OutputResult();

    void SetGainTo_1();
    void SetGainTo_2();
    void SetGainTo_4();
    void SetGainTo_8();

    void SetSampleRateTo_8_SPS();
    void SetSampleRateTo_16_SPS();
    void SetSampleRateTo_32_SPS();
    void SetSampleRateTo_128_SPS();

    /// Single conversions (SC = 1).
    void ConfigurationBit_SC_Set();
    /// Sets ST/BSY, which starts a conversion in single mode.
    void ConfigurationBit_ST_BSY_Set();
    /// Continuous conversion (SC = 0).
    void ConfigurationBit_SC_Clear();
    /// Starts a conversion: ConfigurationBit_ST_BSY_Set.
    void Conversion_Start();

    /// True when ST/BSY (bit 7) reads 1 now.
    bool ConversionIsInProgress();
    /// True when SC (bit 4) reads 0 now.
    bool ModeIsContinuousConversion();

  private:
    friend struct detail::ADS1100Internals;

    ADS1100_REGISTERS ReadAllRegisters();
    /// ILLEGAL_GAIN for a value outside 0..3, before any bus traffic.
    void SetGain(ADS1100_GAIN gain);
    /// ILLEGAL_SAMPLE_RATE for a value outside 0..3, before any bus traffic.
    void SetSamplingRate(ADS1100_SAMPLING_RATE rate);

    std::uint8_t bytDeviceAddress = 0x48;
    std::uint8_t bytReadAddress = 0x91;
    std::uint8_t bytWriteAddress = 0x90;
    std::unique_ptr<clsVantor_v100> objBusMaster;
};

}  // namespace kalo
