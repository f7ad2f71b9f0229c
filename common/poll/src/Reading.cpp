#include "kalo_poll/Reading.h"

#include <map>
#include <stdexcept>

#include "kalo/Errno.h"
#include "kalo/Error.h"
#include "kalo/chips.h"

namespace kalo::poll {

namespace {

namespace chips = kalo::chips;

// The register under its table's name, as read.
void put(Reading& r, std::string_view name, std::uint32_t raw) {
    r.registers.push_back({std::string(name), raw});
}

void readDs1631(kalo::I2cBus& bus, Reading& r) {
    chips::Ds1631 chip(bus, r.chip.address);
    std::uint16_t temperature = chip.temperatureRegister();
    // A chip that has converted nothing holds a value no conversion gives: it is started and
    // its first conversion read, rather than that value shown.
    if (chips::Ds1631::isPowerUpValue(temperature)) {
        chip.measure();
        temperature = chip.temperatureRegister();
        r.started = true;
    }
    const std::uint16_t th = chip.thRegister(), tl = chip.tlRegister();
    put(r, "temperature", temperature);
    put(r, "th", th);
    put(r, "tl", tl);
    put(r, "configuration", chip.configurationByte());
    r.values = {{"temperature", chips::celsiusFromRegister(temperature)},
                {"th", chips::celsiusFromRegister(th)},
                {"tl", chips::celsiusFromRegister(tl)}};
}

void readDs1775(kalo::I2cBus& bus, Reading& r) {
    chips::Ds1775 chip(bus, r.chip.address);
    put(r, "configuration", chip.configurationByte());
    const std::uint16_t hyst = chip.tHystRegister(), os = chip.tOsRegister();
    const std::uint16_t temperature = chip.temperatureRegister();
    put(r, "t_hyst", hyst);
    put(r, "t_os", os);
    put(r, "temperature", temperature);
    r.values = {{"temperature", chips::celsiusFromRegister(temperature)},
                {"t_os", chips::celsiusFromRegister(os)},
                {"t_hyst", chips::celsiusFromRegister(hyst)}};
}

void readAds1100(kalo::I2cBus& bus, Reading& r, const ReadOptions& options) {
    chips::Ads1100 chip(bus, r.chip.address);
    // The configuration comes with the code: it tells the gain the code was converted at.
    const auto reading = chip.read();
    for (const auto& reg : chips::Ads1100::registers())
        if (reg.encoding == chips::Encoding::SignedCode)
            put(r, reg.name, static_cast<std::uint16_t>(reading.code));
    put(r, "configuration", reading.configuration);
    const auto configuration = chips::Ads1100Configuration::fromByte(reading.configuration);
    r.values = {
        {"volts", chips::ads1100Volts(reading.code, configuration, options.ads1100SupplyVolts)},
        {"code", static_cast<double>(reading.code)}};
}

void readMcp23016(kalo::I2cBus& bus, Reading& r) {
    chips::Mcp23016 chip(bus, r.chip.address);
    std::map<std::uint8_t, std::uint8_t> byCommand;
    for (const auto& reg : chips::Mcp23016::registers()) {
        byCommand[reg.command] = chip.readRegister(reg.command);
        put(r, reg.name, byCommand[reg.command]);
    }
    auto word = [&](std::uint8_t low, std::uint8_t high) {
        return static_cast<double>(byCommand[low] | (byCommand[high] << 8));
    };
    r.values = {{"pins", word(chips::Mcp23016::GP0, chips::Mcp23016::GP1)},
                {"outputs", word(chips::Mcp23016::OLAT0, chips::Mcp23016::OLAT1)}};
}

void readPcf8574a(kalo::I2cBus& bus, Reading& r) {
    chips::Pcf8574a chip(bus, r.chip.address);
    const std::uint8_t pins = chip.port();
    for (const auto& reg : chips::Pcf8574a::registers()) put(r, reg.name, pins);
    r.values = {{"pins", static_cast<double>(pins)}};
}

void readEeprom(kalo::I2cBus& bus, Reading& r) {
    chips::Eeprom24xx00 chip(bus, r.chip.address);
    std::vector<std::uint8_t> bytes(chips::Eeprom24xx00::kSize);
    chip.read(0, bytes);
    r.contents = std::move(bytes);
}

}  // namespace

std::optional<double> Reading::value(std::string_view quantity) const {
    for (const auto& v : values)
        if (v.quantity == quantity) return v.value;
    return std::nullopt;
}

std::optional<std::uint32_t> Reading::registerValue(std::string_view name) const {
    for (const auto& r : registers)
        if (r.name == name) return r.raw;
    return std::nullopt;
}

Reading readChip(kalo::I2cBus& bus, const PolledChip& chip, const ReadOptions& options) {
    Reading r;
    r.chip = chip;
    r.at = std::chrono::system_clock::now();
    const std::string& t = chip.type;
    if (t == "ds1631")
        readDs1631(bus, r);
    else if (t == "ds1775")
        readDs1775(bus, r);
    else if (t == "ads1100")
        readAds1100(bus, r, options);
    else if (t == "mcp23016")
        readMcp23016(bus, r);
    else if (t == "pcf8574a")
        readPcf8574a(bus, r);
    else if (t == "24xx00")
        readEeprom(bus, r);
    else
        throw std::invalid_argument("no readings known for a " + t);
    r.ok = true;
    return r;
}

Reading takeReading(kalo::I2cBus& bus, const PolledChip& chip, const ReadOptions& options) {
    // A failed reading holds nothing that was read before the failure: no value of the chip's.
    Reading failed;
    failed.chip = chip;
    failed.at = std::chrono::system_clock::now();
    try {
        return readChip(bus, chip, options);
    } catch (const kalo::Error& e) {
        failed.errorNumber = e.number();
        failed.errorSource = e.source();
        failed.error = e.description();
        failed.bridgeDown = kalo::bridgeUnreachable(e.number());
    } catch (const std::exception& e) {
        failed.error = e.what();
    }
    return failed;
}

}  // namespace kalo::poll
