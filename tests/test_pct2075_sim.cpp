// The PCT2075 driver end to end: the library over a pseudo-terminal to the simulated bridge and
// its PCT2075 model, reading what the model senses within 0.125 degC, and its settings changing
// the model as the data sheet says.

#include <gtest/gtest.h>

#if KALO_HAVE_SIM

#include <kalo_sim/kalo_sim.h>

#include "kalo/Bridge.h"
#include "kalo/chips.h"
#include "support/Expectations.h"

namespace kalo::test {
namespace {

using namespace kalo::chips;

class Pct2075OnTheSimulatedBridge : public ::testing::Test {
  protected:
    Pct2075OnTheSimulatedBridge()
        : sim(sim::SimulatedBridge::Builder()
                  .withChip<sim::Pct2075Model>(0x37)
                  .withChip<sim::Pct2075Model>(0x2A)
                  .build()),
          bridge(sim->devicePath()) {
        sim->holdTime();  // conversions when the test moves time on
    }

    sim::Pct2075Model& model(std::uint8_t address = 0x37) {
        return sim->chip<sim::Pct2075Model>(address);
    }
    void oneSamplingPeriod() { sim->advanceTime(std::chrono::milliseconds(100)); }

    std::unique_ptr<sim::SimulatedBridge> sim;
    Bridge bridge;
};

TEST_F(Pct2075OnTheSimulatedBridge, ReadsWhatTheModelSensesWithinAStep) {
    Pct2075 chip(bridge, 0x2A);
    for (double celsius : {25.0, -55.0, 125.0, 0.3, -10.7, 36.6}) {
        model(0x2A).setTemperature(celsius);
        oneSamplingPeriod();
        EXPECT_NEAR(chip.temperature(), celsius, 0.125) << celsius;
    }
    const Reading r = readChip(bridge, Pct2075::type(), 0x2A);
    EXPECT_NEAR(*r.value("temperature"), 36.6, 0.125);
    EXPECT_EQ(*r.value("t_os"), 80);
    EXPECT_EQ(*r.value("t_hyst"), 75);
}

TEST_F(Pct2075OnTheSimulatedBridge, SettingsChangeTheModel) {
    Pct2075 chip(bridge, 0x37);
    chip.tOs(70.3);
    EXPECT_EQ(model().tOsRegister(), 0x4680) << "70.5 degC, the nearest half degree";
    chip.tHyst(-0.5);
    EXPECT_EQ(model().tHystRegister(), 0xFF80);
    EXPECT_EQ(chip.tHyst(), -0.5);
    chip.samplingPeriod(std::chrono::milliseconds(600));
    EXPECT_EQ(model().tIdle(), 6);
    EXPECT_EQ(chip.samplingPeriod(), std::chrono::milliseconds(600));
    chip.configuration(Pct2075Configuration{.faultQueue = 6, .polarityHigh = true});
    EXPECT_EQ(model().configuration(), 0x1C);
    EXPECT_EQ(chip.configuration().faultQueue, 6);
    changeChip(bridge, Pct2075::type(), 0x37, Change::limit("t_os", 72));
    EXPECT_EQ(model().tOsRegister(), 0x4800);
    changeChip(bridge, Pct2075::type(), 0x37, Change::fieldValue("configuration", "shutdown", 1));
    EXPECT_EQ(model().configuration(), 0x1D);
}

TEST_F(Pct2075OnTheSimulatedBridge, TheOsOutputFollowsTheLimitsTheDriverSets) {
    Pct2075 chip(bridge, 0x37);
    chip.tOs(30);
    chip.tHyst(28);
    model().setTemperature(31);
    oneSamplingPeriod();
    EXPECT_TRUE(model().osActive());
    EXPECT_FALSE(model().osHigh()) << "active low";
    model().setTemperature(27.5);
    oneSamplingPeriod();
    EXPECT_FALSE(model().osActive());
}

}  // namespace
}  // namespace kalo::test

#endif  // KALO_HAVE_SIM
