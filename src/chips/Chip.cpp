// The one read and the one change of a chip: what a front end asks is checked against the chip
// type's declarations here, then carried out by the type's driver (its ChipDevice).

#include "kalo/chips/Chip.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "chips/DeviceSupport.h"
#include "kalo/chips/Catalog.h"
#include "kalo/chips/Temperature.h"
#include "support/Trap.h"

namespace kalo::chips {

namespace {

using detail::wanted;
using kalo::detail::raise;

bool sameName(std::string_view a, std::string_view b) noexcept {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

template <class Item>
const Item* named(std::span<const Item> items, std::string_view name) noexcept {
    auto found = std::ranges::find_if(items, [&](const Item& i) { return sameName(i.name, name); });
    return found == items.end() ? nullptr : &*found;
}

template <class Item>
std::string namesOf(std::span<const Item> items) {
    std::string names;
    for (const Item& i : items) names += (names.empty() ? "" : ", ") + std::string(i.name);
    return names.empty() ? "none" : names;
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

[[noreturn]] void refuse(const ChipType& type, const std::string& what) {
    raise(CHIP_VALUE_OUT_OF_RANGE, "The " + std::string(chipLabel(type)) + " " + what);
}

const Register& registerOf(const ChipType& type, std::string_view name) {
    if (const Register* reg = findRegister(type.registers, name)) return *reg;
    refuse(type, "has no register '" + std::string(name) + "' (" + namesOf(type.registers) + ")");
}

const Register& writableRegister(const ChipType& type, std::string_view name) {
    const Register& reg = registerOf(type, name);
    if (!reg.writable) refuse(type, "register " + std::string(reg.name) + " is read-only");
    return reg;
}

std::uint64_t registerSpan(const Register& reg) {
    return std::uint64_t{1} << (8 * reg.size);
}

void checkOnOff(std::uint32_t raw, const char* what) {
    if (raw > 1)
        raise(CHIP_VALUE_OUT_OF_RANGE,
              std::string(what) + " is 0 or 1, not " + std::to_string(raw));
}

// The register value of a limit at `value` in its measurement's unit: the encoding's own
// conversion (with its own range check, a temperature register's), then the measurement's range.
std::uint32_t encodeLimit(const ChipType& type, const Limit& limit, const Register& reg,
                          double value) {
    if (std::isnan(value))
        raise(RUNTIME_NOT_A_NUMBER,
              "The value for " + std::string(limit.title) + " is not a number");
    std::uint32_t raw = 0;
    if (reg.encoding == Encoding::Temperature) {
        raw = registerFromCelsius(value);
    } else {
        if (value != std::floor(value))
            refuse(type, std::string(limit.title) + " takes whole numbers, not " + number(value));
        const bool isSigned = reg.encoding == Encoding::SignedCode;
        const auto span = static_cast<double>(registerSpan(reg));
        const double low = isSigned ? -span / 2 : 0, high = isSigned ? span / 2 - 1 : span - 1;
        if (value < low || value > high)
            refuse(type, std::string(limit.title) + " holds " + number(low) + " to " +
                             number(high) + ", not " + number(value));
        raw = static_cast<std::uint32_t>(static_cast<std::int64_t>(value) &
                                         static_cast<std::int64_t>(registerSpan(reg) - 1));
    }
    if (const Measurement* m = findMeasurement(type, limit.measurement);
        m != nullptr && (value < m->minimum || value > m->maximum))
        refuse(type, "measures " + std::string(m->name) + " from " + number(m->minimum) + " to " +
                         number(m->maximum) + " " + std::string(m->unit.symbol) + ": " +
                         std::string(limit.title) + " " + number(value) + " is outside");
    return raw;
}

std::unique_ptr<ChipDevice> openDevice(ChipBus& bus, const ChipType& type, std::uint8_t address) {
    if (type.open == nullptr) refuse(type, "has no driver");
    return type.open(bus, address);
}

}  // namespace

Change Change::limit(std::string name, double value) {
    Change c;
    c.kind = Kind::Limit;
    c.name = std::move(name);
    c.value = value;
    return c;
}

Change Change::registerValue(std::string name, std::uint32_t raw) {
    Change c;
    c.kind = Kind::Register;
    c.name = std::move(name);
    c.raw = raw;
    return c;
}

Change Change::fieldValue(std::string registerName, std::string field, std::uint32_t value) {
    return fieldValues(std::move(registerName), {{std::move(field), value}});
}

Change Change::fieldValues(std::string registerName,
                           std::vector<std::pair<std::string, std::uint32_t>> fields) {
    Change c;
    c.kind = Kind::Field;
    c.name = std::move(registerName);
    c.fields = std::move(fields);
    return c;
}

Change Change::bit(std::string registerName, unsigned bit, bool on) {
    Change c;
    c.kind = Kind::Bit;
    c.name = std::move(registerName);
    c.index = bit;
    c.raw = on ? 1 : 0;
    return c;
}

Change Change::pin(unsigned pin, bool on) {
    Change c;
    c.kind = Kind::Pin;
    c.index = pin;
    c.raw = on ? 1 : 0;
    return c;
}

Change Change::port(std::uint32_t latches) {
    Change c;
    c.kind = Kind::Port;
    c.raw = latches;
    return c;
}

Change Change::command(std::string name) {
    Change c;
    c.kind = Kind::Command;
    c.name = std::move(name);
    return c;
}

Change Change::memory(unsigned offset, std::vector<std::uint8_t> bytes) {
    Change c;
    c.kind = Kind::Memory;
    c.index = offset;
    c.bytes = std::move(bytes);
    return c;
}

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

double decodedValue(const Register& reg, std::uint32_t raw) noexcept {
    switch (reg.encoding) {
        case Encoding::Temperature:
            return celsiusFromRegister(static_cast<std::uint16_t>(raw));
        case Encoding::SignedCode:
            return reg.size == 1 ? static_cast<std::int8_t>(raw)
                                 : static_cast<std::int16_t>(static_cast<std::uint16_t>(raw));
        case Encoding::Fields:
        case Encoding::Byte:
            break;
    }
    return static_cast<double>(raw);
}

void ChipDevice::read(Reading& into, const ReadOptions& options) {
    const ChipType& t = type();
    // The registers the values wanted are read from; every register when all are wanted.
    auto needed = [&](const Register& reg) {
        if (options.values.empty()) return true;
        for (const auto& m : t.measurements)
            if (wanted(options, m.name) && sameName(m.registerName, reg.name)) return true;
        for (const auto& l : t.limits)
            if (wanted(options, l.name) && sameName(l.registerName, reg.name)) return true;
        return (wanted(options, t.pins.name) && sameName(t.pins.name, reg.name)) ||
               (!t.pins.latch.empty() && wanted(options, t.pins.latch) &&
                sameName(t.pins.latch, reg.name));
    };
    for (const Register& reg : t.registers)
        if (needed(reg)) into.registers.push_back({std::string(reg.name), readRegister(reg)});
    auto put = [&](std::string_view name, std::string_view registerName, Unit unit) {
        const Register* reg = findRegister(t.registers, registerName);
        auto raw = into.registerValue(reg != nullptr ? reg->name : registerName);
        if (reg != nullptr && raw && wanted(options, name))
            into.values.push_back({std::string(name), decodedValue(*reg, *raw), unit});
    };
    for (const auto& m : t.measurements) put(m.name, m.registerName, m.unit);
    for (const auto& l : t.limits) {
        const Measurement* m = findMeasurement(t, l.measurement);
        put(l.name, l.registerName, m != nullptr ? m->unit : kNoUnit);
    }
    if (t.pins.count > 0) {
        put(t.pins.name, t.pins.name, kNoUnit);
        if (!t.pins.latch.empty()) put(t.pins.latch, t.pins.latch, kNoUnit);
    }
}

void ChipDevice::run(const Command& command) {
    refuse(type(), "takes no command " + std::string(command.name));
}

void ChipDevice::drive(std::uint8_t, bool) {
    refuse(type(), "has no pins to drive");
}

void ChipDevice::drivePort(std::uint32_t) {
    refuse(type(), "has no port to drive");
}

void ChipDevice::writeMemory(std::uint16_t, std::span<const std::uint8_t>) {
    refuse(type(), "has no memory to write");
}

double settingValue(const Setting& setting, const SettingValues& settings) {
    auto it = settings.find(setting.name);
    if (it == settings.end()) return setting.defaultValue;
    const double value = it->second;
    if (!(value >= setting.minimum && value <= setting.maximum))
        kalo::detail::trap("settingValue", [&] {
            raise(CHIP_VALUE_OUT_OF_RANGE,
                  std::string(setting.title) + " " + number(value) + " " +
                      std::string(setting.unit.symbol) + " is outside " + number(setting.minimum) +
                      " to " + number(setting.maximum) + " " + std::string(setting.unit.symbol));
        });
    return value;
}

void checkSettings(const ChipType& type, const SettingValues& settings) {
    kalo::detail::trap("checkSettings", [&] {
        for (const auto& [name, value] : settings) {
            const Setting* setting = findSetting(type, name);
            if (setting == nullptr)
                refuse(type, "has no setting '" + name + "' (" + namesOf(type.settings) + ")");
            settingValue(*setting, settings);
        }
    });
}

void applySettings(const ChipType& type, Reading& reading, const SettingValues& settings) {
    checkSettings(type, settings);
    if (type.derive != nullptr) type.derive(reading, settings);
}

Reading readChip(ChipBus& bus, const ChipType& type, std::uint8_t address,
                 const ReadOptions& options) {
    Reading reading;
    reading.at = std::chrono::system_clock::now();
    auto device = kalo::detail::trap("readChip", [&] {
        checkSettings(type, options.settings);
        return openDevice(bus, type, address);
    });
    device->read(reading, options);
    return reading;
}

Reading readChip(kalo::I2cBus& bus, const ChipType& type, std::uint8_t address,
                 const ReadOptions& options) {
    auto chipBus = busOn(bus);
    return readChip(*chipBus, type, address, options);
}

std::uint32_t readRegister(ChipBus& bus, const ChipType& type, std::uint8_t address,
                           std::string_view name) {
    const Register* reg = nullptr;
    auto device = kalo::detail::trap("readRegister", [&] {
        reg = &registerOf(type, name);
        return openDevice(bus, type, address);
    });
    return device->readRegister(*reg);
}

std::uint32_t readRegister(kalo::I2cBus& bus, const ChipType& type, std::uint8_t address,
                           std::string_view name) {
    auto chipBus = busOn(bus);
    return readRegister(*chipBus, type, address, name);
}

void checkChange(const ChipType& type, const Change& change) {
    kalo::detail::trap("checkChange", [&] {
        using Kind = Change::Kind;
        switch (change.kind) {
            case Kind::Limit: {
                const Limit* limit = findLimit(type, change.name);
                if (limit == nullptr)
                    refuse(type,
                           "has no limit '" + change.name + "' (" + namesOf(type.limits) + ")");
                encodeLimit(type, *limit, writableRegister(type, limit->registerName),
                            change.value);
                break;
            }
            case Kind::Register: {
                const Register& reg = writableRegister(type, change.name);
                if (change.raw >= registerSpan(reg))
                    refuse(type, "register " + std::string(reg.name) + " holds " +
                                     std::to_string(reg.size * 8) + " bits, not " +
                                     std::to_string(change.raw));
                break;
            }
            case Kind::Field: {
                const Register& reg = writableRegister(type, change.name);
                if (change.fields.empty())
                    refuse(type, "register " + std::string(reg.name) + ": no field to change");
                for (const auto& [name, value] : change.fields) {
                    const Field* field = findField(reg, name);
                    if (field == nullptr)
                        refuse(type, "register " + std::string(reg.name) + " has no field '" +
                                         name + "'");
                    checkFieldValue(*field, value);
                }
                break;
            }
            case Kind::Bit: {
                const Register& reg = writableRegister(type, change.name);
                if (change.index >= reg.size * 8u)
                    refuse(type, "register " + std::string(reg.name) + " has bits 0 to " +
                                     std::to_string(reg.size * 8 - 1) + ", not " +
                                     std::to_string(change.index));
                checkOnOff(change.raw, "A bit");
                if (!reg.latch.empty()) registerOf(type, reg.latch);
                break;
            }
            case Kind::Pin:
                if (type.pins.count == 0 || !type.pins.drivable)
                    refuse(type, "has no pins to drive");
                if (change.index >= type.pins.count)
                    refuse(type, "has pins 0 to " + std::to_string(type.pins.count - 1) + ", not " +
                                     std::to_string(change.index));
                checkOnOff(change.raw, "A pin");
                break;
            case Kind::Port:
                if (type.pins.count == 0 || !type.pins.drivable)
                    refuse(type, "has no port to drive");
                if (change.raw >> type.pins.count != 0)
                    refuse(type, "has " + std::to_string(type.pins.count) + " pins: " +
                                     std::to_string(change.raw) + " is too large for them");
                break;
            case Kind::Command:
                if (findCommand(type, change.name) == nullptr)
                    refuse(type, "takes no command '" + change.name + "' (" +
                                     namesOf(type.commands) + ")");
                break;
            case Kind::Memory:
                if (type.memory.size == 0) refuse(type, "has no memory");
                if (change.bytes.empty() || change.index >= type.memory.size ||
                    change.bytes.size() > type.memory.size - change.index)
                    refuse(type, "holds " + std::to_string(type.memory.size) +
                                     " bytes: " + std::to_string(change.bytes.size()) + " from " +
                                     std::to_string(change.index) + " do not fit");
                break;
        }
    });
}

Changed changeChip(ChipBus& bus, const ChipType& type, std::uint8_t address, const Change& change) {
    auto device = kalo::detail::trap("changeChip", [&] {
        checkChange(type, change);
        return openDevice(bus, type, address);
    });
    using Kind = Change::Kind;
    switch (change.kind) {
        case Kind::Limit: {
            const Limit& limit = *findLimit(type, change.name);
            const Register& reg = registerOf(type, limit.registerName);
            const std::uint32_t raw = encodeLimit(type, limit, reg, change.value);
            device->writeRegister(reg, raw);
            return {std::string(reg.name), raw};
        }
        case Kind::Register: {
            const Register& reg = registerOf(type, change.name);
            device->writeRegister(reg, change.raw);
            return {std::string(reg.name), change.raw};
        }
        case Kind::Field: {
            // Every field in one write, the others as read.
            const Register& reg = registerOf(type, change.name);
            std::uint32_t raw = device->readRegister(reg);
            for (const auto& [name, value] : change.fields)
                raw = findField(reg, name)->with(raw, value);
            device->writeRegister(reg, raw);
            return {std::string(reg.name), raw};
        }
        case Kind::Bit: {
            // From what was last written behind the register (a port's latch), so that the
            // levels of input pins never end up in it.
            const Register& reg = registerOf(type, change.name);
            const Register& from = reg.latch.empty() ? reg : registerOf(type, reg.latch);
            const std::uint32_t mask = 1u << change.index;
            const std::uint32_t before = device->readRegister(from);
            const std::uint32_t raw = change.raw != 0 ? before | mask : before & ~mask;
            device->writeRegister(reg, raw);
            return {std::string(reg.name), raw};
        }
        case Kind::Pin:
            device->drive(static_cast<std::uint8_t>(change.index), change.raw != 0);
            return {};
        case Kind::Port:
            device->drivePort(change.raw);
            return {};
        case Kind::Command:
            device->run(*findCommand(type, change.name));
            return {};
        case Kind::Memory:
            device->writeMemory(static_cast<std::uint16_t>(change.index), change.bytes);
            return {};
    }
    return {};
}

Changed changeChip(kalo::I2cBus& bus, const ChipType& type, std::uint8_t address,
                   const Change& change) {
    auto chipBus = busOn(bus);
    return changeChip(*chipBus, type, address, change);
}

const Limit* findLimit(const ChipType& type, std::string_view name) noexcept {
    return named(type.limits, name);
}

const Measurement* findMeasurement(const ChipType& type, std::string_view name) noexcept {
    return named(type.measurements, name);
}

const Command* findCommand(const ChipType& type, std::string_view name) noexcept {
    return named(type.commands, name);
}

const Setting* findSetting(const ChipType& type, std::string_view name) noexcept {
    return named(type.settings, name);
}

std::string timestampText(double unixSeconds) {
    using namespace std::chrono;
    // Years 0001..9999, as ISO 8601 writes them without an extension.
    if (!(unixSeconds >= -62135596800.0 && unixSeconds < 253402300800.0)) return "(no date)";
    const sys_seconds at{seconds(static_cast<std::int64_t>(std::floor(unixSeconds)))};
    const auto date = floor<days>(at);
    const year_month_day ymd(date);
    const hh_mm_ss time(at - date);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

bool readOnSchedule(const ChipType& type) noexcept {
    return !type.measurements.empty() || type.pins.count > 0;
}

}  // namespace kalo::chips
