#include "log/LogColumns.h"

#include <charconv>
#include <cstdio>
#include <string_view>

#include "app/Tool.h"
#include "chips/Chips.h"
#include "kalo/chips.h"

namespace kalo::tool {

namespace {

namespace chips = kalo::chips;

// The chip types a log can follow: those with one reading worth logging.
constexpr std::string_view kLoggable[] = {"ds1631", "ds1775", "ads1100", "mcp23016", "pcf8574a"};

// The shortest text that reads back as the same double: the register steps of the thermometers
// (1/16 degC) come out exact, with no trailing zeros.
std::string shortest(double value) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

LoggedValue temperature(double celsius) {
    return {celsius, shortest(celsius)};
}

LoggedValue pinsValue(unsigned pins) {
    return {static_cast<double>(pins), std::to_string(pins)};
}

}  // namespace

std::string loggableChipTypes() {
    std::string names;
    for (auto type : kLoggable) names += (names.empty() ? "" : " ") + std::string(type);
    return names;
}

LogColumn makeLogColumn(const std::string& spec, const LogColumnOptions& options) {
    const auto at = spec.find('@');
    const std::string typeName = spec.substr(0, at);
    bool loggable = false;
    for (auto type : kLoggable) loggable = loggable || typeName == type;
    if (!loggable)
        throw UsageError("'" + spec + "': the chip is one of " + loggableChipTypes() +
                         ", optionally with @ADDRESS");
    const auto& type = chipType(typeName);
    const std::uint8_t address = at == std::string::npos
                                     ? benchAddress(typeName)
                                     : parseAddress(spec.substr(at + 1), type.firstAddress,
                                                    type.lastAddress, spec + " address");

    LogColumn column;
    column.chip = typeName + "@" + hexByte(address);
    if (typeName == "ds1631") {
        column.name = column.chip + "_degC";
        // A chip that has converted nothing since power-up (after every reconnect of a bridge
        // that powers its bus anew) is started, and its first conversion logged.
        column.read = [address](kalo::I2cBus& bus) {
            return temperature(chips::Ds1631(bus, address).measure());
        };
    } else if (typeName == "ds1775") {
        column.name = column.chip + "_degC";
        column.read = [address](kalo::I2cBus& bus) {
            return temperature(chips::Ds1775(bus, address).temperature());
        };
    } else if (typeName == "ads1100" && options.vref > 0) {
        column.name = column.chip + "_V";
        column.read = [address, vref = options.vref](kalo::I2cBus& bus) {
            const auto reading = chips::Ads1100(bus, address).read();
            const double volts = chips::ads1100Volts(
                reading.code, chips::Ads1100Configuration::fromByte(reading.configuration), vref);
            char text[32];
            std::snprintf(text, sizeof text, "%.6f", volts);
            return LoggedValue{volts, text};
        };
    } else if (typeName == "ads1100") {
        column.name = column.chip + "_code";
        column.read = [address](kalo::I2cBus& bus) {
            const std::int16_t code = chips::Ads1100(bus, address).code();
            return LoggedValue{static_cast<double>(code), std::to_string(code)};
        };
    } else if (typeName == "mcp23016") {
        column.name = column.chip + "_pins";
        // GP1 in the high byte, as the pins are numbered (GP0.0 = bit 0 ... GP1.7 = bit 15).
        column.read = [address](kalo::I2cBus& bus) {
            return pinsValue(chips::Mcp23016(bus, address).pins());
        };
    } else {
        column.name = column.chip + "_pins";
        column.read = [address](kalo::I2cBus& bus) {
            return pinsValue(chips::Pcf8574a(bus, address).port());
        };
    }
    return column;
}

}  // namespace kalo::tool
