// Two BME280 at one address behind channels 0 and 1 of a TCA9548A, sensing different weather:
// each channel is a bus of its own (kalo::MuxedBus), and the chip layer reads each chip's own
// values through it, on one bridge, in turn and from two threads at once.

#include <gtest/gtest.h>

#include <kalo_sim/kalo_sim.h>

#include <thread>

#include "kalo/Bridge.h"
#include "kalo/MuxedBus.h"
#include "kalo/chips.h"

namespace kalo::test {
namespace {

TEST(TwoBme280BehindAMux, EachChannelReadsItsOwnChip) {
    auto sim = sim::SimulatedBridge::Builder()
                   .withChip("tca9548a", 0x70)
                   .withChip("bme280", sim::ChipAddress(0x70, 0, 0x76))
                   .withChip("bme280", sim::ChipAddress(0x70, 1, 0x76))
                   .timeScale(0.01)
                   .build();
    struct Weather {
        double celsius, hectopascals, percent;
    };
    const Weather weather[2] = {{20.0, 1000.0, 40.0}, {30.0, 950.0, 70.0}};
    for (std::uint8_t channel = 0; channel < 2; ++channel) {
        auto& chip = sim->chipAt(sim::ChipAddress(0x70, channel, 0x76));
        chip.sense("temperature", weather[channel].celsius);
        chip.sense("pressure", weather[channel].hectopascals);
        chip.sense("humidity", weather[channel].percent);
    }
    Bridge bridge(sim->devicePath());
    MuxedBus channels[2] = {MuxedBus(bridge, 0x70, 0), MuxedBus(bridge, 0x70, 1)};
    auto expectWeather = [&](unsigned channel) {
        const chips::Reading r = chips::readChip(channels[channel], chips::Bme280::type(), 0x76,
                                                 {.conversion = chips::Conversion::First});
        ASSERT_TRUE(r.value("temperature") && r.value("pressure") && r.value("humidity"));
        EXPECT_NEAR(*r.value("temperature"), weather[channel].celsius, 0.02) << channel;
        EXPECT_NEAR(*r.value("pressure"), weather[channel].hectopascals, 0.05) << channel;
        EXPECT_NEAR(*r.value("humidity"), weather[channel].percent, 0.05) << channel;
    };
    for (int round = 0; round < 3; ++round)
        for (unsigned channel = 0; channel < 2; ++channel) expectWeather(channel);
    // Two threads, one a channel, through the one bridge: a select never comes between another's
    // select and its reading.
    std::thread other([&] {
        for (int i = 0; i < 10; ++i) expectWeather(1);
    });
    for (int i = 0; i < 10; ++i) expectWeather(0);
    other.join();
}

}  // namespace
}  // namespace kalo::test
