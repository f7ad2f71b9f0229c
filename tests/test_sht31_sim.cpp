// The SHT3x driver end to end: the library over a pseudo-terminal to the simulated bridge and its
// SHT3x model, reading what the model senses within a code's step, and its commands changing the
// model as the data sheet says.

#include <gtest/gtest.h>

#if KALO_HAVE_SIM

#include <kalo_sim/kalo_sim.h>

#include "kalo/Bridge.h"
#include "kalo/chips.h"
#include "support/Expectations.h"

namespace kalo::test {
namespace {

using namespace kalo::chips;

constexpr double kTemperatureStep = 175.0 / 65535, kHumidityStep = 100.0 / 65535;

class Sht31OnTheSimulatedBridge : public ::testing::Test {
  protected:
    Sht31OnTheSimulatedBridge()
        : sim(sim::SimulatedBridge::Builder()
                  .withChip<sim::Sht31Model>(0x44)
                  .withChip<sim::Sht31Model>(0x45)
                  .build()),
          bridge(sim->devicePath()) {}

    sim::Sht31Model& model(std::uint8_t address = 0x44) {
        return sim->chip<sim::Sht31Model>(address);
    }

    std::unique_ptr<sim::SimulatedBridge> sim;
    Bridge bridge;
};

TEST_F(Sht31OnTheSimulatedBridge, MeasuresWhatTheModelSensesAtEachRepeatability) {
    const struct {
        double temperature, humidity;
    } kSensed[] = {{25, 50}, {-40, 0}, {125, 100}, {-12.34, 87.6}, {0.01, 33.333}};
    Sht31 chip(bridge, 0x45);
    for (const auto& s : kSensed) {
        model(0x45).setTemperature(s.temperature);
        model(0x45).setHumidity(s.humidity);
        for (auto r : {Repeatability::High, Repeatability::Medium, Repeatability::Low})
            for (auto stretching : {ClockStretching::Off, ClockStretching::On}) {
                const Sht31Sample sample = chip.measure(r, stretching);
                EXPECT_NEAR(sample.temperature, s.temperature, kTemperatureStep) << s.temperature;
                EXPECT_NEAR(sample.humidity, s.humidity, kHumidityStep) << s.humidity;
            }
    }
}

TEST_F(Sht31OnTheSimulatedBridge, AReadingIsASingleShotOrTheNewestPeriodicSample) {
    model().setTemperature(21.5);
    model().setHumidity(40);
    const ChipType& type = *findChipType("sht31");
    Reading r = readChip(bridge, type, 0x44);
    EXPECT_NEAR(*r.value("temperature"), 21.5, kTemperatureStep);
    EXPECT_NEAR(*r.value("humidity"), 40, kHumidityStep);
    EXPECT_EQ(r.registerValue("status"), 0x8010u) << "nothing of the status changed";

    // Measuring periodically, the chip refuses a single shot: a reading fetches instead and
    // leaves it measuring.
    model().setHumidity(60);  // before the first periodic sample
    changeChip(bridge, type, 0x44, Change::command("start_periodic"));
    EXPECT_TRUE(model().measuringPeriodically());
    r = readChip(bridge, type, 0x44, {.values = {"humidity"}});
    EXPECT_NEAR(*r.value("humidity"), 60, kHumidityStep);
    EXPECT_TRUE(model().measuringPeriodically());
    changeChip(bridge, type, 0x44, Change::command("stop_periodic"));
    EXPECT_FALSE(model().measuringPeriodically());
}

TEST_F(Sht31OnTheSimulatedBridge, PeriodicFetchGivesEachSampleOnce) {
    Sht31 chip(bridge, 0x44);
    model().setTemperature(30);
    sim->holdTime();
    chip.startPeriodic(MeasurementRate::Ten, Repeatability::Low);
    EXPECT_FALSE(chip.fetch()) << "no sample yet";
    sim->advanceTime(std::chrono::milliseconds(4));
    const auto sample = chip.fetch();
    ASSERT_TRUE(sample);
    EXPECT_NEAR(sample->temperature, 30, kTemperatureStep);
    EXPECT_FALSE(chip.fetch()) << "given once";
    sim->advanceTime(std::chrono::milliseconds(100));
    EXPECT_TRUE(chip.fetch()) << "the next one, a tenth of a second later";
    EXPECT_TRUE(raises([&] { chip.measure(); }, TRANSFER_DATA_NACK, "Sht31: measure"));
    chip.stopPeriodic();
    sim->runTime();
    EXPECT_NEAR(chip.measure().temperature, 30, kTemperatureStep);
}

TEST_F(Sht31OnTheSimulatedBridge, CommandsChangeTheModelAsTheDataSheetSays) {
    const ChipType& type = *findChipType("sht31");
    Sht31 chip(bridge, 0x44);
    changeChip(bridge, type, 0x44, Change::command("heater_on"));
    EXPECT_TRUE(model().heaterOn());
    EXPECT_TRUE(chip.status().heaterOn);
    changeChip(bridge, type, 0x44, Change::command("clear_status"));
    EXPECT_EQ(chip.statusWord(), 0x2000);
    chip.heater(false);
    EXPECT_EQ(model().status(), 0x0000);

    chip.alertLimit(Sht31Alert::HighSet, {50, 70});
    EXPECT_EQ(model().alertLimit(0), Sht31::limitWord({50, 70}));
    EXPECT_EQ(chip.alertLimitWord(Sht31Alert::HighSet), Sht31::limitWord({50, 70}));
    EXPECT_EQ(chip.status().writeChecksumFailed, false) << "its CRC was right";
    model().setTemperature(55);
    chip.measure();
    EXPECT_TRUE(chip.status().temperatureAlert);

    chip.softReset();
    EXPECT_EQ(chip.statusWord(), 0x8010);
    EXPECT_EQ(chip.serialNumber(), sim::Sht31Model::kSerialNumber);
}

TEST_F(Sht31OnTheSimulatedBridge, TheStatusReadIdentifiesTheModel) {
    const IdentifyingRead& identify = Sht31::type().identify;
    auto bus = busOn(bridge);
    bus->write(0x44, identify.write);
    std::vector<std::uint8_t> bytes(identify.length);
    bus->read(0x44, bytes);
    EXPECT_TRUE(identify.matches(bytes));
}

}  // namespace
}  // namespace kalo::test

#endif  // KALO_HAVE_SIM
