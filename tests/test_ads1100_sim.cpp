// The ADS1100 driver end to end, against the simulated bridge over a pseudo-terminal.

#if KALO_HAVE_SIM

#include <gtest/gtest.h>

#include <kalo_sim/kalo_sim.h>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "kalo/clsADS1100_v100.h"
#include "kalo/clsSerialPort_v100.h"
#include "support/Expectations.h"

namespace kalo::test {
namespace {

constexpr std::uint8_t kPort = 31;

class ADS1100Sim : public ::testing::Test {
  protected:
    void SetUp() override {
        MapCommunicationPort(kPort, bridge->devicePath());
        serialPort.CommunicationPort_OpenByPortNumber(kPort);
    }
    void TearDown() override { MapCommunicationPort(kPort, ""); }

    sim::Ads1100Model& chip() { return bridge->chip<sim::Ads1100Model>(0x4B); }

    // One single conversion: start it, wait while the chip reports it busy, read the result.
    std::int32_t convertOnce() {
        adc->Conversion_Start();
        for (int polls = 0; adc->ConversionIsInProgress(); ++polls) {
            if (polls > 1000) {
                ADD_FAILURE() << "the conversion never ended";
                break;
            }
        }
        return adc->ADC_OutputResult();
    }

    // Chip time runs a hundred times faster: a conversion at 8 SPS takes 1.25 ms.
    std::unique_ptr<sim::SimulatedBridge> bridge =
        sim::SimulatedBridge::Builder().withChip<sim::Ads1100Model>(0x4B).timeScale(0.01).build();
    clsSerialPort_v100 serialPort;
    std::unique_ptr<clsADS1100_v100> adc = std::make_unique<clsADS1100_v100>();
};

// The data sheet's transfer function: code = -MinCode x PGA x Vin / VDD, to the nearest code,
// clipped to the resolution that the data rate gives. The result is read as two unsigned bytes.
std::int32_t expectedReading(double vin, int gain, int minCode) {
    double code = std::round(-double(minCode) * gain * vin / 5.0);
    code = std::fmin(std::fmax(code, double(minCode)), double(-minCode - 1));
    auto value = static_cast<std::int32_t>(code);
    return value < 0 ? value + 65536 : value;
}

TEST_F(ADS1100Sim, AVoltageIsReadBackAsItsCodeInEveryGainAndRate) {
    struct Gain {
        void (clsADS1100_v100::*set)();
        int factor;
        std::uint8_t field;
    };
    struct Rate {
        void (clsADS1100_v100::*set)();
        int minCode;
        std::uint8_t field;
    };
    const Gain gains[] = {{&clsADS1100_v100::SetGainTo_1, 1, 0x00},
                          {&clsADS1100_v100::SetGainTo_2, 2, 0x01},
                          {&clsADS1100_v100::SetGainTo_4, 4, 0x02},
                          {&clsADS1100_v100::SetGainTo_8, 8, 0x03}};
    const Rate rates[] = {{&clsADS1100_v100::SetSampleRateTo_8_SPS, -32768, 0x0C},
                          {&clsADS1100_v100::SetSampleRateTo_16_SPS, -16384, 0x08},
                          {&clsADS1100_v100::SetSampleRateTo_32_SPS, -8192, 0x04},
                          {&clsADS1100_v100::SetSampleRateTo_128_SPS, -2048, 0x00}};
    adc->DeviceAddress(0x4B);
    adc->ConfigurationBit_SC_Set();
    EXPECT_FALSE(adc->ModeIsContinuousConversion());
    for (double vin : {0.3, -0.3, 1.9}) {
        chip().setInputVoltage(vin);
        for (const Rate& rate : rates) {
            for (const Gain& gain : gains) {
                SCOPED_TRACE(testing::Message()
                             << vin << " V, gain " << gain.factor << ", min code " << rate.minCode);
                (adc.get()->*rate.set)();
                (adc.get()->*gain.set)();
                EXPECT_EQ(adc->Register_Configuration() & 0x7F, 0x10 | rate.field | gain.field);
                EXPECT_EQ(convertOnce(), expectedReading(vin, gain.factor, rate.minCode));
            }
        }
    }
    // Two spot checks of the arithmetic above.
    EXPECT_EQ(expectedReading(0.3, 1, -32768), 1966);
    EXPECT_EQ(expectedReading(-0.3, 1, -32768), 65536 - 1966);
}

TEST_F(ADS1100Sim, ContinuousConversionFollowsTheInput) {
    adc->DeviceAddress(0x4B);
    adc->ConfigurationBit_SC_Clear();
    adc->SetSampleRateTo_128_SPS();
    adc->SetGainTo_1();
    EXPECT_TRUE(adc->ModeIsContinuousConversion());
    EXPECT_TRUE(adc->ConversionIsInProgress());  // in continuous mode ST/BSY always reads 1
    chip().setInputVoltage(1.25);                // 2048 x 1.25 / 5 = 512
    std::int32_t reading = -1;
    for (int i = 0; i < 200 && reading != 512; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        reading = adc->ADC_OutputResult();
    }
    EXPECT_EQ(reading, 512);
}

TEST_F(ADS1100Sim, ConfigurationWritesNeverSetTheReservedBits) {
    adc->DeviceAddress(0x4B);
    adc->Register_Configuration(0x7F);  // single mode, 8 SPS, gain 8, reserved bits given as 1
    EXPECT_EQ(chip().configuration() & 0x7F, 0x1F);
    EXPECT_EQ(adc->Register_Configuration() & 0x60, 0x00);
}

TEST_F(ADS1100Sim, AnAddressWithNoChipIsNotAcknowledged) {
    EXPECT_TRUE(raises([&] { adc->SetGainTo_2(); }, SLAVE_DID_NOT_ACKNOWLEDGE,
                       "clsADS1100_v100: SetGainTo_2"));  // the default 0x48 is empty here
    EXPECT_EQ(bridge->busState(), sim::BusState::Idle);
    adc->DeviceAddress(0x4B);
    adc->SetGainTo_2();
    EXPECT_EQ(chip().configuration() & 0x03, 0x01);
}

}  // namespace
}  // namespace kalo::test

#endif  // KALO_HAVE_SIM
