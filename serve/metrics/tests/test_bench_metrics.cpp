// The metrics of a bench, from what each chip type declares: a family per measured quantity and
// its limits, the pins' levels and latches; for the library's chips and for the HY01, a chip of
// the test tree alone that no code of the metrics names. A failed reading leaves no value.

#include <gtest/gtest.h>

#include <sstream>

#include "TestChip.h"
#include "kalo/Bridge.h"
#include "kalo_metrics/BenchMetrics.h"
#include "kalo_poll/Reading.h"
#include "kalo_sim/kalo_sim.h"

namespace kalo::metrics {
namespace {

bool has(const std::string& text, const std::string& line) {
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);)
        if (l == line) return true;
    return false;
}

TEST(BenchMetrics, EveryChipsValuesAsItsTypeDeclaresThem) {
    kalo::testchip::registerHy01();
    auto sim = kalo::sim::SimulatedBridge::Builder()
                   .withDefaultChips()
                   .withChip("hy01", 0x60)
                   .withChip("bme280", 0x76)
                   .timeScale(0.01)
                   .build();
    sim->chip<kalo::sim::Bme280Model>(0x76).setPressure(987.654);
    sim->chip<kalo::testchip::Hy01Model>(0x60).setHumidity(52);
    sim->chip<kalo::testchip::Hy01Model>(0x60).setExternalLevels(0x0E);
    sim->chip<kalo::sim::Ads1100Model>(0x4A).setInputVoltage(1.25);
    kalo::Bridge bridge(sim->devicePath());
    BenchMetrics metrics("b", "sim");
    const kalo::poll::ReadOptions options{.settings = {{"ads1100", {{"supply", 5.0}}}}};
    for (const kalo::poll::PolledChip& chip : {kalo::poll::PolledChip{"hy01", 0x60},
                                               {"ds1631", 0x48},
                                               {"ads1100", 0x4A},
                                               {"pcf8574a", 0x38},
                                               {"bme280", 0x76}})
        metrics.observe(kalo::poll::takeReading(bridge, chip, options));
    const std::string text = metrics.text();
    const std::string hy01 = R"(bench="b",bridge="sim",address="0x60",chip="hy01")";
    for (
        const std::string& line : {
            "kalo_humidity_percent{" + hy01 + "} 52",
            "kalo_humidity_limit_percent{" + hy01 + R"(,limit="alarm"} 80)",
            "kalo_gpio_level{" + hy01 + R"(,pin="0"} 0)",
            "kalo_gpio_level{" + hy01 + R"(,pin="1"} 1)",
            "kalo_gpio_output_level{" + hy01 + R"(,pin="0"} 1)",
            "kalo_chip_up{" + hy01 + "} 1",
            std::string("# HELP kalo_humidity_percent Humidity, in percent"),
            // The library's chips under the names they have always had.
            std::string(
                R"(kalo_temperature_limit_celsius{bench="b",bridge="sim",address="0x48",chip="ds1631",limit="th"} 15)"),
            std::string(
                R"(kalo_adc_volts{bench="b",bridge="sim",address="0x4a",chip="ads1100"} 1.25)"),
        })
        EXPECT_TRUE(has(text, line)) << line << "\n" << text;
    // A value in a unit that is no base unit is given in its base unit: hPa as pascals.
    const std::string pressure =
        R"(kalo_pressure_pascals{bench="b",bridge="sim",address="0x76",chip="bme280"} )";
    const auto at = text.find("\n" + pressure);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NEAR(std::stod(text.substr(at + 1 + pressure.size())), 98765.4, 3) << "at x1: 16 bits";
    EXPECT_TRUE(has(text, "# HELP kalo_pressure_pascals Pressure, in pascals")) << text;
    EXPECT_NE(text.find(R"(kalo_humidity_percent{bench="b",bridge="sim",address="0x76")"),
              std::string::npos);
    // The converter's raw code is shown beside its volts elsewhere, never as a metric.
    EXPECT_EQ(text.find("code"), std::string::npos);
    // The PCF8574A's latch cannot be read: it has no output levels.
    EXPECT_EQ(text.find(R"(kalo_gpio_output_level{bench="b",bridge="sim",address="0x38")"),
              std::string::npos);

    sim->removeChip(0x60);
    metrics.observe(kalo::poll::takeReading(bridge, {"hy01", 0x60}, options));
    const std::string after = metrics.text();
    EXPECT_TRUE(has(after, "kalo_chip_up{" + hy01 + "} 0"));
    EXPECT_TRUE(has(after, "kalo_chip_read_failures_total{" + hy01 + "} 1"));
    EXPECT_FALSE(has(after, "kalo_humidity_percent{" + hy01 + "} 52"));
}

// Two voltages of one chip (a current monitor's shunt and bus) each have a family, named by
// the measurement; a limit of a value that is no metric (a converter's code) is none either.
TEST(BenchMetrics, AQuantityMeasuredTwiceIsNamedByEachMeasurement) {
    auto sim = kalo::sim::SimulatedBridge::Builder()
                   .withChip("ina219", 0x40)
                   .withChip("ads1115", 0x4B)
                   .timeScale(0.01)
                   .build();
    sim->chip<kalo::sim::Ina219Model>(0x40).setCurrent(0.5);
    sim->chip<kalo::sim::Ina219Model>(0x40).setBusVoltage(12.0);
    kalo::Bridge bridge(sim->devicePath());
    BenchMetrics metrics("b", "sim");
    metrics.observe(kalo::poll::takeReading(bridge, {"ina219", 0x40}, {}));
    metrics.observe(kalo::poll::takeReading(bridge, {"ads1115", 0x4B}, {}));
    const std::string text = metrics.text();
    const std::string ina = R"({bench="b",bridge="sim",address="0x40",chip="ina219"})";
    for (const std::string& line :
         {"kalo_shunt_voltage_volts" + ina + " 0.05", "kalo_bus_voltage_volts" + ina + " 12",
          "kalo_current_amperes" + ina + " 0.5", "kalo_power_watts" + ina + " 6"})
        EXPECT_TRUE(has(text, line)) << line << "\n" << text;
    EXPECT_EQ(text.find("kalo_adc_volts{bench=\"b\",bridge=\"sim\",address=\"0x40\""),
              std::string::npos);
    EXPECT_EQ(text.find("thresh"), std::string::npos) << text;
    EXPECT_EQ(text.find("kalo__"), std::string::npos) << text;
}

TEST(BenchMetrics, AMomentIsGivenAsUnixSeconds) {
    auto sim = kalo::sim::SimulatedBridge::Builder().withChip("ds3231", 0x68).build();
    sim->holdTime();
    sim->chip<kalo::sim::Ds3231Model>(0x68).sense("time", 1798977600);  // 2027-01-03T12:00:00Z
    kalo::Bridge bridge(sim->devicePath());
    BenchMetrics metrics("b", "sim");
    metrics.observe(kalo::poll::takeReading(bridge, {"ds3231", 0x68}, {}));
    const std::string text = metrics.text();
    const std::string rtc = R"(bench="b",bridge="sim",address="0x68",chip="ds3231")";
    for (const std::string& line : {"kalo_timestamp_seconds{" + rtc + "} 1798977600",
                                    "kalo_temperature_celsius{" + rtc + "} 25"})
        EXPECT_TRUE(has(text, line)) << line << "\n" << text;
}

}  // namespace
}  // namespace kalo::metrics
