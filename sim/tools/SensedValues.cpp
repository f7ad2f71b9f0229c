#include "SensedValues.h"

#include "kalo_i2ctext/Numbers.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "kalo_i2ctext/Numbers.h"
#include "kalo_sim/kalo_sim.h"

namespace kalo::sim::program {

const char* const kControlCommands =
    "  set ADDR temperature DEGC   a DS1631 or DS1775 (-55..125)\n"
    "  set ADDR voltage VOLTS      the ADS1100's input Vin+ - Vin- (-10..10)\n"
    "  set ADDR pins LEVELS        what drives an MCP23016's pins (16 bits, port 1 high) or a\n"
    "                              PCF8574A's (8 bits); 1 = high, 0 = pulled low\n"
    "  show                        what each chip senses\n"
    "  hold-sda ADDR               the slave at ADDR holds SDA low, as one left mid-byte by a\n"
    "                              host that died during a read, until a receive clocks it\n"
    "  hangup                      the line hangs up, as an unplugged adapter\n"
    "  reconnect                   plugged in again, on a new terminal (--link follows it)\n"
    "  help                        the list of these commands";

namespace {

// Numbers as every number a user types is read (kalo_i2ctext): a leading 0 refused, not octal.
double number(std::string_view text, std::string_view what) {
    return kalo::i2ctext::parseDecimal(text, what);
}

long integer(std::string_view text, std::string_view what, long most) {
    const std::string s(text);
    const long long value = kalo::i2ctext::parseNumber(text, what);
    if (value < 0 || value > most) {
        char range[32];
        std::snprintf(range, sizeof range, "0..0x%lX", most);
        throw std::invalid_argument(std::string(what) + ": \"" + s + "\" is outside " + range);
    }
    return static_cast<long>(value);
}

std::uint8_t addressOf(std::string_view text) {
    return static_cast<std::uint8_t>(integer(text, "address", 0x7F));
}

std::string name(const ChipModel& chip, std::uint8_t address) {
    return std::string(chip.typeName()) + "@" + SimulatedBridge::hex(address);
}

std::string shortest(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> result;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r')
            ++end;
        if (end > at) result.push_back(line.substr(at, end - at));
        at = end;
    }
    return result;
}

}  // namespace

std::string setSensedValue(SimulatedBridge& bridge, std::string_view addressText,
                           std::string_view quantity, std::string_view value) {
    const std::uint8_t address = addressOf(addressText);
    if (!bridge.hasChipAt(address))
        throw std::invalid_argument("no chip at " + SimulatedBridge::hex(address));
    ChipModel& chip = bridge.chipAt(address);
    const std::string who = name(chip, address);
    if (quantity == "temperature") {
        const double degrees = number(value, "temperature");
        if (degrees < -55 || degrees > 125)
            throw std::invalid_argument("temperature: " + std::string(value) +
                                        " is outside what the chip measures, -55..125 degC");
        if (auto* ds1631 = dynamic_cast<Ds1631Model*>(&chip))
            ds1631->setTemperature(degrees);
        else if (auto* ds1775 = dynamic_cast<Ds1775Model*>(&chip))
            ds1775->setTemperature(degrees);
        else
            throw std::invalid_argument(who + " senses no temperature");
        return who + " temperature " + shortest(degrees) + " degC";
    }
    if (quantity == "voltage") {
        auto* ads1100 = dynamic_cast<Ads1100Model*>(&chip);
        if (ads1100 == nullptr) throw std::invalid_argument(who + " has no analog input");
        const double volts = number(value, "voltage");
        if (std::abs(volts) > 10)
            throw std::invalid_argument("voltage: " + std::string(value) + " is outside -10..10 V");
        ads1100->setInputVoltage(volts);
        return who + " voltage " + shortest(volts) + " V";
    }
    if (quantity == "pins") {
        char text[16];
        if (auto* mcp = dynamic_cast<Mcp23016Model*>(&chip)) {
            const long levels = integer(value, "pins", 0xFFFF);
            mcp->setExternalLevels(0, static_cast<std::uint8_t>(levels & 0xFF));
            mcp->setExternalLevels(1, static_cast<std::uint8_t>(levels >> 8));
            std::snprintf(text, sizeof text, "0x%04lX", levels);
            return who + " pins " + text;
        }
        if (auto* pcf = dynamic_cast<Pcf8574aModel*>(&chip)) {
            const long levels = integer(value, "pins", 0xFF);
            pcf->setExternalLevels(static_cast<std::uint8_t>(levels));
            std::snprintf(text, sizeof text, "0x%02lX", levels);
            return who + " pins " + text;
        }
        throw std::invalid_argument(who + " has no I/O pins");
    }
    throw std::invalid_argument("\"" + std::string(quantity) +
                                "\" is none of temperature, voltage, pins");
}

std::string describeSensedValues(const SimulatedBridge& bridge) {
    std::string text;
    for (const auto& [address, chip] : bridge.chips()) {
        std::string line;
        char levels[16];
        if (auto* ds1631 = dynamic_cast<Ds1631Model*>(chip.get())) {
            line = "temperature " + shortest(ds1631->temperature()) + " degC";
        } else if (auto* ds1775 = dynamic_cast<Ds1775Model*>(chip.get())) {
            line = "temperature " + shortest(ds1775->temperature()) + " degC";
        } else if (auto* ads1100 = dynamic_cast<Ads1100Model*>(chip.get())) {
            line = "voltage " + shortest(ads1100->inputVoltage()) + " V";
        } else if (auto* mcp = dynamic_cast<Mcp23016Model*>(chip.get())) {
            std::snprintf(levels, sizeof levels, "0x%02X%02X", mcp->externalLevels(1),
                          mcp->externalLevels(0));
            line = std::string("pins ") + levels;
        } else if (auto* pcf = dynamic_cast<Pcf8574aModel*>(chip.get())) {
            std::snprintf(levels, sizeof levels, "0x%02X", pcf->externalLevels());
            line = std::string("pins ") + levels;
        } else {
            continue;
        }
        if (!text.empty()) text += '\n';
        text += name(*chip, address) + " " + line;
    }
    return text;
}

std::string runControlCommand(SimulatedBridge& bridge, std::string_view line,
                              const std::string& link) {
    const auto w = words(line);
    if (w.empty()) return "";
    if (w[0] == "set" && w.size() == 4) return setSensedValue(bridge, w[1], w[2], w[3]);
    if (w[0] == "show" && w.size() == 1) return describeSensedValues(bridge);
    if (w[0] == "help" && w.size() == 1) return std::string("commands:\n") + kControlCommands;
    if (w[0] == "hold-sda" && w.size() == 2) {
        const std::uint8_t address = addressOf(w[1]);
        bridge.holdSda(address);
        return "SDA held low by the slave at " + SimulatedBridge::hex(address);
    }
    if (w[0] == "hangup" && w.size() == 1) {
        bridge.hangUp();
        return "hung up";
    }
    if (w[0] == "reconnect" && w.size() == 1) {
        bridge.reconnect();
        const std::string path = bridge.devicePath();
        if (!link.empty()) {
            // Replaced in one step, so that a client opening the link meets the old terminal or
            // the new one, never no link.
            const std::string next = link + ".new";
            ::unlink(next.c_str());
            if (::symlink(path.c_str(), next.c_str()) != 0 ||
                ::rename(next.c_str(), link.c_str()) != 0)
                throw std::invalid_argument("reconnected on " + path + ", but cannot move " + link +
                                            ": " + std::strerror(errno));
        }
        return "reconnected on " + path;
    }
    throw std::invalid_argument("cannot do \"" + std::string(line) +
                                "\" (help lists the commands)");
}

}  // namespace kalo::sim::program
