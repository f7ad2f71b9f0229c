#include "ChipDrivers.h"

#include <cmath>
#include <stdexcept>

#include "kalo/Error.h"
#include "kalo/chips.h"
#include "kalo_poll/Reading.h"

namespace kalo::web {

namespace {

namespace chips = kalo::chips;
using chips::ChipType;
using chips::Field;
using chips::Register;

// The member, or null when the request has none (operator[] of a const json must not be asked
// for a missing one).
const json& member(const json& request, const char* name) {
    static const json none;
    if (!request.is_object()) return none;
    auto it = request.find(name);
    return it != request.end() ? *it : none;
}

std::string actionOf(const json& request) {
    const json& action = member(request, "action");
    return action.is_string() ? action.get<std::string>() : "";
}

long long integerField(const json& request, const char* name, long long low, long long high) {
    const json& value = member(request, name);
    if (!value.is_number_integer())
        throw std::invalid_argument(std::string("'") + name + "' must be a whole number");
    const auto v = value.get<long long>();
    if (v < low || v > high)
        throw std::invalid_argument(std::string("'") + name + "' must be " + std::to_string(low) +
                                    ".." + std::to_string(high));
    return v;
}

double numberField(const json& request, const char* name) {
    const json& value = member(request, name);
    if (!value.is_number() || !std::isfinite(value.get<double>()))
        throw std::invalid_argument(std::string("'") + name + "' must be a number");
    return value.get<double>();
}

// A value the chip layer refuses is the request's fault, not the bus's: reported as such, and
// before anything reaches the chip.
template <class Check>
void refusedAsInvalid(Check&& check) {
    try {
        check();
    } catch (const kalo::Error& e) {
        throw std::invalid_argument(e.description());
    }
}

// A temperature for a threshold register, in °C, as the chip layer can write it.
double temperatureField(const json& request) {
    const double celsius = numberField(request, "value");
    refusedAsInvalid([&] { chips::registerFromCelsius(celsius); });
    return celsius;
}

std::uint8_t byteField(const json& request, const char* name) {
    return static_cast<std::uint8_t>(integerField(request, name, 0, 0xFF));
}

const char* encodingText(chips::Encoding encoding) {
    switch (encoding) {
        case chips::Encoding::Fields:
            return "fields";
        case chips::Encoding::Byte:
            return "byte";
        case chips::Encoding::Temperature:
            return "temperature";
        case chips::Encoding::SignedCode:
            return "code";
    }
    return "byte";
}

// The register the request names; a chip with one writable register needs no name.
const Register& requestedRegister(const ChipType& type, const json& request) {
    const json& name = member(request, "register");
    if (name.is_string()) {
        if (const Register* reg = chips::findRegister(type.registers, name.get<std::string>()))
            return *reg;
        throw std::invalid_argument(chipLabel(type) + ": no register '" + name.get<std::string>() +
                                    "'");
    }
    const Register* only = nullptr;
    int writable = 0;
    for (const auto& reg : type.registers)
        if (reg.writable) only = &reg, ++writable;
    if (writable == 1) return *only;
    throw std::invalid_argument("'register' must name one of " + chipLabel(type) + "'s registers");
}

// The register of fields a "configure" changes: the one named, else the chip's only one.
const Register& fieldsRegister(const ChipType& type, const json& request) {
    if (!member(request, "register").is_null()) return requestedRegister(type, request);
    const Register* only = nullptr;
    int count = 0;
    for (const auto& reg : type.registers)
        if (reg.writable && reg.encoding == chips::Encoding::Fields) only = &reg, ++count;
    if (count == 1) return *only;
    throw std::invalid_argument("'register' must name the register to configure");
}

const Register& writableRegister(const ChipType& type, const json& request) {
    const Register& reg = requestedRegister(type, request);
    if (!reg.writable)
        throw std::invalid_argument(chipLabel(type) + ": " + std::string(reg.name) +
                                    " is read-only");
    return reg;
}

// The register's value with the fields the request names changed, each value checked by the
// chip layer; fields the chip does not let be written go back as 0.
std::uint32_t withFields(const Register& reg, std::uint32_t value, const json& changes) {
    if (!changes.is_object()) throw std::invalid_argument("'fields' must be an object");
    for (const auto& item : changes.items()) {
        const Field* field = chips::findField(reg, item.key());
        if (field == nullptr)
            throw std::invalid_argument(std::string(reg.name) + " has no field '" + item.key() +
                                        "'");
        if (!item.value().is_number_integer() || item.value().get<long long>() < 0)
            throw std::invalid_argument("field '" + item.key() + "' takes a whole number");
        const auto wanted = item.value().get<std::uint32_t>();
        refusedAsInvalid([&] { chips::checkFieldValue(*field, wanted); });
        value = field->with(value, wanted);
    }
    for (const auto& field : reg.fields)
        if (!field.writable) value = field.with(value, 0);
    return value;
}

// One register as read, as its encoding reads.
json registerValue(const Register& reg, std::uint32_t raw) {
    json j = {{"raw", raw}};
    switch (reg.encoding) {
        case chips::Encoding::Temperature:
            j["celsius"] = chips::celsiusFromRegister(static_cast<std::uint16_t>(raw));
            break;
        case chips::Encoding::SignedCode:
            j["code"] = static_cast<std::int16_t>(static_cast<std::uint16_t>(raw));
            break;
        case chips::Encoding::Fields: {
            json fields = json::object();
            for (const auto& field : reg.fields) fields[std::string(field.name)] = field.of(raw);
            j["fields"] = fields;
            break;
        }
        case chips::Encoding::Byte:
            break;
    }
    return j;
}

// Collects what was read, register by register.
class Registers {
  public:
    explicit Registers(std::span<const Register> table) : table_(table) {}
    void put(std::string_view name, std::uint32_t raw) {
        if (const Register* reg = chips::findRegister(table_, name))
            values_[std::string(name)] = registerValue(*reg, raw);
    }
    json take() { return {{"registers", std::move(values_)}}; }

  private:
    std::span<const Register> table_;
    json values_ = json::object();
};

std::uint8_t withBit(std::uint8_t value, long long bit, bool on) {
    return static_cast<std::uint8_t>(on ? value | (1u << bit) : value & ~(1u << bit));
}

// ---- DS1631 ------------------------------------------------------------------------------------

json changeDs1631(const ChipType& type, kalo::I2cBus& bus, std::uint8_t address,
                  const json& request) {
    chips::Ds1631 chip(bus, address);
    const std::string action = actionOf(request);
    if (action == "start") {
        chip.start();
    } else if (action == "stop") {
        chip.stop();
    } else if (action == "reset") {
        chip.softwareReset();
    } else if (action == "write") {
        const Register& reg = writableRegister(type, request);
        if (reg.name == "th")
            chip.th(temperatureField(request));
        else if (reg.name == "tl")
            chip.tl(temperatureField(request));
        else
            chip.configuration(byteField(request, "value"));
    } else if (action == "configure") {
        const Register& reg = fieldsRegister(type, request);
        chip.configuration(static_cast<std::uint8_t>(
            withFields(reg, chip.configurationByte(), member(request, "fields"))));
    } else {
        throw std::invalid_argument("DS1631: no action '" + action + "'");
    }
    return {{"done", action}};
}

// ---- DS1775 ------------------------------------------------------------------------------------

json changeDs1775(const ChipType& type, kalo::I2cBus& bus, std::uint8_t address,
                  const json& request) {
    chips::Ds1775 chip(bus, address);
    const std::string action = actionOf(request);
    if (action == "write") {
        const Register& reg = writableRegister(type, request);
        if (reg.name == "t_os")
            chip.tOs(temperatureField(request));
        else if (reg.name == "t_hyst")
            chip.tHyst(temperatureField(request));
        else
            chip.configuration(byteField(request, "value"));
    } else if (action == "configure") {
        const Register& reg = fieldsRegister(type, request);
        chip.configuration(static_cast<std::uint8_t>(
            withFields(reg, chip.configurationByte(), member(request, "fields"))));
    } else {
        throw std::invalid_argument("DS1775: no action '" + action + "'");
    }
    return {{"done", action}};
}

// ---- ADS1100 -----------------------------------------------------------------------------------

json changeAds1100(const ChipType& type, kalo::I2cBus& bus, std::uint8_t address,
                   const json& request) {
    chips::Ads1100 chip(bus, address);
    const std::string action = actionOf(request);
    if (action == "start") {
        chip.startConversion();
    } else if (action == "write") {
        writableRegister(type, request);
        chip.configuration(byteField(request, "value"));
    } else if (action == "configure") {
        const Register& reg = fieldsRegister(type, request);
        chip.configuration(static_cast<std::uint8_t>(
            withFields(reg, chip.configurationByte(), member(request, "fields"))));
    } else {
        throw std::invalid_argument("ADS1100: no action '" + action + "'");
    }
    return {{"done", action}};
}

// ---- MCP23016 ----------------------------------------------------------------------------------

json changeMcp23016(const ChipType& type, kalo::I2cBus& bus, std::uint8_t address,
                    const json& request) {
    chips::Mcp23016 chip(bus, address);
    const std::string action = actionOf(request);
    const Register& reg = writableRegister(type, request);
    std::uint8_t value = 0;
    if (action == "write") {
        value = byteField(request, "value");
    } else if (action == "bit") {
        const auto bit = integerField(request, "bit", 0, 7);
        const bool on = integerField(request, "value", 0, 1) == 1;
        // A port's pins read what drives them: a GP bit changes in the output latch, as the
        // `kalo mcp23016 bit` command does.
        std::uint8_t from = reg.command;
        if (reg.command == chips::Mcp23016::GP0) from = chips::Mcp23016::OLAT0;
        if (reg.command == chips::Mcp23016::GP1) from = chips::Mcp23016::OLAT1;
        value = withBit(chip.readRegister(from), bit, on);
    } else {
        throw std::invalid_argument("MCP23016: no action '" + action + "'");
    }
    chip.writeRegister(reg.command, value);
    return {{"done", action}, {"value", value}};
}

// ---- PCF8574A ----------------------------------------------------------------------------------

json changePcf8574a(const ChipType& type, kalo::I2cBus& bus, std::uint8_t address,
                    const json& request) {
    chips::Pcf8574a chip(bus, address);
    const std::string action = actionOf(request);
    writableRegister(type, request);
    std::uint8_t value = 0;
    if (action == "write") {
        value = byteField(request, "value");
    } else if (action == "bit") {
        const auto bit = integerField(request, "bit", 0, 7);
        const bool on = integerField(request, "value", 0, 1) == 1;
        // The latch cannot be read: the pins as read with one bit changed, as `kalo pcf8574a
        // bit` does.
        value = withBit(chip.port(), bit, on);
    } else {
        throw std::invalid_argument("PCF8574A: no action '" + action + "'");
    }
    chip.port(value);
    return {{"done", action}, {"latch", value}};
}

// ---- 24xx00 ------------------------------------------------------------------------------------

json changeEeprom(kalo::I2cBus& bus, std::uint8_t address, const json& request) {
    const std::string action = actionOf(request);
    if (action != "write") throw std::invalid_argument("24xx00: no action '" + action + "'");
    constexpr auto kSize = chips::Eeprom24xx00::kSize;
    const json& changes = member(request, "bytes");
    if (!changes.is_array() || changes.size() > kSize)
        throw std::invalid_argument("'bytes' must be a list of at most " + std::to_string(kSize) +
                                    " {offset, value}");
    std::vector<std::pair<std::uint8_t, std::uint8_t>> writes;
    for (const json& c : changes)
        writes.emplace_back(static_cast<std::uint8_t>(integerField(c, "offset", 0, kSize - 1)),
                            byteField(c, "value"));
    // Each write waits out the chip's write cycle as the chip layer polls for it.
    chips::Eeprom24xx00 chip(bus, address);
    for (auto [offset, value] : writes) chip.write(offset, value);
    // What it holds now, read as the poll loops read it.
    json result = {{"bytes", kalo::poll::readChip(bus, {"24xx00", address}).contents}};
    result["written"] = writes.size();
    return result;
}

}  // namespace

std::string chipLabel(const ChipType& type) {
    const auto space = type.title.find(' ');
    return std::string(space == std::string_view::npos || space == 0 ? type.name
                                                                     : type.title.substr(0, space));
}

std::vector<const ChipType*> chipsAt(std::uint8_t address) {
    std::vector<const ChipType*> types;
    for (const auto& type : chips::chipCatalog())
        if (type.answersAt(address)) types.push_back(&type);
    return types;
}

const ChipType* defaultChipAt(std::uint8_t address) {
    if (address == 0x49) return chips::findChipType("ds1775");
    if (address == 0x4A) return chips::findChipType("ads1100");
    auto types = chipsAt(address);
    return types.empty() ? nullptr : types.front();
}

bool polled(const ChipType& type) {
    return type.name != "24xx00";
}

json registersJson(std::span<const Register> registers) {
    json list = json::array();
    for (const auto& reg : registers) {
        json fields = json::array();
        for (const auto& field : reg.fields) {
            json values = json::array();
            for (const auto& v : field.values)
                values.push_back({{"value", v.value}, {"name", std::string(v.name)}});
            fields.push_back({{"name", std::string(field.name)},
                              {"shift", field.shift},
                              {"width", field.width},
                              {"writable", field.writable},
                              {"values", values},
                              {"description", std::string(field.description)}});
        }
        list.push_back({{"name", std::string(reg.name)},
                        {"command", reg.command},
                        {"size", reg.size},
                        {"writable", reg.writable},
                        {"encoding", encodingText(reg.encoding)},
                        {"fields", fields},
                        {"description", std::string(reg.description)}});
    }
    return list;
}

json actionsJson(const ChipType& type) {
    if (type.name == "ds1631")
        return json::array({{{"name", "start"}, {"label", "Start converting"}},
                            {{"name", "stop"}, {"label", "Stop"}},
                            {{"name", "reset"}, {"label", "Power-on reset"}}});
    if (type.name == "ads1100")
        return json::array({{{"name", "start"}, {"label", "Convert once"}}});
    return json::array();
}

json readingJson(const ChipType& type, const kalo::poll::Reading& reading,
                 const PanelSettings& settings) {
    if (type.name == "24xx00") return {{"bytes", reading.contents}};
    Registers r(type.registers);
    for (const auto& reg : reading.registers) r.put(reg.name, reg.raw);
    json j = r.take();
    if (type.name == "ds1631") j["started"] = reading.started;
    if (type.name == "ads1100") {
        const auto code = static_cast<std::int16_t>(reading.value("code").value_or(0));
        const auto configuration = chips::Ads1100Configuration::fromByte(
            static_cast<std::uint8_t>(reading.registerValue("configuration").value_or(0)));
        j["code"] = code;
        j["volts"] = chips::ads1100Volts(code, configuration, settings.vref);
        j["vref"] = settings.vref;
        j["gain"] = configuration.gain;
        j["rate"] = configuration.samplesPerSecond;
    }
    if (type.name == "pcf8574a")
        j["pins"] = static_cast<std::uint8_t>(reading.value("pins").value_or(0));
    return j;
}

json changeChip(const ChipType& type, kalo::I2cBus& bus, std::uint8_t address,
                const json& request) {
    if (type.name == "ds1631") return changeDs1631(type, bus, address, request);
    if (type.name == "ds1775") return changeDs1775(type, bus, address, request);
    if (type.name == "ads1100") return changeAds1100(type, bus, address, request);
    if (type.name == "mcp23016") return changeMcp23016(type, bus, address, request);
    if (type.name == "pcf8574a") return changePcf8574a(type, bus, address, request);
    if (type.name == "24xx00") return changeEeprom(bus, address, request);
    throw std::invalid_argument("the panel cannot change a " + std::string(type.name));
}

}  // namespace kalo::web
