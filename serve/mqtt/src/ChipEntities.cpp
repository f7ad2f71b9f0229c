#include "kalo_mqtt/ChipEntities.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "kalo/NumberText.h"

namespace kalo::mqtt {

namespace {

using nlohmann::json;
namespace chips = kalo::chips;

std::string hex2(std::uint8_t address) {
    char text[4];
    std::snprintf(text, sizeof text, "%02x", address);
    return text;
}

std::string numberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// A whole number as JSON writes whole numbers (125, not 125.0), any other as it is.
json jsonNumber(double value) {
    if (value == std::floor(value) && std::abs(value) < 1e15) return static_cast<long long>(value);
    return value;
}

// What the bench publishes of one chip.
struct Entity {
    std::string component;  // sensor, binary_sensor, number, switch, button
    std::string quantity;   // the topic's last part: temperature, th, pin3, out3, start
    std::string name;
    json extra;  // device_class, unit, min/max/step
    bool state = true;
    bool command = false;
};

// A limit of a raw value (a converter's thresholds as codes) has neither: Home Assistant takes
// no empty device class.
json measuredAs(const chips::Measurement& m) {
    // A moment is a timestamp sensor: no unit, its state ISO 8601 (readingStates).
    if (m.isTimestamp()) return {{"device_class", std::string(m.quantity)}};
    json extra = json::object();
    if (!m.unit.symbol.empty()) extra["unit_of_measurement"] = std::string(m.unit.symbol);
    if (!m.quantity.empty()) extra["device_class"] = std::string(m.quantity);
    return extra;
}

std::vector<Entity> entitiesOf(const chips::ChipType& type, bool writable) {
    std::vector<Entity> entities;
    for (const auto& m : type.measurements) {
        // A raw value (a converter's code) is no sensor of its own.
        if (m.quantity.empty()) continue;
        json extra = measuredAs(m);
        if (!m.isTimestamp()) extra["state_class"] = "measurement";
        entities.push_back({"sensor", std::string(m.name), std::string(m.title), extra});
    }
    for (const auto& l : type.limits) {
        const auto* m = chips::findMeasurement(type, l.measurement);
        if (m == nullptr) continue;
        json extra = measuredAs(*m);
        if (writable) {
            extra.update({{"min", jsonNumber(m->minimum)},
                          {"max", jsonNumber(m->maximum)},
                          {"step", jsonNumber(l.step)},
                          {"mode", "box"}});
            entities.push_back(
                {"number", std::string(l.name), std::string(l.title), extra, true, true});
        } else {
            extra["state_class"] = "measurement";
            entities.push_back({"sensor", std::string(l.name), std::string(l.title), extra});
        }
    }
    for (int pin = 0; pin < type.pins.count; ++pin) {
        const std::string n = std::to_string(pin);
        entities.push_back({"binary_sensor", "pin" + n, "Pin " + n, json::object()});
        if (writable && type.pins.drivable)
            entities.push_back({"switch", "out" + n, "Output " + n, json::object(), true, true});
    }
    if (writable)
        for (const auto& c : type.commands)
            entities.push_back(
                {"button", std::string(c.name), std::string(c.title), json::object(), false, true});
    return entities;
}

const chips::ChipType& typeOf(const kalo::poll::PolledChip& chip) {
    const auto* type = chips::findChipType(chip.type);
    if (type == nullptr) throw std::invalid_argument("no chip type " + chip.type);
    return *type;
}

}  // namespace

std::string chipId(const kalo::poll::PolledChip& chip) {
    // Behind a mux, its address and the channel first: bme280_70_1_76.
    if (chip.mux)
        return chip.type + "_" + hex2(*chip.mux) + "_" + std::to_string(chip.channel) + "_" +
               hex2(chip.address);
    return chip.type + "_" + hex2(chip.address);
}

std::vector<Message> discoveryConfigs(const MqttOptions& options) {
    const std::string base = "kalo/" + options.bench, node = "kalo_" + options.bench;
    const json device = {{"identifiers", json::array({node})},
                         {"name", "KALO bench " + options.bench},
                         {"manufacturer", "KALO"},
                         {"model", "Vantor I2C bridge"},
                         {"hw_version", options.bridge}};
    std::vector<Message> messages;
    for (const auto& chip : options.chips) {
        const std::string chipBase = base + "/" + chipId(chip);
        for (const auto& e : entitiesOf(typeOf(chip), options.writable)) {
            const std::string object = chipId(chip) + "_" + e.quantity;
            const std::string topic = chipBase + "/" + e.quantity;
            json config = {{"name", chip.type + " " + chip.where() + " " + e.name},
                           {"unique_id", node + "_" + object},
                           {"object_id", node + "_" + object},
                           {"availability", json::array({{{"topic", base + "/status"}},
                                                         {{"topic", chipBase + "/availability"}}})},
                           {"availability_mode", "all"},
                           {"device", device}};
            if (e.state) config["state_topic"] = topic;
            config.update(e.extra);
            if (e.command) config["command_topic"] = topic + "/set";
            messages.push_back(
                {"homeassistant/" + e.component + "/" + node + "/" + object + "/config",
                 config.dump()});
        }
    }
    return messages;
}

std::vector<std::pair<std::string, std::string>> readingStates(const kalo::poll::Reading& r) {
    std::vector<std::pair<std::string, std::string>> states;
    const auto& type = typeOf(r.chip);
    for (const auto& m : type.measurements)
        if (auto value = r.value(m.name); value && !m.quantity.empty())
            states.emplace_back(std::string(m.name), m.isTimestamp() ? chips::timestampText(*value)
                                                                     : numberText(*value));
    for (const auto& l : type.limits)
        if (auto value = r.value(l.name))
            states.emplace_back(std::string(l.name), numberText(*value));
    const auto& pins = type.pins;
    const auto levels = r.value(pins.name);
    // Where the latch cannot be read, the switches show the pins.
    const auto latches = pins.latch.empty() ? levels : r.value(pins.latch);
    for (int pin = 0; pin < pins.count; ++pin) {
        auto level = [&](std::optional<double> bits) {
            return ((static_cast<unsigned>(*bits) >> pin) & 1) != 0 ? "ON" : "OFF";
        };
        if (levels) states.emplace_back("pin" + std::to_string(pin), level(levels));
        if (latches) states.emplace_back("out" + std::to_string(pin), level(latches));
    }
    return states;
}

Command commandFor(const std::vector<kalo::poll::PolledChip>& chips, std::string_view id,
                   std::string_view quantity, std::string_view payload) {
    const kalo::poll::PolledChip* chip = nullptr;
    for (const auto& c : chips)
        if (chipId(c) == id) chip = &c;
    if (chip == nullptr) throw std::invalid_argument("no such setting");
    const auto& type = typeOf(*chip);
    for (const auto& e : entitiesOf(type, true)) {
        if (!e.command || e.quantity != quantity) continue;
        if (e.component == "switch") {
            if (payload != "ON" && payload != "OFF")
                throw std::invalid_argument("a switch takes ON or OFF");
            return {*chip,
                    chips::Change::pin(static_cast<unsigned>(std::stoi(e.quantity.substr(3))),
                                       payload == "ON")};
        }
        if (e.component == "button") {
            if (payload != "PRESS") throw std::invalid_argument("a button takes PRESS");
            return {*chip, chips::Change::command(e.quantity)};
        }
        // A limit, in its measurement's unit.
        const auto* limit = chips::findLimit(type, e.quantity);
        const auto* reg = chips::findRegister(type.registers, limit->registerName);
        std::string fault;
        const auto value = kalo::readDecimalNumber(payload, fault);
        if (!value)
            throw std::invalid_argument(e.name + " takes a number in " +
                                        e.extra.value("unit_of_measurement", "its unit") + ": '" +
                                        std::string(payload) + "' " + fault);
        return {*chip, chips::Change::limit(e.quantity, *value), reg != nullptr && reg->wears};
    }
    throw std::invalid_argument("no such setting");
}

}  // namespace kalo::mqtt
