#include "chips/Chips.h"

#include <cstdio>

namespace kalo::tool {

std::string bitsText(std::uint8_t value) {
    std::string text = "0b";
    for (int bit = 7; bit >= 0; --bit) {
        text += bitOf(value, bit) ? '1' : '0';
        if (bit == 4) text += '_';
    }
    return text;
}

void addAddressOption(CLI::App& command, std::string& text, std::uint8_t defaultAddress,
                      std::uint8_t first, std::uint8_t last) {
    text = hexByte(defaultAddress);
    command
        .add_option("--address,-a", text,
                    "The chip's 7-bit address, " + hexByte(first) + ".." + hexByte(last))
        ->type_name("ADDR")
        ->capture_default_str();
}

CLI::App* addAction(CLI::App& parent, Action& action, const std::string& name,
                    const std::string& help, std::function<void(Context&)> run) {
    auto* sub = parent.add_subcommand(name, help);
    sub->callback([&action, run = std::move(run)] { action = run; });
    return sub;
}

#if KALO_TOOL_HAVE_TEMPERATURES
std::string temperatureText(const Temperature_structure& t) {
    char reg[8];
    std::snprintf(reg, sizeof reg, "0x%02X%02X", t.bytRawTemperatureSensorRegister_MSB,
                  t.bytRawTemperatureSensorRegister_LSB);
    return t.strTemperature_degC + " °C  (" + t.strTemperature_degF + " °F, register " + reg + ")";
}

json temperatureJson(const Temperature_structure& t) {
    char reg[8];
    std::snprintf(reg, sizeof reg, "0x%02X%02X", t.bytRawTemperatureSensorRegister_MSB,
                  t.bytRawTemperatureSensorRegister_LSB);
    return {{"celsius", t.dblTemperature_degC},
            {"fahrenheit", t.dblTemperature_degF},
            {"register", reg},
            {"text_celsius", t.strTemperature_degC},
            {"text_fahrenheit", t.strTemperature_degF}};
}

TemperatureInput parseTemperature(const std::string& text, const std::string& what) {
    std::string number = text;
    bool celsius = true;
    if (!number.empty() && (number.back() == 'F' || number.back() == 'f')) {
        celsius = false;
        number.pop_back();
    } else if (!number.empty() && (number.back() == 'C' || number.back() == 'c')) {
        number.pop_back();
    }
    double value = 0;
    try {
        value = parseNumber(number, what);
    } catch (const UsageError&) {
        // Named as given, not as stripped of its unit.
        parseNumber(text, what);
        throw UsageError(what + ": '" + text + "' is not a temperature (28, 28C, 82.4F)");
    }
    double celsiusValue = celsius ? value : (value - 32) * 5 / 9;
    if (celsiusValue < -55 || celsiusValue > 125)
        throw UsageError(what + ": " + text + " is outside -55..125 °C (-67..257 °F)");
    return {value, celsius};
}

bool isPowerUpTemperature(const Temperature_structure& t) {
    return t.bytRawTemperatureSensorRegister_MSB == 0xC4 &&
           t.bytRawTemperatureSensorRegister_LSB == 0x00;
}

int parseResolution(const std::string& text) {
    long long bits = parseInteger(text, "resolution");
    if (bits < 9 || bits > 12) throw UsageError("resolution: 9, 10, 11 or 12 bits");
    return static_cast<int>(bits - 9);
}
#endif

std::string ackText(std::uint8_t code) {
    const char* name = kalo::toString(static_cast<kalo::ACK_NACK_CODE>(code));
    return *name ? name : "ack code " + hexByte(code);
}

}  // namespace kalo::tool
