// Stop: the ADS1100 converter, one voltage read in every gain and at every rate.

#include <kalo/kalo.h>

#include <kalo_sim/kalo_sim.h>
#include <cstdio>

#include "Tour.h"

namespace {

// The chip's code is two's complement; the driver hands over the two bytes as 0..65535.
double volts(std::int32_t reading, int gain, int fullScaleCode) {
    auto code = static_cast<std::int16_t>(static_cast<std::uint16_t>(reading));
    return code * 5.0 / (double(fullScaleCode) * gain);  // VDD = 5 V
}

std::int32_t convertOnce(kalo::clsADS1100_v100& adc) {
    adc.Conversion_Start();
    int polls = 0;
    while (adc.ConversionIsInProgress() && polls < 10000) ++polls;
    return adc.ADC_OutputResult();
}

}  // namespace

KALO_DEMO_STOP(30, "ADS1100 converter at 0x4A: one voltage in every gain and at every rate") {
    using namespace kalo;
    auto& chip = context.bridge.chip<sim::Ads1100Model>(0x4A);
    chip.setInputVoltage(0.3);
    std::printf("   0.300 V at the converter's input (VDD 5 V). Single conversions:\n");

    clsADS1100_v100 adc;
    adc.DeviceAddress(0x4A);
    adc.ConfigurationBit_SC_Set();

    struct Rate {
        const char* name;
        void (clsADS1100_v100::*set)();
        int fullScale;  // codes per VDD at gain 1 (the resolution the rate gives)
    };
    struct Gain {
        int factor;
        void (clsADS1100_v100::*set)();
    };
    const Rate rates[] = {{"  8 SPS, 16 bits", &clsADS1100_v100::SetSampleRateTo_8_SPS, 32768},
                          {" 16 SPS, 15 bits", &clsADS1100_v100::SetSampleRateTo_16_SPS, 16384},
                          {" 32 SPS, 14 bits", &clsADS1100_v100::SetSampleRateTo_32_SPS, 8192},
                          {"128 SPS, 12 bits", &clsADS1100_v100::SetSampleRateTo_128_SPS, 2048}};
    const Gain gains[] = {{1, &clsADS1100_v100::SetGainTo_1},
                          {2, &clsADS1100_v100::SetGainTo_2},
                          {4, &clsADS1100_v100::SetGainTo_4},
                          {8, &clsADS1100_v100::SetGainTo_8}};
    std::printf("   %-16s", "");
    for (const Gain& g : gains) {
        char heading[24];
        std::snprintf(heading, sizeof heading, "gain %d", g.factor);
        std::printf("   %-16s", heading);
    }
    std::printf("\n");
    for (const Rate& r : rates) {
        (adc.*r.set)();
        std::printf("   %s", r.name);
        for (const Gain& g : gains) {
            (adc.*g.set)();
            std::int32_t reading = convertOnce(adc);
            std::printf("   %5d = %.4f V", reading, volts(reading, g.factor, r.fullScale));
        }
        std::printf("\n");
    }
    std::printf("   Configuration now 0x%02X (single mode, 128 SPS, gain 8).\n",
                adc.Register_Configuration());

    chip.setInputVoltage(-0.3);
    adc.SetSampleRateTo_8_SPS();
    adc.SetGainTo_1();
    std::int32_t negative = convertOnce(adc);
    std::printf(
        "   -0.300 V reads %d (0x%04X): the bytes of a negative two's complement code,\n"
        "   which is %d = %.4f V.\n",
        negative, negative, static_cast<std::int16_t>(static_cast<std::uint16_t>(negative)),
        volts(negative, 1, 32768));

    adc.ConfigurationBit_SC_Clear();
    std::printf("   Back to continuous conversion: ModeIsContinuousConversion = %s.\n",
                adc.ModeIsContinuousConversion() ? "true" : "false");
}
