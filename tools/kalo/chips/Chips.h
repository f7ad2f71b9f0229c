#pragma once

// What the chip commands share: the bench's addresses, a chip-layer driver on the session's
// bridge at the --address given, and the chip layer's register and field tables turned into
// text, JSON and values from the command line. The commands name no bit of a chip themselves.

#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app/BenchLayout.h"
#include "app/Tool.h"
#include "kalo/Bridge.h"
#include "kalo/chips.h"

namespace kalo::tool {

/// "0b1000_1100"
std::string bitsText(std::uint8_t value);

/// The chip layer's chip type named `name` ("ds1631", "24xx00").
const kalo::chips::ChipType& chipType(std::string_view name);

/// The setting --vref gives wherever it is taken: the reference a converter's volts are computed
/// for, as the chip types that have one name it.
inline constexpr std::string_view kReferenceSetting = "supply";

/// The address the tool uses when none is given: the bench it is made for, DS1631 at 0x48,
/// DS1775 at 0x49, ADS1100 at 0x4A, MCP23016 at 0x20, PCF8574A at 0x38, the 24xx00 at 0x50.
std::uint8_t benchAddress(std::string_view chipTypeName);

/// Adds --address to a chip command: the type's address range, the bench address by default.
/// `text` keeps what was given until the action parses it.
void addAddressOption(CLI::App& command, std::string& text, const kalo::chips::ChipType& type);

/// The --address given, checked against the type's range, recorded as the command's target
/// (for messages about it) and in the JSON result.
std::uint8_t chipAddress(Context& context, const std::string& addressText,
                         const kalo::chips::ChipType& type, const char* displayName);

/// A chip-layer driver on the session's bridge at the --address given. The address is checked
/// before the bridge is opened.
template <class Driver>
struct AddressedChip {
    AddressedChip(Context& context, const std::string& addressText, std::string_view typeName,
                  const char* displayName)
        : address(chipAddress(context, addressText, chipType(typeName), displayName)),
          driver(context.session.bridge(), address) {}
    std::uint8_t address;
    Driver driver;
};

/// "ACK", "NACK", or "ack code 0x.." for any other code the bridge passes on.
std::string ackText(std::uint8_t code);

/// A subcommand whose action is set by `run` when it is chosen.
CLI::App* addAction(CLI::App& parent, Action& action, const std::string& name,
                    const std::string& help, std::function<void(Context&)> run);

/// The value of bit `bit` as 0 or 1.
inline int bitOf(std::uint8_t value, int bit) {
    return (value >> bit) & 1;
}
inline std::uint8_t withBit(std::uint8_t value, int bit, bool on) {
    return static_cast<std::uint8_t>(on ? value | (1u << bit) : value & ~(1u << bit));
}

// ---- Temperatures ---------------------------------------------------------------------------

/// "25.0625 °C  (77.1125 °F, register 0x1910)"
std::string temperatureText(std::uint16_t raw);
json temperatureJson(std::uint16_t raw);
/// A temperature from the command line, "28", "28C" or "82.4F" (Celsius unless marked F), in °C;
/// one that the chip layer can write to a temperature register (else a UsageError with its
/// reason).
double parseTemperature(const std::string& text, const std::string& what);

// ---- Registers and fields -------------------------------------------------------------------

/// The register named `name` in a chip's table.
const kalo::chips::Register& registerNamed(std::span<const kalo::chips::Register> registers,
                                           std::string_view name);
/// The field named `name` of `reg`.
const kalo::chips::Field& fieldNamed(const kalo::chips::Register& reg, std::string_view name);

/// The value of `field` that `text` names: one of the field's value names (or a word of one,
/// "10" for "10 bits", "high" for "active high"), on/off for a one-bit field, or a number;
/// checked by the chip layer (checkFieldValue). Throws UsageError naming `what`.
std::uint32_t parseFieldValue(const kalo::chips::Field& field, const std::string& text,
                              const std::string& what);

/// "configuration 0x8C 0b1000_1100" and a line for each field: its value and what it means.
void printFields(Output& out, const kalo::chips::Register& reg, std::uint8_t value);
/// {"value": "0x8C", "<field>": {"value": 3, "text": "12 bits"}, ...}
json fieldsJson(const kalo::chips::Register& reg, std::uint8_t value);

/// For the chips with a configuration byte (Driver::configurationByte(), configuration(byte)):
/// shows the configuration register decoded; with `valueText`, first writes the whole byte
/// (`field` null) or changes one field, keeping the others as read. The value is checked before
/// the bridge is opened.
template <class Driver>
void showOrChangeConfiguration(Context& context, const std::string& addressText,
                               std::string_view typeName, const char* displayName,
                               const kalo::chips::Field* field, const std::string& valueText) {
    const auto& reg = registerNamed(Driver::registers(), "configuration");
    std::uint32_t value = 0;
    const bool change = !valueText.empty();
    if (change)
        value = field ? parseFieldValue(*field, valueText, std::string(field->name))
                      : parseByte(valueText, "configuration");
    AddressedChip<Driver> chip(context, addressText, typeName, displayName);
    std::uint8_t configuration = chip.driver.configurationByte();
    if (change) {
        chip.driver.configuration(
            static_cast<std::uint8_t>(field ? field->with(configuration, value) : value));
        configuration = chip.driver.configurationByte();
    }
    printFields(context.out, reg, configuration);
    context.out.result()["configuration"] = fieldsJson(reg, configuration);
}

/// "9 bits, 10 bits, 11 bits or 12 bits"; for a field without listed values, its range.
std::string valuesText(const kalo::chips::Field& field);

/// A command for one bit field of a configuration register, named for what it sets.
struct FieldCommand {
    const char* command;
    const char* field;
    const char* help;
};

/// Adds `config` (the whole configuration byte) and one command per field of `fields` under a
/// chip's command: each shows the configuration, or changes it to the value given, through
/// showOrChangeConfiguration. `options` holds the chip's `address` and the `value` argument.
template <class Driver, class Options>
void addConfigurationCommands(CLI::App& command, Action& action,
                              const std::shared_ptr<Options>& options, std::string_view typeName,
                              const char* displayName, std::span<const FieldCommand> fields) {
    const std::string type(typeName);
    addAction(command, action, "config", "Read, or write, the configuration byte",
              [options, type, displayName](Context& c) {
                  showOrChangeConfiguration<Driver>(c, options->address, type, displayName, nullptr,
                                                    options->value);
              })
        ->add_option("value", options->value, "New configuration byte");
    const auto& configuration = registerNamed(Driver::registers(), "configuration");
    for (const auto& field : fields) {
        const auto* f = &fieldNamed(configuration, field.field);
        addAction(command, action, field.command, field.help,
                  [options, type, displayName, f](Context& c) {
                      showOrChangeConfiguration<Driver>(c, options->address, type, displayName, f,
                                                        options->value);
                  })
            ->add_option("value", options->value, valuesText(*f));
    }
}

}  // namespace kalo::tool
