#include "kalo/BusNumbers.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "kalo/Error.h"
#include "support/Trap.h"

extern char** environ;

namespace kalo {

namespace {

constexpr std::string_view kBusPrefix = "KALO_BUS_";

std::optional<unsigned long> parseNumber(std::string_view text, int base = 10) {
    unsigned long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A port number as the tool's --port takes one: decimal, or hexadecimal after 0x.
std::optional<unsigned long> portNumberOf(std::string_view value) {
    if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X'))
        return parseNumber(value.substr(2), 16);
    return parseNumber(value);
}

std::string howToName(unsigned bus) {
    const std::string n = std::to_string(bus);
    return "set KALO_BUS_" + n + " (this bus) or KALO_PORT (every bus) to the bridge's device: " +
           "a path such as /dev/ttyUSB0 or /dev/serial/by-id/..., usb:SERIAL, or a port number";
}

BusBridge fromValue(unsigned bus, std::string variable, std::string_view value) {
    BusBridge bridge;
    bridge.variable = std::move(variable);
    if (auto number = portNumberOf(value)) {
        if (*number < 1 || *number > 255)
            detail::raise(SERIAL_CANNOT_OPEN, bridge.variable + "=" + std::string(value) +
                                                  " is not a port number (1 to 255); " +
                                                  howToName(bus));
        bridge.portNumber = static_cast<std::uint8_t>(*number);
        return bridge;
    }
    if (value.find('\0') != std::string_view::npos || value == "usb:")
        detail::raise(SERIAL_CANNOT_OPEN, bridge.variable + " names no bridge; " + howToName(bus));
    bridge.devicePath = std::string(value);
    return bridge;
}

const char* variableValue(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value && *value ? value : nullptr;
}

}  // namespace

std::optional<BusBridge> configuredBusBridge(unsigned bus) {
    return detail::trap("kalo: busBridge", [&]() -> std::optional<BusBridge> {
        std::string own = std::string(kBusPrefix) + std::to_string(bus);
        if (const char* value = variableValue(own)) return fromValue(bus, own, value);
        if (const char* value = variableValue("KALO_PORT"))
            return fromValue(bus, "KALO_PORT", value);
        return std::nullopt;
    });
}

BusBridge busBridge(unsigned bus) {
    auto bridge = configuredBusBridge(bus);
    if (!bridge)
        throw Error(SERIAL_CANNOT_OPEN, "kalo: busBridge",
                    "Bus " + std::to_string(bus) + " names no bridge: " + howToName(bus));
    return *bridge;
}

Bridge openBusBridge(unsigned bus) {
    BusBridge bridge = detail::trap("Bridge: open", [&] { return busBridge(bus); });
    return bridge.portNumber != 0 ? Bridge(bridge.portNumber) : Bridge(bridge.devicePath);
}

std::vector<unsigned> busNumbersWithOwnBridge() {
    std::vector<unsigned> buses;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        if (!text.starts_with(kBusPrefix)) continue;
        auto equals = text.find('=');
        if (equals == std::string_view::npos || equals + 1 == text.size()) continue;
        auto number = parseNumber(text.substr(kBusPrefix.size(), equals - kBusPrefix.size()));
        if (number && *number <= kMaxBusNumber) buses.push_back(static_cast<unsigned>(*number));
    }
    std::sort(buses.begin(), buses.end());
    buses.erase(std::unique(buses.begin(), buses.end()), buses.end());
    return buses;
}

}  // namespace kalo
