// `kalo mcp23016` and `kalo pcf8574a`: the I/O expanders, through the chip layer's one path.

#include "app/Watch.h"
#include "chips/Chips.h"

namespace kalo::tool {

namespace {

// Both `bit` commands pass 8, so 0 to 7 are accepted and 8 or a negative number is a UsageError.
// The range is checked on the long long, before the callers narrow the result to int, so a huge
// number is refused instead of wrapping round into a valid bit.
long long parseBitNumber(const std::string& text, int bits) {
    long long bit = parseInteger(text, "bit");
    if (bit < 0 || bit >= bits) throw UsageError("bit: 0 to " + std::to_string(bits - 1));
    return bit;
}

void printByte(Output& out, const std::string& name, std::uint8_t value) {
    out.text() << name << ' ' << hexByte(value) << ' ' << bitsText(value) << '\n';
}

}  // namespace

namespace {

using kalo::chips::Register;

const kalo::chips::ChipType& mcpType() {
    return chipType("mcp23016");
}

const Register& findRegister(const std::string& name) {
    std::string names;
    for (const auto& r : mcpType().registers) {
        if (name.size() == r.name.size() &&
            std::equal(name.begin(), name.end(), r.name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            }))
            return r;
        names += (names.empty() ? "" : " ") + std::string(r.name);
    }
    throw UsageError("unknown MCP23016 register '" + name + "' (" + names + ")");
}

std::string registerNames() {
    std::string names;
    for (const auto& r : mcpType().registers)
        names += (names.empty() ? "" : " ") + std::string(r.name);
    return names;
}

// Holds the arguments of all the mcp23016 subcommands as typed. Each handler parses only the
// fields it needs, so number and range errors surface when the command runs. An empty value is how
// mcpBit() recognises a plain read.
struct McpOptions {
    std::string address;
    // Allocated up front because mcpRead() dereferences it without a check, also when `read` was
    // not named and no watch option could be given.
    std::shared_ptr<WatchOptions> watch = std::make_shared<WatchOptions>();
    std::string reg, bit, value;
};

struct McpChip : ChipOnBridge {
    McpChip(Context& context, const McpOptions& options)
        : ChipOnBridge(context, options.address, mcpType()) {}
};

// The inner pairs each begin with a string, which makes the JSON library build an object here and
// not an array of arrays. It carries the byte twice, as hex text and as a number.
json byteJson(std::uint8_t v) {
    return {{"value", hexByte(v)}, {"value_number", v}};
}

void mcpDump(Context& context, const McpOptions& options) {
    McpChip chip(context, options);
    json registers = json::object();
    for (const auto& r : mcpType().registers) {
        const auto v = static_cast<std::uint8_t>(chip.registerValue(r.name));
        const std::string name(r.name);
        char padded[16];
        std::snprintf(padded, sizeof padded, "%-8s", name.c_str());
        context.out.text() << hexByte(r.command) << ' ' << padded << hexByte(v) << ' '
                           << bitsText(v) << '\n';
        registers[name] = byteJson(v);
    }
    context.out.result()["registers"] = registers;
}

void mcpGet(Context& context, const McpOptions& options) {
    const Register& r = findRegister(options.reg);
    McpChip chip(context, options);
    const auto v = static_cast<std::uint8_t>(chip.registerValue(r.name));
    printByte(context.out, std::string(r.name), v);
    context.out.result()["register"] = r.name;
    context.out.result()["value"] = hexByte(v);
    context.out.result()["value_number"] = v;
}

void mcpSet(Context& context, const McpOptions& options) {
    const Register& r = findRegister(options.reg);
    if (!r.writable) throw UsageError(std::string(r.name) + " is read-only");
    std::uint8_t v = parseByte(options.value, std::string(r.name));
    const auto change = kalo::chips::Change::registerValue(std::string(r.name), v);
    checkChangeFor(mcpType(), change, std::string(r.name));
    McpChip chip(context, options);
    chip.change(change);
    const auto now = static_cast<std::uint8_t>(chip.registerValue(r.name));
    printByte(context.out, std::string(r.name), now);
    context.out.result()["register"] = r.name;
    context.out.result()["written"] = hexByte(v);
    context.out.result()["value"] = hexByte(now);
    context.out.result()["value_number"] = now;
}

// One bit: read, or change it. The chip layer changes it from the register's latch, as the
// type declares it (a port's pins from its output latch), so that the levels of input pins never
// end up in the latch.
void mcpBit(Context& context, const McpOptions& options) {
    const Register& r = findRegister(options.reg);
    int bit = static_cast<int>(parseBitNumber(options.bit, 8));
    std::optional<kalo::chips::Change> change;
    if (!options.value.empty()) {
        if (!r.writable) throw UsageError(std::string(r.name) + " is read-only");
        change = kalo::chips::Change::bit(std::string(r.name), static_cast<unsigned>(bit),
                                          parseOnOff(options.value, "bit value"));
        checkChangeFor(mcpType(), *change, std::string(r.name));
    }
    McpChip chip(context, options);
    if (change) chip.change(*change);
    const auto v = static_cast<std::uint8_t>(chip.registerValue(r.name));
    context.out.text() << r.name << " bit " << bit << " = " << bitOf(v, bit) << "   (" << hexByte(v)
                       << ' ' << bitsText(v) << ")\n";
    context.out.result()["register"] = r.name;
    context.out.result()["bit"] = bit;
    context.out.result()["bit_value"] = bitOf(v, bit);
    context.out.result()["value"] = hexByte(v);
}

// Both ports' pins as one 16-bit value, GP1 high.
void mcpRead(Context& context, const McpOptions& options) {
    McpChip chip(context, options);
    readOrWatch(
        context, *options.watch,
        [&] {
            const auto reading = chip.read({.values = {std::string(mcpType().pins.name)}});
            const auto pins = static_cast<std::uint16_t>(*reading.value(mcpType().pins.name));
            const auto gp0 = static_cast<std::uint8_t>(pins & 0xFF);
            const auto gp1 = static_cast<std::uint8_t>(pins >> 8);
            Reading r;
            r.value = gp1 * 256 + gp0;
            r.text = "GP1 " + hexByte(gp1) + " " + bitsText(gp1) + "   GP0 " + hexByte(gp0) + " " +
                     bitsText(gp0);
            r.data["gp0"] = hexByte(gp0);
            r.data["gp1"] = hexByte(gp1);
            r.data["port"] = gp1 * 256 + gp0;
            return r;
        },
        [&](const Reading& r) { context.out.text() << r.text << '\n'; });
}

RegisterCommand mcpRegistration(
    CommandGroup::Chips, 40, "mcp23016", [](CLI::App& app, Action& action) {
        auto options = std::make_shared<McpOptions>();
        const auto& type = mcpType();
        auto* cmd = app.add_subcommand("mcp23016", std::string(type.title) + " (default " +
                                                       hexByte(benchAddress(type.name)) + ")");
        addAddressOption(*cmd, options->address, type);
        cmd->require_subcommand(0, 1);
        cmd->callback([&action, options, cmd] {
            if (cmd->get_subcommands().empty())
                action = [options](Context& c) { mcpRead(c, *options); };
        });
        auto* readCmd =
            addAction(*cmd, action, "read", "Read both ports' pins, GP1 and GP0 (the default)",
                      [options](Context& c) { mcpRead(c, *options); });
        addWatchOptions(*readCmd, options->watch);
        addAction(*cmd, action, "dump", "Read every register",
                  [options](Context& c) { mcpDump(c, *options); });
        auto* get = addAction(*cmd, action, "get", "Read a register (gp0, iodir1, ...)",
                              [options](Context& c) { mcpGet(c, *options); });
        get->add_option("register", options->reg, registerNames())->required();
        auto* set = addAction(*cmd, action, "set", "Write a register, e.g. `set iodir0 0x00`",
                              [options](Context& c) { mcpSet(c, *options); });
        set->add_option("register", options->reg, "The register")->required();
        set->add_option("value", options->value, "The byte")->required();
        auto* bit = addAction(*cmd, action, "bit", "Read, or set, one bit: `bit gp0 3 1`",
                              [options](Context& c) { mcpBit(c, *options); });
        bit->add_option("register", options->reg, "The register")->required();
        bit->add_option("bit", options->bit, "0..7")->required();
        bit->add_option("value", options->value, "1/on or 0/off; leave out to read");
    });

}  // namespace

namespace {

struct PcfOptions {
    std::string address;
    std::shared_ptr<WatchOptions> watch = std::make_shared<WatchOptions>();
    std::string bit, value;
};

const kalo::chips::ChipType& pcfType() {
    return chipType("pcf8574a");
}

// The one register: the pins read, the latch written.
const std::string& portName() {
    static const std::string name(pcfType().registers.front().name);
    return name;
}

struct PcfChip : ChipOnBridge {
    PcfChip(Context& context, const PcfOptions& options)
        : ChipOnBridge(context, options.address, pcfType()) {}
};

void pcfRead(Context& context, const PcfOptions& options) {
    PcfChip chip(context, options);
    readOrWatch(
        context, *options.watch,
        [&] {
            const auto v = static_cast<std::uint8_t>(chip.registerValue(portName()));
            Reading r;
            r.value = v;
            r.text = "port " + hexByte(v) + " " + bitsText(v);
            r.data["port"] = hexByte(v);
            r.data["port_value"] = v;
            return r;
        },
        [&](const Reading& r) { context.out.text() << r.text << '\n'; });
}

void pcfWrite(Context& context, const PcfOptions& options) {
    std::uint8_t v = parseByte(options.value, "port");
    const auto change = kalo::chips::Change::registerValue(portName(), v);
    checkChangeFor(pcfType(), change, "port");
    PcfChip chip(context, options);
    chip.change(change);
    const auto pins = static_cast<std::uint8_t>(chip.registerValue(portName()));
    context.out.text() << "latch " << hexByte(v) << ' ' << bitsText(v) << '\n'
                       << "pins  " << hexByte(pins) << ' ' << bitsText(pins) << '\n';
    context.out.result()["written"] = hexByte(v);
    context.out.result()["port"] = hexByte(pins);
    context.out.result()["port_value"] = pins;
}

// The latch cannot be read back, only the pins: the chip layer changes a bit in the pins as read.
// A pin held low from outside reads 0 and is then latched 0 (driven low).
void pcfBit(Context& context, const PcfOptions& options) {
    int bit = static_cast<int>(parseBitNumber(options.bit, 8));
    std::optional<kalo::chips::Change> change;
    if (!options.value.empty()) {
        change = kalo::chips::Change::bit(portName(), static_cast<unsigned>(bit),
                                          parseOnOff(options.value, "bit value"));
        checkChangeFor(pcfType(), *change, "bit");
    }
    PcfChip chip(context, options);
    if (change) chip.change(*change);
    const auto v = static_cast<std::uint8_t>(chip.registerValue(portName()));
    context.out.text() << "P" << bit << " = " << bitOf(v, bit) << "   (port " << hexByte(v) << ' '
                       << bitsText(v) << ")\n";
    context.out.result()["bit"] = bit;
    context.out.result()["bit_value"] = bitOf(v, bit);
    context.out.result()["port"] = hexByte(v);
}

RegisterCommand pcfRegistration(
    CommandGroup::Chips, 50, "pcf8574a", [](CLI::App& app, Action& action) {
        auto options = std::make_shared<PcfOptions>();
        const auto& type = pcfType();
        auto* cmd = app.add_subcommand("pcf8574a", std::string(type.title) + " (default " +
                                                       hexByte(benchAddress(type.name)) + ")");
        addAddressOption(*cmd, options->address, type);
        cmd->require_subcommand(0, 1);
        cmd->callback([&action, options, cmd] {
            if (cmd->get_subcommands().empty())
                action = [options](Context& c) { pcfRead(c, *options); };
        });
        auto* readCmd = addAction(*cmd, action, "read", "Read the pins (the default)",
                                  [options](Context& c) { pcfRead(c, *options); });
        addWatchOptions(*readCmd, options->watch);
        addAction(
            *cmd, action, "write",
            "Write the port latch; a 1 lets the pin float high (to be read), a 0 drives it low",
            [options](Context& c) { pcfWrite(c, *options); })
            ->add_option("value", options->value, "The byte")
            ->required();
        auto* bit = addAction(*cmd, action, "bit",
                              "Read, or set, one pin: `bit 3 0`. Setting writes the pins as read "
                              "with that bit changed",
                              [options](Context& c) { pcfBit(c, *options); });
        bit->add_option("bit", options->bit, "0..7")->required();
        bit->add_option("value", options->value, "1/on or 0/off; leave out to read");
    });

}  // namespace

}  // namespace kalo::tool
