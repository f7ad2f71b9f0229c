// The ADS1100 16-bit converter, through clsADS1100_v100.
//
// Single conversions at 8 samples per second (16 bits) and gain 1: start one, wait until the
// chip reports it done, read the result.
//
//   example_ads1100 [DEVICE]    DEVICE: the bridge's serial device (/dev/ttyUSB0),
//                               or the simulated bridge's terminal (kalo-sim --link)

#include <kalo/Error.h>
#include <kalo/clsADS1100_v100.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "BridgePort.h"

int main(int argc, char** argv) {
    try {
        const auto port = openBridgePort(argc, argv);

        kalo::clsADS1100_v100 adc;  // 0x48 after creation (the ADS1100A0); 0x48..0x4F allowed
        adc.DeviceAddress(0x4A);    // the simulated bridge puts its ADS1100 at 0x4A

        adc.ConfigurationBit_SC_Set();  // single conversions
        adc.SetSampleRateTo_8_SPS();    // 16 bits
        adc.SetGainTo_1();
        std::printf("configuration 0x%02X, continuous: %s\n", adc.Register_Configuration(),
                    adc.ModeIsContinuousConversion() ? "yes" : "no");

        adc.Conversion_Start();
        for (int wait = 0; adc.ConversionIsInProgress() && wait < 50; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // ~125 ms at 8 SPS

        // The result is MSB * 256 + LSB; the chip's code is 16-bit two's complement.
        const std::int32_t result = adc.ADC_OutputResult();
        const auto code = static_cast<std::int16_t>(static_cast<std::uint16_t>(result & 0xFFFF));
        std::printf("output 0x%04X = code %d = %.4f x VDD\n",
                    static_cast<unsigned>(result & 0xFFFF), code, code / 32768.0);
    } catch (const kalo::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
