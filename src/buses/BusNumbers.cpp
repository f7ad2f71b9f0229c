#include "kalo/BusNumbers.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "kalo/Error.h"
#include "kalo/NumberText.h"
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

std::string hexByte(unsigned value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    return std::string("0x") + kDigits[(value >> 4) & 0xF] + kDigits[value & 0xF];
}

// "0x70/2" after a '#': the mux and its channel; nullopt when the text is not in that form (then
// part of a device path), a refusal when it is and names no channel.
std::optional<MuxChannel> channelOf(std::string_view text, std::string_view variable) {
    auto slash = text.find('/');
    if (slash == std::string_view::npos || text.find('/', slash + 1) != std::string_view::npos)
        return std::nullopt;
    auto isNumberish = [](std::string_view part) {
        return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) || c == 'x' || c == 'X';
        });
    };
    std::string_view muxText = text.substr(0, slash), channelText = text.substr(slash + 1);
    if (!isNumberish(muxText) || !isNumberish(channelText)) return std::nullopt;
    auto refuse = [&](const std::string& why) {
        detail::raise(SERIAL_CANNOT_OPEN, std::string(variable) + ": #" + std::string(text) +
                                              " names no mux channel: " + why +
                                              " (the form is BRIDGE#0x70/2: the mux's "
                                              "address, 0x08 to 0x77, and its channel, 0 to 7)");
    };
    std::string fault;
    auto mux = readWholeNumber(muxText, fault);
    if (!mux) refuse("the mux address " + std::string(muxText) + " " + fault);
    if (*mux < 0x08 || *mux > 0x77)
        refuse("the mux address " + hexByte(static_cast<unsigned>(*mux & 0xFF)) +
               " is outside 0x08 to 0x77");
    auto channel = readWholeNumber(channelText, fault);
    if (!channel) refuse("the channel " + std::string(channelText) + " " + fault);
    if (*channel < 0 || *channel >= static_cast<long long>(MuxChannel::kChannels))
        refuse("the channel " + std::string(channelText) + " is outside 0 to 7");
    return MuxChannel{static_cast<std::uint8_t>(*mux), static_cast<std::uint8_t>(*channel)};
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

namespace {

BusOnBridge onBridgeFrom(unsigned bus, std::string variable, std::string_view value) {
    BusOnBridge result;
    if (auto hash = value.rfind('#'); hash != std::string_view::npos) {
        result.channel = channelOf(value.substr(hash + 1), variable);
        if (result.channel) value = value.substr(0, hash);
        if (result.channel && value.empty())
            detail::raise(SERIAL_CANNOT_OPEN,
                          variable + " names no bridge before its #MUX/CHANNEL; " + howToName(bus));
    }
    result.bridge = fromValue(bus, std::move(variable), value);
    return result;
}

}  // namespace

std::optional<BusOnBridge> configuredBusOnBridge(unsigned bus) {
    return detail::trap("kalo: busBridge", [&]() -> std::optional<BusOnBridge> {
        std::string own = std::string(kBusPrefix) + std::to_string(bus);
        if (const char* value = variableValue(own)) return onBridgeFrom(bus, own, value);
        if (const char* value = variableValue("KALO_PORT"))
            return onBridgeFrom(bus, "KALO_PORT", value);
        return std::nullopt;
    });
}

BusOnBridge busOnBridge(unsigned bus) {
    auto found = configuredBusOnBridge(bus);
    if (!found)
        throw Error(SERIAL_CANNOT_OPEN, "kalo: busBridge",
                    "Bus " + std::to_string(bus) + " names no bridge: " + howToName(bus));
    return *found;
}

BusOnBridge parseBusOnBridge(std::string_view value, std::string_view variable) {
    return detail::trap("kalo: parseBusOnBridge", [&] {
        if (value.empty())
            detail::raise(SERIAL_CANNOT_OPEN, std::string(variable) + " names no bridge");
        // Not a bus number's variable: the advice is the general one.
        return onBridgeFrom(1, std::string(variable), value);
    });
}

std::string busName(unsigned parentBus, const std::optional<MuxChannel>& channel) {
    std::string name = "kalo bus " + std::to_string(parentBus);
    if (channel)
        name +=
            " mux " + hexByte(channel->muxAddress) + " channel " + std::to_string(channel->channel);
    return name;
}

std::optional<BusBridge> configuredBusBridge(unsigned bus) {
    auto found = configuredBusOnBridge(bus);
    if (!found) return std::nullopt;
    return found->bridge;
}

BusBridge busBridge(unsigned bus) {
    auto bridge = configuredBusBridge(bus);
    if (!bridge)
        throw Error(SERIAL_CANNOT_OPEN, "kalo: busBridge",
                    "Bus " + std::to_string(bus) + " names no bridge: " + howToName(bus));
    return *bridge;
}

namespace {

Bridge openBridge(const BusBridge& bridge) {
    return bridge.portNumber != 0 ? Bridge(bridge.portNumber) : Bridge(bridge.devicePath);
}

}  // namespace

Bridge openBusBridge(unsigned bus) {
    BusOnBridge found = detail::trap("Bridge: open", [&] {
        BusOnBridge onBridge = busOnBridge(bus);
        if (onBridge.channel)
            detail::raise(SERIAL_CANNOT_OPEN,
                          "Bus " + std::to_string(bus) + " is channel " +
                              std::to_string(onBridge.channel->channel) + " of the mux at " +
                              hexByte(onBridge.channel->muxAddress) + " (" +
                              onBridge.bridge.variable +
                              "): its transactions need the channel selected; open it with "
                              "openBus()");
        return onBridge;
    });
    return openBridge(found.bridge);
}

OpenedBus::OpenedBus(Bridge bridge, std::optional<MuxChannel> channel)
    : bridge_(std::move(bridge)), channel_(channel) {
    if (channel_) muxed_ = std::make_unique<MuxedBus>(bridge_, *channel_);
}

OpenedBus::~OpenedBus() = default;

void OpenedBus::transfer(std::span<I2cMessage> messages) {
    if (muxed_) return muxed_->transfer(messages);
    bridge_.transfer(messages);
}

std::unique_ptr<OpenedBus> openBus(const BusOnBridge& bus) {
    return detail::trap("Bridge: open", [&] {
        return std::make_unique<OpenedBus>(openBridge(bus.bridge), bus.channel);
    });
}

std::unique_ptr<OpenedBus> openBus(unsigned bus) {
    return detail::trap("Bridge: open", [&] { return openBus(busOnBridge(bus)); });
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
