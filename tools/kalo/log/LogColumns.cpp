#include "log/LogColumns.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>

#include "app/Tool.h"
#include "chips/Chips.h"
#include "kalo/chips.h"

namespace kalo::tool {

namespace {

namespace chips = kalo::chips;

// The shortest text that reads back as the same double: the register steps of the thermometers
// (1/16 degC) come out exact, with no trailing zeros.
std::string shortest(double value) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

// What a column of the type logs: the first thing it measures, unless that depends on a setting
// not given (a converter's volts without its reference), when it logs its raw value; a chip that
// measures nothing logs its pins.
struct Logged {
    std::string name;    // the reading's value
    std::string suffix;  // the column's unit: degC, V, code, pins
    double resolution;   // 0: set by a setting (six decimals); whole steps: a whole number
};

// A unit as a column name can hold it: °C as degC.
std::string unitSuffix(const chips::Unit& unit) {
    std::string symbol(unit.symbol);
    if (symbol.rfind("°", 0) == 0) return "deg" + symbol.substr(std::string("°").size());
    for (char c : symbol)
        if (!std::isalnum(static_cast<unsigned char>(c))) return std::string(unit.name);
    return symbol;
}

std::optional<Logged> loggedOf(const chips::ChipType& type, bool settingsGiven) {
    const chips::Measurement* raw = nullptr;
    const chips::Measurement* first = nullptr;
    for (const auto& m : type.measurements) {
        if (m.quantity.empty()) {
            if (raw == nullptr) raw = &m;
            continue;
        }
        if (first == nullptr) first = &m;
        if (!type.settings.empty() && !settingsGiven) continue;
        return Logged{std::string(m.name), unitSuffix(m.unit), m.resolution};
    }
    if (raw != nullptr) return Logged{std::string(raw->name), std::string(raw->name), 1};
    // A value that depends on a setting, with no raw one beside it (the INA219's volts and
    // amperes, for its shunt resistance): computed for the setting's default.
    if (first != nullptr) return Logged{std::string(first->name), unitSuffix(first->unit), 0};
    if (type.pins.count > 0) return Logged{std::string(type.pins.name), "pins", 1};
    return std::nullopt;
}

LoggedValue valueOf(const Logged& logged, double value) {
    if (logged.resolution == 0) {
        char text[32];
        std::snprintf(text, sizeof text, "%.6f", value);
        return {value, text};
    }
    if (logged.resolution >= 1 && logged.resolution == std::floor(logged.resolution))
        return {value, std::to_string(static_cast<long long>(value))};
    return {value, shortest(value)};
}

}  // namespace

std::string loggableChipTypes() {
    std::string names;
    for (const auto& type : chips::chipCatalog())
        if (loggedOf(type, false)) names += (names.empty() ? "" : " ") + std::string(type.name);
    return names;
}

LogColumn makeLogColumn(const std::string& spec, const LogColumnOptions& options) {
    const auto at = spec.find('@');
    const std::string typeName = spec.substr(0, at);
    const auto* type = chips::findChipType(typeName);
    if (type == nullptr || !loggedOf(*type, false))
        throw UsageError("'" + spec + "': the chip is one of " + loggableChipTypes() +
                         ", optionally with @ADDRESS");
    const std::uint8_t address =
        at == std::string::npos ? benchAddress(*type)
                                : parseChipAddress(spec.substr(at + 1), *type, spec + " address");
    // --vref gives the reference of the chips whose values are computed for one.
    chips::ReadOptions read;
    if (options.vref > 0 && chips::findSetting(*type, kReferenceSetting) != nullptr)
        read.settings[std::string(kReferenceSetting)] = options.vref;
    const Logged logged = *loggedOf(*type, !read.settings.empty());
    // One value read, and only what it needs: a chip that has converted nothing since power-up
    // (after every reconnect of a bridge that powers its bus anew) is started, and its first
    // conversion logged.
    read.values = {logged.name};

    LogColumn column;
    column.chip = std::string(type->name) + "@" + hexByte(address);
    column.name = column.chip + "_" + logged.suffix;
    column.read = [type, address, read, logged](kalo::I2cBus& bus) {
        const auto reading = chips::readChip(bus, *type, address, read);
        return valueOf(logged, reading.value(logged.name).value_or(0));
    };
    return column;
}

}  // namespace kalo::tool
