// What MQTT makes of a chip, from what its type declares: the entities of Home Assistant's
// discovery, the states of a reading, and the change a command asks for; for the library's chips
// and for the HY01, a chip of the test tree alone that no code of MQTT names.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "TestChip.h"
#include "kalo/Bridge.h"
#include "kalo_mqtt/ChipEntities.h"
#include "kalo_sim/kalo_sim.h"

namespace kalo::mqtt {
namespace {

using nlohmann::json;

// The discovery configs by their topic's component/object part ("number/hy01_60_alarm").
std::map<std::string, json> configsOf(const std::vector<kalo::poll::PolledChip>& chips,
                                      bool writable) {
    MqttOptions options;
    options.bench = "b";
    options.bridge = "sim";
    options.writable = writable;
    options.chips = chips;
    std::map<std::string, json> configs;
    for (const auto& m : discoveryConfigs(options)) {
        // homeassistant/<component>/kalo_b/<object>/config
        const std::string rest = m.topic.substr(std::string("homeassistant/").size());
        const auto component = rest.substr(0, rest.find('/'));
        const auto object = rest.substr(rest.find("kalo_b/") + 7);
        configs[component + "/" + object.substr(0, object.find('/'))] = json::parse(m.payload);
    }
    return configs;
}

TEST(ChipEntities, AChipNoCodeNamesHasTheEntitiesItsTypeDeclares) {
    kalo::testchip::registerHy01();
    const std::vector<kalo::poll::PolledChip> chips{{"hy01", 0x60}};
    auto writable = configsOf(chips, true);
    std::set<std::string> names;
    for (const auto& [name, config] : writable) names.insert(name);
    std::set<std::string> expected{"sensor/hy01_60_humidity", "number/hy01_60_alarm",
                                   "button/hy01_60_reset"};
    for (int pin = 0; pin < 4; ++pin) {
        expected.insert("binary_sensor/hy01_60_pin" + std::to_string(pin));
        expected.insert("switch/hy01_60_out" + std::to_string(pin));
    }
    EXPECT_EQ(names, expected);
    const json& humidity = writable["sensor/hy01_60_humidity"];
    EXPECT_EQ(humidity["device_class"], "humidity");
    EXPECT_EQ(humidity["unit_of_measurement"], "%");
    EXPECT_EQ(humidity["state_topic"], "kalo/b/hy01_60/humidity");
    const json& alarm = writable["number/hy01_60_alarm"];
    EXPECT_EQ(alarm["min"].dump() + alarm["max"].dump() + alarm["step"].dump(), "01001");
    EXPECT_EQ(alarm["command_topic"], "kalo/b/hy01_60/alarm/set");
    EXPECT_FALSE(writable["button/hy01_60_reset"].contains("state_topic"));
    // Read-only: what it measures and its limits as sensors, its pins, nothing that changes it.
    auto readOnly = configsOf(chips, false);
    EXPECT_EQ(readOnly.size(), 6u);
    EXPECT_TRUE(readOnly.count("sensor/hy01_60_alarm"));
}

// A current monitor's two voltages are two sensors; a converter's thresholds, codes, are numbers
// without a device class or a unit (Home Assistant refuses an empty one).
TEST(ChipEntities, MeasurementsOfOneQuantityAndLimitsOfACode) {
    auto configs = configsOf({{"ina219", 0x40}, {"ads1115", 0x48}}, true);
    for (const char* voltage : {"sensor/ina219_40_shunt_voltage", "sensor/ina219_40_bus_voltage"})
        EXPECT_EQ(configs[voltage]["device_class"], "voltage") << voltage;
    EXPECT_EQ(configs["sensor/ina219_40_current"]["unit_of_measurement"], "A");
    EXPECT_EQ(configs["sensor/ina219_40_power"]["device_class"], "power");
    const json& high = configs["number/ads1115_48_hi_thresh"];
    EXPECT_FALSE(high.contains("device_class")) << high.dump();
    EXPECT_FALSE(high.contains("unit_of_measurement")) << high.dump();
    EXPECT_EQ(high["max"], 32767);
    EXPECT_TRUE(configs.count("button/ads1115_48_convert_ain3"));
}

TEST(ChipEntities, AChipBehindAMuxChannelCarriesTheMuxAndChannelInItsIds) {
    kalo::poll::PolledChip behind{"ds1631", 0x48};
    behind.mux = 0x70;
    behind.channel = 1;
    EXPECT_EQ(chipId(behind), "ds1631_70_1_48");
    auto configs = configsOf({{"ds1631", 0x48}, behind}, false);
    ASSERT_TRUE(configs.count("sensor/ds1631_70_1_48_temperature"));
    ASSERT_TRUE(configs.count("sensor/ds1631_48_temperature"));  // the one on the bus itself
    const json& temperature = configs["sensor/ds1631_70_1_48_temperature"];
    EXPECT_EQ(temperature["state_topic"], "kalo/b/ds1631_70_1_48/temperature");
    EXPECT_EQ(temperature["object_id"], "kalo_b_ds1631_70_1_48_temperature");
    EXPECT_NE(temperature["name"].get<std::string>().find("0x70/1/0x48"), std::string::npos)
        << temperature["name"];
}

TEST(ChipEntities, AReadingsStatesAreNamedAsItsEntities) {
    kalo::testchip::registerHy01();
    auto sim = kalo::sim::SimulatedBridge::Builder().withChip("hy01", 0x60).build();
    sim->chip<kalo::testchip::Hy01Model>(0x60).setHumidity(47);
    sim->chip<kalo::testchip::Hy01Model>(0x60).setExternalLevels(0x0B);
    kalo::Bridge bridge(sim->devicePath());
    const auto reading = kalo::poll::readChip(bridge, {"hy01", 0x60});
    std::map<std::string, std::string> states;
    for (const auto& [quantity, payload] : readingStates(reading)) states[quantity] = payload;
    EXPECT_EQ(states, (std::map<std::string, std::string>{{"humidity", "47"},
                                                          {"alarm", "80"},
                                                          {"pin0", "ON"},
                                                          {"pin1", "ON"},
                                                          {"pin2", "OFF"},
                                                          {"pin3", "ON"},
                                                          {"out0", "ON"},
                                                          {"out1", "ON"},
                                                          {"out2", "ON"},
                                                          {"out3", "ON"}}));
}

TEST(ChipEntities, AMomentIsATimestampSensorWithAnIso8601State) {
    const std::vector<kalo::poll::PolledChip> chips{{"ds3231", 0x68}};
    auto configs = configsOf(chips, true);
    const json& time = configs["sensor/ds3231_68_time"];
    EXPECT_EQ(time["device_class"], "timestamp");
    EXPECT_FALSE(time.contains("unit_of_measurement")) << time.dump();
    EXPECT_FALSE(time.contains("state_class")) << time.dump();
    EXPECT_EQ(configs["sensor/ds3231_68_temperature"]["unit_of_measurement"], "°C");
    EXPECT_TRUE(configs.count("button/ds3231_68_set_time"));

    auto sim = kalo::sim::SimulatedBridge::Builder().withChip("ds3231", 0x68).build();
    sim->holdTime();
    sim->chip<kalo::sim::Ds3231Model>(0x68).sense("time", 1798977600);
    kalo::Bridge bridge(sim->devicePath());
    std::map<std::string, std::string> states;
    for (const auto& [quantity, payload] :
         readingStates(kalo::poll::readChip(bridge, {"ds3231", 0x68})))
        states[quantity] = payload;
    EXPECT_EQ(states["time"], "2027-01-03T12:00:00Z");
    EXPECT_EQ(states["temperature"], "25");
}

TEST(ChipEntities, CommandsBecomeTheChipLayersChangesOrAreRefused) {
    kalo::testchip::registerHy01();
    const std::vector<kalo::poll::PolledChip> chips{
        {"ds1631", 0x48}, {"ds1775", 0x49}, {"pcf8574a", 0x38}, {"hy01", 0x60}};
    using Kind = kalo::chips::Change::Kind;
    struct Taken {
        const char* id;
        const char* quantity;
        const char* payload;
        Kind kind;
        bool wears;
    };
    const Taken taken[] = {
        {"ds1631_48", "th", "30", Kind::Limit, true},  // TH lives in EEPROM
        {"ds1775_49", "t_os", "70.5", Kind::Limit, false},
        {"pcf8574a_38", "out3", "OFF", Kind::Pin, false},
        {"ds1631_48", "start", "PRESS", Kind::Command, false},
        {"hy01_60", "alarm", "64", Kind::Limit, false},
        {"hy01_60", "reset", "PRESS", Kind::Command, false},
    };
    for (const auto& t : taken) {
        SCOPED_TRACE(std::string(t.id) + " " + t.quantity);
        const Command c = commandFor(chips, t.id, t.quantity, t.payload);
        EXPECT_EQ(c.change.kind, t.kind);
        EXPECT_EQ(c.wears, t.wears);
    }
    EXPECT_EQ(commandFor(chips, "hy01_60", "alarm", "64").change.value, 64);
    // A limit is a decimal, as a person writes one: no hex.
    EXPECT_THROW(commandFor(chips, "hy01_60", "alarm", "0x40"), std::invalid_argument);
    struct Refused {
        const char* id;
        const char* quantity;
        const char* payload;
        const char* words;
    };
    const Refused refused[] = {
        {"ds1631_48", "th", "12.5V", "TH takes a number in °C: '12.5V' is not a decimal number"},
        {"ds1631_48", "th", "", "is not a decimal number"},
        {"ds1631_48", "th", "1e2", "is not a decimal number"},
        {"ds1631_48", "th", "030", "has a leading 0"},
        {"ds1631_48", "temperature", "20", "no such setting"},
        {"ds1631_48", "nothing", "1", "no such setting"},
        {"lm75_48", "th", "1", "no such setting"},
        {"pcf8574a_38", "out3", "on", "a switch takes ON or OFF"},
        {"pcf8574a_38", "out8", "ON", "no such setting"},
        {"ds1631_48", "start", "GO", "a button takes PRESS"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(std::string(r.id) + " " + r.quantity + " " + r.payload);
        try {
            commandFor(chips, r.id, r.quantity, r.payload);
            ADD_FAILURE() << "taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(r.words), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace kalo::mqtt
