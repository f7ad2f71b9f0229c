#pragma once

#include <array>
#include <cstdint>

#include "kalo_sim/PointerRegisterModel.h"

namespace kalo::sim {

/// ADS1115 16-bit four-input delta-sigma converter, 0x48..0x4B.
///
/// Four 16-bit registers behind a 2-bit register pointer kept between transactions, most
/// significant byte first: 0x00 conversion (read-only, power-up 0), 0x01 config (power-up 0x8583),
/// 0x02 Lo_thresh (0x8000), 0x03 Hi_thresh (0x7FFF). A conversion takes 1 / DR of chip time (8 to
/// 860 SPS); its code is the input MUX selects (AINp - AINn, or AINx - GND) over FSR / 2^15 at
/// the PGA's range, rounded to the nearest code and clipped to 0x8000..0x7FFF.
///
/// Senses `ain0`..`ain3` (V to GND, -0.3 to 5.8: the supply's 5.5 V plus 0.3; default 0 each).
///
/// Model choices where the data sheet leaves it open:
/// - single-shot (MODE 1): writing OS = 1 starts one conversion, whose code the conversion
///   register takes at its end; OS reads 0 meanwhile and 1 after; an OS = 1 written during a
///   conversion is ignored; OS = 0 written does nothing;
/// - continuous (MODE 0): conversions follow each other from the write that selects it; a write
///   of the configuration starts the period afresh with the new settings; OS reads 0;
/// - the comparator looks at each conversion's code as a signed number: traditional mode asserts
///   ALERT/RDY after COMP_QUE + 1 (1, 2, 4) results in a row above Hi_thresh, and releases it at
///   a result below Lo_thresh; window mode asserts after as many results above Hi_thresh or
///   below Lo_thresh, and releases it at a result within; latching (COMP_LAT) holds it asserted
///   until the conversion register is read; COMP_QUE = 11 disables it (pin released);
///   with Hi_thresh's MSB 1 and Lo_thresh's 0 the pin signals the end of each conversion instead,
///   asserted from then until the next conversion starts or the conversion register is read;
/// - pointer bytes with bits 7..2 set, data bytes written to the conversion register and bytes
///   beyond two are not acknowledged; a write takes effect when its LSB arrives; a read repeats
///   the register (MSB, LSB, MSB, ...) as it was when the read address came.
class Ads1115Model : public PointerRegisterModel {
  public:
    Ads1115Model();

    std::string_view typeName() const override { return "ads1115"; }
    AddressRange addressRange() const override { return {0x48, 0x4B}; }

    /// AINx to GND, in volts (x = 0..3).
    void setInput(int input, double volts);
    double input(int input) const;
    std::vector<Sensed> sensed() const override;

    /// Register by pointer (0..3), as a read would see it now.
    std::uint16_t registerValue(std::uint8_t pointer) const;
    /// Whether ALERT/RDY is asserted (its level follows COMP_POL), and its level.
    bool alertAsserted() const;
    bool alertPinHigh() const;
    /// One conversion at a DR code (0..7), in chip time (ms).
    static double conversionMilliseconds(int dataRate);

  protected:
    void onSense(std::string_view quantity, double value) override;

  private:
    void advance() override;
    bool writable(std::uint8_t pointer) const override;
    std::uint16_t readRegister(std::uint8_t pointer) override;
    void writeRegister(std::uint8_t pointer, std::uint16_t value) override;
    void powerUpRegisters() override;
    void finishConversion();
    void startConversion();
    void writeConfiguration(std::uint16_t value);
    std::int16_t code() const;
    std::uint16_t configurationWord() const;
    std::uint16_t read(std::uint8_t pointer) const;
    bool conversionReadyMode() const;

    std::array<double, 4> inputs_{};
    std::uint16_t config_ = 0x0583;  // all but OS, which is derived
    std::int16_t conversion_ = 0;
    std::int16_t low_ = -32768;
    std::int16_t high_ = 32767;
    bool converting_ = false;
    SimClock::Clock::time_point conversionEnd_{};
    bool alert_ = false;
    int beyond_ = 0;  // results in a row past a threshold
};

}  // namespace kalo::sim
