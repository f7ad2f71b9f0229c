#pragma once

// What the chip commands share: the bench's addresses, a chip of the chip layer's catalog on the
// session's bridge at the --address given, read and changed through the layer's one path, and
// the layer's register and field tables turned into text, JSON and values from the command line.
// The commands name no bit, range or sequence of a chip themselves.

#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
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

/// The address the tool uses when none is given: where the bench it is made for has the chip
/// (app/BenchLayout.h), else the type's default.
std::uint8_t benchAddress(std::string_view chipTypeName);

/// Adds --address to a chip command: the type's address range, the bench address by default.
/// `text` keeps what was given until the action parses it.
void addAddressOption(CLI::App& command, std::string& text, const kalo::chips::ChipType& type);

/// The --address given, checked against the type's range, recorded as the command's target
/// (for messages about it) and in the JSON result.
std::uint8_t chipAddress(Context& context, const std::string& addressText,
                         const kalo::chips::ChipType& type);

/// A chip of a type at the --address given, on the session's bridge: every read and change goes
/// through the chip layer's one path (kalo/chips/Chip.h). The address is checked before the
/// bridge is opened.
struct ChipOnBridge {
    ChipOnBridge(Context& context, const std::string& addressText,
                 const kalo::chips::ChipType& type);
    ChipOnBridge(Context& context, std::uint8_t address, const kalo::chips::ChipType& type);

    kalo::chips::Reading read(const kalo::chips::ReadOptions& options = {});
    std::uint32_t registerValue(std::string_view name);
    kalo::chips::Changed change(const kalo::chips::Change& change);

    const kalo::chips::ChipType& type;
    std::uint8_t address;
    kalo::I2cBus& bridge;  ///< the session's bus: the bridge, or the channel --port names
};

/// Throws UsageError, its text `what: ` and the chip layer's reason, unless the type takes the
/// change: what a command checks before it opens the bridge.
void checkChangeFor(const kalo::chips::ChipType& type, const kalo::chips::Change& change,
                    const std::string& what);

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
/// A temperature from the command line, "28", "28C" or "82.4F" (Celsius unless marked F), in °C
/// (a UsageError naming `what` for text that is none). Whether a chip takes it is the chip
/// layer's to say (checkChangeFor).
double parseTemperature(const std::string& text, const std::string& what);

/// Shows a limit of a thermometer (its register, in °C and °F), or sets it from `valueText`
/// first: the limit checked by the chip layer before the bridge is opened.
void showOrSetLimit(Context& context, const std::string& addressText,
                    const kalo::chips::ChipType& type, const kalo::chips::Limit& limit,
                    const std::string& valueText);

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

/// Shows the configuration register decoded; with `valueText`, first writes the whole byte
/// (`field` null) or changes one field, keeping the others as read. The value is checked before
/// the bridge is opened.
void showOrChangeConfiguration(Context& context, const std::string& addressText,
                               const kalo::chips::ChipType& type, const kalo::chips::Field* field,
                               const std::string& valueText);

/// "9 bits, 10 bits, 11 bits or 12 bits"; for a field without listed values, its range.
std::string valuesText(const kalo::chips::Field& field);

/// A command for one bit field of a configuration register, named for what it sets.
struct FieldCommand {
    const char* command;
    const char* field;
    const char* help;
};

/// A command for a limit of a thermometer.
struct LimitCommand {
    const char* command;
    const char* limit;
    const char* help;
};

/// Adds a command per limit of `limits`: each shows the limit, or sets it to the temperature
/// given, through showOrSetLimit. `options` holds the chip's `address` and the `value`.
template <class Options>
void addLimitCommands(CLI::App& command, Action& action, const std::shared_ptr<Options>& options,
                      const kalo::chips::ChipType& type, std::span<const LimitCommand> limits) {
    const auto* chipType = &type;
    for (const auto& entry : limits) {
        const auto* limit = kalo::chips::findLimit(type, entry.limit);
        if (limit == nullptr)
            throw std::logic_error("the chip layer's " + std::string(type.name) + " has no limit " +
                                   entry.limit);
        addAction(command, action, entry.command, entry.help,
                  [options, chipType, limit](Context& c) {
                      showOrSetLimit(c, options->address, *chipType, *limit, options->value);
                  })
            ->add_option("temperature", options->value,
                         "New threshold; Celsius unless it ends in F");
    }
}

/// Adds a command for each command the chip type takes (start, stop, ...): each carries it out
/// through the chip layer and says what it did. `options` holds the chip's `address`.
template <class Options>
void addCommandActions(CLI::App& command, Action& action, const std::shared_ptr<Options>& options,
                       const kalo::chips::ChipType& type) {
    const auto* chipType = &type;
    for (const auto& chipCommand : type.commands) {
        const auto* run = &chipCommand;
        addAction(command, action, std::string(chipCommand.name),
                  std::string(chipCommand.description), [options, chipType, run](Context& c) {
                      ChipOnBridge chip(c, options->address, *chipType);
                      chip.change(kalo::chips::Change::command(std::string(run->name)));
                      c.out.text() << run->done << '\n';
                  });
    }
}

/// Adds `config` (the whole configuration byte) and one command per field of `fields` under a
/// chip's command: each shows the configuration, or changes it to the value given, through
/// showOrChangeConfiguration. `options` holds the chip's `address` and the `value` argument.
template <class Options>
void addConfigurationCommands(CLI::App& command, Action& action,
                              const std::shared_ptr<Options>& options,
                              const kalo::chips::ChipType& type,
                              std::span<const FieldCommand> fields) {
    const auto* chipType = &type;
    addAction(command, action, "config", "Read, or write, the configuration byte",
              [options, chipType](Context& c) {
                  showOrChangeConfiguration(c, options->address, *chipType, nullptr,
                                            options->value);
              })
        ->add_option("value", options->value, "New configuration byte");
    const auto& configuration = registerNamed(type.registers, "configuration");
    for (const auto& field : fields) {
        const auto* f = &fieldNamed(configuration, field.field);
        addAction(command, action, field.command, field.help, [options, chipType, f](Context& c) {
            showOrChangeConfiguration(c, options->address, *chipType, f, options->value);
        })->add_option("value", options->value, valuesText(*f));
    }
}

}  // namespace kalo::tool
