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

// A sensed value as the commands print it: pins as bits in hex, other values as they are.
std::string shown(const Sensed& sensed, double value) {
    if (sensed.whole) {
        char text[16];
        std::snprintf(text, sizeof text, sensed.maximum > 0xFF ? "0x%04llX" : "0x%02llX",
                      static_cast<unsigned long long>(value));
        return text;
    }
    return shortest(value) + (sensed.unit.empty() ? "" : " " + sensed.unit);
}

}  // namespace

std::string setSensedValue(SimulatedBridge& bridge, std::string_view addressText,
                           std::string_view quantity, std::string_view value) {
    const std::uint8_t address = addressOf(addressText);
    if (!bridge.hasChipAt(address))
        throw std::invalid_argument("no chip at " + SimulatedBridge::hex(address));
    ChipModel& chip = bridge.chipAt(address);
    const std::string who = name(chip, address);
    // What the chip says it senses, each with its range: nothing here knows a model.
    for (const Sensed& sensed : chip.sensed()) {
        if (sensed.quantity != quantity) continue;
        const double v =
            sensed.whole
                ? static_cast<double>(integer(value, quantity, static_cast<long>(sensed.maximum)))
                : number(value, quantity);
        if (v < sensed.minimum || v > sensed.maximum)
            throw std::invalid_argument(std::string(quantity) + ": " + std::string(value) +
                                        " is outside what the chip senses, " +
                                        shortest(sensed.minimum) + ".." + shortest(sensed.maximum) +
                                        " " + sensed.unit);
        chip.sense(quantity, v);
        return who + " " + sensed.quantity + " " + shown(sensed, v);
    }
    throw std::invalid_argument(who + " senses no " + std::string(quantity));
}

std::string describeSensedValues(const SimulatedBridge& bridge) {
    std::string text;
    for (const auto& [address, chip] : bridge.chips()) {
        for (const Sensed& sensed : chip->sensed()) {
            if (!text.empty()) text += '\n';
            text +=
                name(*chip, address) + " " + sensed.quantity + " " + shown(sensed, sensed.value);
        }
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
