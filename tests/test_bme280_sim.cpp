// The BME280 driver end to end: the chip layer's one read and one change (Chip.h) over a
// pseudo-terminal to the simulated bridge and its BME280 model, which computes its codes from
// what it senses with formulas of its own.

#include <gtest/gtest.h>

#if KALO_HAVE_SIM

#include <kalo_sim/kalo_sim.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "kalo/Bridge.h"
#include "kalo/chips.h"
#include "support/Expectations.h"

namespace kalo::test {
namespace {

using namespace kalo::chips;

class Bme280OnTheSimulatedBridge : public ::testing::Test {
  protected:
    Bme280OnTheSimulatedBridge()
        : sim(sim::SimulatedBridge::Builder()
                  .withChip<sim::Bme280Model>(0x76)
                  .withChip<sim::Bme280Model>(0x77)
                  .withChip(std::make_shared<sim::RegisterChipModel>(), 0x60)
                  .build()),
          bridge(sim->devicePath()) {}

    sim::Bme280Model& model(std::uint8_t address = 0x76) {
        return sim->chip<sim::Bme280Model>(address);
    }
    Reading read(Conversion conversion = Conversion::AsNeeded, std::uint8_t address = 0x76) {
        return readChip(bridge, Bme280::type(), address, {.conversion = conversion});
    }
    Changed change(const Change& c, std::uint8_t address = 0x76) {
        return changeChip(bridge, Bme280::type(), address, c);
    }

    std::unique_ptr<sim::SimulatedBridge> sim;
    Bridge bridge;
};

TEST_F(Bme280OnTheSimulatedBridge, ReadsWhatItSensesWithinAResolutionStep) {
    struct Case {
        double celsius, hectopascals, percent;
        std::uint8_t osrs;    // every channel's oversampling code
        std::uint8_t filter;  // config's filter code
        // hPa: a step of the code, about 2.9 Pa at x1 (16 bits) down to 0.2 Pa at x16, and the
        // 0.3 Pa that the integer formulas differ by from the double ones the model aims at
        double pressureStep;
    };
    const Case cases[] = {
        {25, 1013.25, 50, 1, 0, 0.03},        {25, 1013.25, 50, 5, 0, 0.003},
        {-12.34, 456.78, 3.21, 1, 0, 0.03},   {-40, 300, 0, 2, 0, 0.015},
        {84.99, 1099.99, 99.99, 5, 0, 0.004}, {21.5, 980.5, 45.5, 3, 0, 0.008},
        {30.25, 1020.75, 65.25, 1, 4, 0.004},  // the filter: 20 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.celsius) + " degC, " + std::to_string(c.hectopascals) +
                     " hPa, " + std::to_string(c.percent) + " %RH at code " +
                     std::to_string(c.osrs));
        model().setTemperature(c.celsius);
        model().setPressure(c.hectopascals);
        model().setHumidity(c.percent);
        // From power-up, where the filter's first sample is the code itself.
        model().powerCycle();
        change(Change::fieldValue("config", "filter", c.filter));
        change(Change::fieldValue("ctrl_hum", "osrs_h", c.osrs));
        change(Change::fieldValues("ctrl_meas", {{"osrs_t", c.osrs}, {"osrs_p", c.osrs}}));
        const Reading r = read(Conversion::First);
        ASSERT_TRUE(r.value("temperature") && r.value("pressure") && r.value("humidity"));
        EXPECT_NEAR(*r.value("temperature"), c.celsius, 0.01 + 1e-9);
        EXPECT_NEAR(*r.value("pressure"), c.hectopascals, c.pressureStep);
        EXPECT_NEAR(*r.value("humidity"), c.percent, 0.01);
        EXPECT_EQ(model().reg(0xF4), c.osrs << 5 | c.osrs << 2) << "sleeping again, as set";
        EXPECT_FALSE(r.started);
    }
}

TEST_F(Bme280OnTheSimulatedBridge, AChipThatMeasuredNothingIsMeasuredOnceAndLeftAsFound) {
    model().setPressure(1000);
    // As found: the registers as they are, no value, and why.
    const Reading found = read(Conversion::AsFound);
    EXPECT_TRUE(found.values.empty());
    EXPECT_FALSE(found.started);
    EXPECT_NE(found.note.find("no measurement"), std::string::npos) << found.note;
    EXPECT_EQ(found.registerValue("temp_msb"), 0x80u);
    EXPECT_EQ(model().reg(0xF7), 0x80) << "nothing measured";
    // As needed: one forced measurement, said so, and the controls back at power-up's.
    const Reading first = read();
    EXPECT_TRUE(first.started);
    EXPECT_NE(first.note.find("measured once"), std::string::npos) << first.note;
    ASSERT_TRUE(first.value("pressure"));
    EXPECT_NEAR(*first.value("pressure"), 1000, 0.03);
    EXPECT_NEAR(*first.value("temperature"), 25, 0.01);
    EXPECT_NEAR(*first.value("humidity"), 50, 0.01);
    EXPECT_EQ(model().reg(0xF2), 0x00);
    EXPECT_EQ(model().reg(0xF4), 0x00);
    EXPECT_EQ(std::count_if(first.found.begin(), first.found.end(),
                            [](const RegisterValue& v) { return v.name == "temp_msb"; }),
              1);
    EXPECT_EQ(first.registers.front().name, "id");
    // Now it holds a measurement: a reading reads it and starts nothing, even with chip time
    // held (a measurement started would still run).
    sim->holdTime();
    model().setPressure(1050);
    const Reading again = read();
    EXPECT_FALSE(again.started);
    EXPECT_FALSE(model().measuring());
    EXPECT_NEAR(*again.value("pressure"), 1000, 0.03) << "the last measurement";
    sim->runTime();
    // Only the values asked for, from the data registers.
    const Reading alone = readChip(bridge, Bme280::type(), 0x76, {.values = {"humidity"}});
    ASSERT_EQ(alone.values.size(), 1u);
    EXPECT_EQ(alone.values[0].quantity, "humidity");
    EXPECT_EQ(alone.registers.size(), 8u);
}

TEST_F(Bme280OnTheSimulatedBridge, NormalModeIsReadAsTheChipMeasuresIt) {
    change(Change::fieldValue("config", "t_sb", 0));  // 0.5 ms standby
    change(Change::fieldValue("ctrl_hum", "osrs_h", 1));
    change(Change::fieldValues("ctrl_meas", {{"osrs_t", 1}, {"osrs_p", 1}, {"mode", 3}}));
    // A config change in normal mode, which the chip would ignore: the driver sleeps it first.
    change(Change::fieldValue("config", "filter", 0));
    change(Change::fieldValue("config", "t_sb", 6));  // 10 ms
    EXPECT_EQ(model().reg(0xF5), 0xC0);
    EXPECT_EQ(model().reg(0xF4) & 3, 3) << "normal again";
    model().setTemperature(31.5);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    Reading r;
    do {
        r = read(Conversion::First);
    } while (std::abs(*r.value("temperature") - 31.5) > 0.011 &&
             std::chrono::steady_clock::now() < until);
    EXPECT_NEAR(*r.value("temperature"), 31.5, 0.011);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(model().reg(0xF4), 0x27) << "nothing written: still normal mode";
}

TEST_F(Bme280OnTheSimulatedBridge, CommandsAndControlsChangeTheModelAsTheDataSheetSays) {
    model(0x77).setHumidity(72.5);
    change(Change::fieldValue("ctrl_meas", "osrs_t", 2), 0x77);
    EXPECT_EQ(model(0x77).reg(0xF4), 0x40);
    change(Change::command("measure"), 0x77);
    EXPECT_EQ(model(0x77).reg(0xF4), 0x40) << "osrs_p set back to skip";
    EXPECT_EQ(model(0x77).reg(0xF2), 0x00) << "osrs_h too";
    EXPECT_EQ(model(0x77).humidityOversampling(), 0);
    for (std::uint8_t msb : {std::uint8_t{0xF7}, std::uint8_t{0xFA}, std::uint8_t{0xFD}})
        EXPECT_NE(model(0x77).reg(msb), 0x80) << "each measured this once";
    // ctrl_hum takes effect at once through the driver (which writes ctrl_meas with it).
    change(Change::fieldValue("ctrl_hum", "osrs_h", 4), 0x77);
    EXPECT_EQ(model(0x77).humidityOversampling(), 4);
    change(Change::command("measure"), 0x77);
    EXPECT_NEAR(*read(Conversion::AsFound, 0x77).value("humidity"), 72.5, 0.01);
    // The reset: every control back to 0, the data to the skipped codes.
    change(Change::fieldValue("config", "filter", 2), 0x77);
    change(Change::command("reset"), 0x77);
    EXPECT_EQ(model(0x77).reg(0xF5), 0x00);
    EXPECT_EQ(model(0x77).reg(0xF2), 0x00);
    EXPECT_EQ(model(0x77).reg(0xFA), 0x80);
    // Values a field does not take are refused before the bus.
    EXPECT_TRUE(raises([&] { change(Change::fieldValue("ctrl_meas", "mode", 2)); },
                       CHIP_VALUE_OUT_OF_RANGE, "changeChip"));
    EXPECT_TRUE(raises([&] { change(Change::fieldValue("config", "filter", 5)); },
                       CHIP_VALUE_OUT_OF_RANGE, "changeChip"));
    EXPECT_TRUE(raises([&] { change(Change::registerValue("status", 0)); }, CHIP_VALUE_OUT_OF_RANGE,
                       "changeChip"));
}

TEST_F(Bme280OnTheSimulatedBridge, TheIdentifyingReadTellsABme280FromAnotherChip) {
    const IdentifyingRead& id = Bme280::type().identify;
    auto identifies = [&](std::uint8_t address) {
        std::vector<std::uint8_t> bytes(id.length);
        auto bus = busOn(bridge);
        bus->writeRead(address, id.write, bytes);
        return id.matches(bytes);
    };
    EXPECT_TRUE(identifies(0x76));
    EXPECT_TRUE(identifies(0x77));
    // A chip that reads a BMP280's id at 0xD0 is none, and a reading says why.
    sim->chip<sim::RegisterChipModel>(0x60).setReg(0xD0, 0x58);
    EXPECT_FALSE(identifies(0x60));
    EXPECT_EQ(model().reg(0xF4), 0x00) << "the read changed nothing";
    sim->removeChip(0x77);
    auto other = std::make_shared<sim::RegisterChipModel>();
    other->setReg(0xD0, 0x58);
    sim->addChip(other, 0x77);
    EXPECT_TRUE(
        raises([&] { read(Conversion::AsNeeded, 0x77); }, CHIP_NO_RESULT, "Bme280: checkChipId"));
    EXPECT_EQ(other->reg(0xF4), 0x00) << "nothing written to it";
}

}  // namespace
}  // namespace kalo::test

#endif
