// `kalo chip TYPE@ADDR read|watch|set NAME VALUE|run COMMAND|describe`: any chip of the chip
// layer's catalog, shown and changed from what its type declares, through the layer's one path.
// Nothing here knows a chip: a new chip type is here as soon as the catalog has it.

#include <cmath>
#include <cstdio>
#include <optional>

#include "app/Watch.h"
#include "chips/Chips.h"

namespace kalo::tool {

namespace {

namespace chips = kalo::chips;

struct Options {
    std::string chip;  // TYPE@ADDR
    std::shared_ptr<WatchOptions> watch = std::make_shared<WatchOptions>();
    bool convert = false;
    std::vector<std::string> settings;  // NAME=VALUE
    std::string name;
    std::string value;
};

chips::ChipAt chipAt(const Options& options) {
    try {
        return chips::parseChipAt(options.chip);
    } catch (const kalo::Error& e) {
        throw UsageError("chip: " + e.description());
    }
}

// The chip given, its address recorded as the command's target.
ChipOnBridge onBridge(Context& context, const chips::ChipAt& at) {
    context.target = {std::string(chips::chipLabel(*at.type)), at.address};
    context.out.result()["chip"] = std::string(at.type->name);
    context.out.result()["address"] = hexByte(at.address);
    return ChipOnBridge(context, at.address, *at.type);
}

// --set NAME=VALUE: a setting of the type, in its unit and range.
chips::SettingValues settingsOf(const chips::ChipType& type, const Options& options) {
    chips::SettingValues values;
    for (const auto& text : options.settings) {
        const auto equals = text.find('=');
        const std::string name = text.substr(0, equals);
        const auto* setting = chips::findSetting(type, name);
        if (equals == std::string::npos || setting == nullptr) {
            std::string known;
            for (const auto& s : type.settings)
                known += (known.empty() ? "" : ", ") + std::string(s.name);
            throw UsageError("--setting: '" + text + "' is no NAME=VALUE of the " +
                             std::string(chips::chipLabel(type)) + "'s settings (" +
                             (known.empty() ? "it has none" : known) + ")");
        }
        values[name] = parseNumberIn(text.substr(equals + 1), "--setting " + name, setting->minimum,
                                     setting->maximum, std::string(setting->unit.symbol));
    }
    return values;
}

std::string valueText(double value, const chips::Unit& unit) {
    std::string text = numberText(value);
    if (!unit.symbol.empty()) text += " " + std::string(unit.symbol);
    return text;
}

// Each value of the reading on a line of its own: "temperature 25 °C", "pins 0xFF 0b1111_1111".
std::string readingText(const chips::ChipType& type, const chips::Reading& reading) {
    std::string text;
    std::size_t width = 0;
    for (const auto& v : reading.values) width = std::max(width, v.quantity.size());
    for (const auto& v : reading.values) {
        std::string shown = valueText(v.value, v.unit);
        // A moment as a date and time, with the number metrics and JSON carry.
        if (const auto* m = chips::findMeasurement(type, v.quantity); m && m->isTimestamp())
            shown = chips::timestampText(v.value) + " (" + numberText(v.value) + " s)";
        const bool pins = v.quantity == type.pins.name ||
                          (!type.pins.latch.empty() && v.quantity == type.pins.latch);
        if (pins) {
            // Pins as bits, pin 0 the lowest.
            char bits[16];
            std::snprintf(bits, sizeof bits, type.pins.count > 8 ? "0x%04X" : "0x%02X",
                          static_cast<unsigned>(v.value));
            shown = bits;
            if (type.pins.count <= 8) shown += " " + bitsText(static_cast<std::uint8_t>(v.value));
        }
        text += v.quantity + std::string(width + 2 - v.quantity.size(), ' ') + shown + "\n";
    }
    // Offsets as wide as the last one needs: 00..f0 for 256 bytes, 000..ff0 for 4 KiB.
    const int offsetDigits = reading.contents.size() > 0x100 ? 3 : 2;
    for (std::size_t row = 0; row < reading.contents.size(); row += 16) {
        char cell[24];
        std::snprintf(cell, sizeof cell, "%0*zx:", offsetDigits, row);
        text += cell;
        for (std::size_t i = row; i < std::min(reading.contents.size(), row + 16); ++i) {
            std::snprintf(cell, sizeof cell, " %02x", reading.contents[i]);
            text += cell;
        }
        text += "\n";
    }
    if (!reading.note.empty()) text += "  (" + reading.note + ")\n";
    return text;
}

void read(Context& context, const Options& options, bool watching) {
    const auto at = chipAt(options);
    const auto settings = settingsOf(*at.type, options);
    ChipOnBridge chip = onBridge(context, at);
    WatchOptions watch = *options.watch;
    if (watching && watch.seconds == 0) watch.seconds = 1;
    readOrWatch(
        context, watch,
        [&] {
            const auto reading =
                chip.read({.conversion = options.convert ? chips::Conversion::First
                                                         : chips::Conversion::AsNeeded,
                           .settings = settings});
            Reading r;
            // The trend follows the first thing the chip measures.
            if (!reading.values.empty()) r.value = reading.values.front().value;
            r.text = readingText(*at.type, reading);
            r.data = json::parse(chips::readingJson(*at.type, at.address, reading));
            r.data.erase("address");
            r.data.erase("type");
            return r;
        },
        [&](const Reading& r) { context.out.text() << r.text; });
}

// The change NAME VALUE asks for: a limit, a register, a field (REGISTER.FIELD, or a field name
// that only one register has), pinN, or the port.
chips::Change changeNamed(const chips::ChipType& type, const std::string& name,
                          const std::string& value) {
    if (const auto* limit = chips::findLimit(type, name))
        return chips::Change::limit(std::string(limit->name), parseNumber(value, name));
    const auto dot = name.find('.');
    if (dot == std::string::npos) {
        if (const auto* reg = chips::findRegister(type.registers, name))
            return chips::Change::registerValue(std::string(reg->name),
                                                static_cast<std::uint32_t>(parseWord(value, name)));
    }
    const chips::Register* owner = nullptr;
    const chips::Field* field = nullptr;
    int owners = 0;
    for (const auto& reg : type.registers) {
        if (dot != std::string::npos &&
            !chips::findRegister(std::span(&reg, 1), name.substr(0, dot)))
            continue;
        if (const auto* f =
                chips::findField(reg, dot == std::string::npos ? name : name.substr(dot + 1)))
            owner = &reg, field = f, ++owners;
    }
    if (owners == 1)
        return chips::Change::fieldValue(std::string(owner->name), std::string(field->name),
                                         parseFieldValue(*field, value, name));
    if (owners > 1)
        throw UsageError(name + ": several registers have that field; name it as REGISTER." + name);
    if (type.pins.count > 0 && name.rfind("pin", 0) == 0 && name.size() > 3)
        return chips::Change::pin(static_cast<unsigned>(parseInteger(name.substr(3), "pin")),
                                  parseOnOff(value, name));
    if (type.pins.count > 0 && name == "port")
        return chips::Change::port(static_cast<std::uint32_t>(parseWord(value, name)));
    throw UsageError(name + ": the " + std::string(chips::chipLabel(type)) +
                     " has no limit, register, field or pin of that name (`kalo chip " +
                     std::string(type.name) + "@ADDR describe` lists them)");
}

void set(Context& context, const Options& options) {
    const auto at = chipAt(options);
    const auto change = changeNamed(*at.type, options.name, options.value);
    checkChangeFor(*at.type, change, options.name);
    ChipOnBridge chip = onBridge(context, at);
    const auto changed = chip.change(change);
    const auto reading = chip.read({.conversion = chips::Conversion::AsFound});
    if (!changed.registerName.empty())
        context.out.text() << changed.registerName << " written "
                           << (changed.raw > 0xFF ? std::to_string(changed.raw)
                                                  : hexByte(static_cast<std::uint8_t>(changed.raw)))
                           << '\n';
    context.out.text() << readingText(*at.type, reading);
    context.out.result()["changed"] = json::parse(chips::changedJson(changed));
    context.out.result()["reading"] =
        json::parse(chips::readingJson(*at.type, at.address, reading));
}

void run(Context& context, const Options& options) {
    const auto at = chipAt(options);
    const auto change = chips::Change::command(options.name);
    checkChangeFor(*at.type, change, options.name);
    ChipOnBridge chip = onBridge(context, at);
    chip.change(change);
    context.out.text() << chips::findCommand(*at.type, options.name)->done << '\n';
    context.out.result()["command"] = options.name;
}

// What the type declares, for a person (the JSON is the chip layer's own).
void describe(Context& context, const Options& options) {
    const auto at = chipAt(options);
    const auto& t = *at.type;
    auto& out = context.out.text();
    out << t.title << ", " << chips::addressesText(t) << '\n';
    for (const auto& m : t.measurements)
        out << "  measures  " << m.name << "  " << m.title << ", " << numberText(m.minimum)
            << " to " << valueText(m.maximum, m.unit) << '\n';
    for (const auto& l : t.limits)
        out << "  limit     " << l.name << "  " << l.title << " of " << l.measurement << '\n';
    if (t.pins.count > 0)
        out << "  pins      " << int(t.pins.count)
            << (t.pins.drivable ? ", each may be driven" : "") << '\n';
    for (const auto& c : t.commands)
        out << "  command   " << c.name << "  " << c.description << '\n';
    for (const auto& s : t.settings)
        out << "  setting   " << s.name << "  " << s.description << ", " << numberText(s.minimum)
            << " to " << valueText(s.maximum, s.unit) << " (default "
            << valueText(s.defaultValue, s.unit) << ")\n";
    if (t.memory.size > 0) out << "  memory    " << t.memory.size << " bytes\n";
    for (const auto& r : t.registers) {
        out << "  register  " << r.name << (r.writable ? "" : " (read-only)") << "  "
            << r.description << '\n';
        for (const auto& f : r.fields)
            out << "    field   " << f.name << "  " << valuesText(f) << '\n';
    }
    context.out.result()["type"] = json::parse(chips::typeJson(t));
}

RegisterCommand registration(CommandGroup::Chips, 70, "chip", [](CLI::App& app, Action& action) {
    auto options = std::make_shared<Options>();
    auto* cmd = app.add_subcommand(
        "chip",
        "Any chip the library knows, as TYPE@ADDR (e.g. ds1631@0x48): read, watch, set, "
        "run a command, describe");
    cmd->add_option("chip", options->chip, "TYPE@ADDR")->required();
    cmd->require_subcommand(0, 1);
    cmd->callback([&action, options, cmd] {
        if (cmd->get_subcommands().empty())
            action = [options](Context& c) { read(c, *options, false); };
    });
    auto addReadOptions = [&](CLI::App* sub) {
        sub->add_flag("--convert", options->convert,
                      "Start a conversion and wait for it before reading");
        sub->add_option("--setting", options->settings,
                        "NAME=VALUE: a setting of the chip's that its values depend on (a "
                        "converter's supply), again for each")
            ->type_name("NAME=VALUE");
    };
    auto* readCmd = addAction(*cmd, action, "read", "Every value the chip measures (the default)",
                              [options](Context& c) { read(c, *options, false); });
    addReadOptions(readCmd);
    addWatchOptions(*readCmd, options->watch);
    auto* watchCmd =
        addAction(*cmd, action, "watch", "Read again and again (every second, or --watch SECONDS)",
                  [options](Context& c) { read(c, *options, true); });
    addReadOptions(watchCmd);
    addWatchOptions(*watchCmd, options->watch);
    auto* setCmd = addAction(*cmd, action, "set",
                             "Set a limit, a register, a field, a pin (pinN) or the port: "
                             "`set th 28`, `set resolution 10`, `set pin3 off`",
                             [options](Context& c) { set(c, *options); });
    setCmd->add_option("name", options->name, "What to set")->required();
    setCmd->add_option("value", options->value, "Its value")->required();
    addAction(*cmd, action, "run", "Run one of the chip's commands: `run start`",
              [options](Context& c) { run(c, *options); })
        ->add_option("command", options->name, "The command")
        ->required();
    addAction(*cmd, action, "describe", "What the chip measures and takes",
              [options](Context& c) { describe(c, *options); });
});

}  // namespace

}  // namespace kalo::tool
