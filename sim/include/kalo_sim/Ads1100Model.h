#pragma once

#include <cstdint>

#include "kalo_sim/ChipModel.h"

namespace kalo::sim {

/// ADS1100 16-bit delta-sigma converter, 0x48..0x4F (fixed per part variant).
///
/// No register pointer: a write carries one configuration byte; a read returns the output MSB,
/// LSB, then the configuration byte (again for every further read). Model choices:
/// - bytes after the configuration byte in a write are not acknowledged;
/// - a conversion takes one sample period (1/128, 1/32, 1/16, 1/8 s) of chip time; the output is
///   the code of the input at the end of the conversion, rounded to the nearest code and clipped;
/// - switching to single mode stops conversions; writing ST = 1 in single mode starts one
///   (a write of ST = 1 during a running conversion is ignored); switching back to continuous mode
///   restarts conversions at once;
/// - a read transaction sees the output and configuration as they were when the read address came;
/// - VDD is 5.0 V and both inputs 0 V at creation.
class Ads1100Model : public ChipModel {
  public:
    Ads1100Model();

    std::string_view typeName() const override { return "ads1100"; }
    AddressRange addressRange() const override { return {0x48, 0x4F}; }

    /// The differential input Vin+ - Vin-, in volts.
    void setInputVoltage(double volts);
    void setInputs(double vinPlus, double vinMinus);
    double inputVoltage() const;
    std::vector<Sensed> sensed() const override;
    void setVdd(double volts);
    double vdd() const;

    std::uint8_t configuration() const;
    std::int16_t outputRegister() const;
    bool converting() const;
    /// The code a conversion of the present input would give with the present configuration.
    std::int16_t expectedCode() const;
    /// The sample period at a data-rate field (0..3), in chip time (ms).
    static double conversionMilliseconds(int dataRateField);

  protected:
    void onSense(std::string_view quantity, double value) override;
    bool onAddress(bool read) override;
    bool onWrite(std::uint8_t byte) override;
    std::uint8_t onRead() override;
    void onEnd(bool stop) override;
    void onPowerCycle() override;

  private:
    void advance();
    std::int16_t code() const;
    void startConversion();
    std::uint8_t configurationByte() const;

    double vin_ = 0.0;
    double vdd_ = 5.0;
    std::uint8_t config_ = 0x0C;  // SC, DR and PGA; ST/BSY is derived
    std::int16_t output_ = 0;
    std::int16_t latched_ = 0;  // the output as the running read transaction sees it
    std::uint8_t latchedConfig_ = 0x8C;
    bool converting_ = false;
    SimClock::Clock::time_point conversionEnd_{};
    // Transaction.
    bool reading_ = false;
    int writeCount_ = 0;
    int readIndex_ = 0;
};

}  // namespace kalo::sim
