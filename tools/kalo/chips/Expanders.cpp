// `kalo mcp23016` and `kalo pcf8574a`: the I/O expanders.

#include "app/Watch.h"
#include "chips/Chips.h"

#if __has_include("kalo/clsMCP23016_v100.h")
#include "kalo/clsMCP23016_v100.h"
#endif
#if __has_include("kalo/clsPCF8574A_v100.h")
#include "kalo/clsPCF8574A_v100.h"
#endif

namespace kalo::tool {

namespace {

long long parseBitNumber(const std::string& text, int bits) {
    long long bit = parseInteger(text, "bit");
    if (bit < 0 || bit >= bits) throw UsageError("bit: 0 to " + std::to_string(bits - 1));
    return bit;
}

void printByte(Output& out, const std::string& name, std::uint8_t value) {
    out.text() << name << ' ' << hexByte(value) << ' ' << bitsText(value) << '\n';
}

}  // namespace

#if __has_include("kalo/clsMCP23016_v100.h")

namespace {

using Mcp = kalo::clsMCP23016_v100;

struct Register {
    const char* name;
    std::uint8_t address;
    std::uint8_t (Mcp::*get)();
    void (Mcp::*set)(std::uint8_t);  // null: read-only
};

const Register kRegisters[] = {
    {"gp0", 0x00, &Mcp::Register_GP0, &Mcp::Register_GP0},
    {"gp1", 0x01, &Mcp::Register_GP1, &Mcp::Register_GP1},
    {"olat0", 0x02, &Mcp::Register_OLAT0, &Mcp::Register_OLAT0},
    {"olat1", 0x03, &Mcp::Register_OLAT1, &Mcp::Register_OLAT1},
    {"ipol0", 0x04, &Mcp::Register_IPOL0, &Mcp::Register_IPOL0},
    {"ipol1", 0x05, &Mcp::Register_IPOL1, &Mcp::Register_IPOL1},
    {"iodir0", 0x06, &Mcp::Register_IODIR0, &Mcp::Register_IODIR0},
    {"iodir1", 0x07, &Mcp::Register_IODIR1, &Mcp::Register_IODIR1},
    {"intcap0", 0x08, &Mcp::Register_INTCAP0, nullptr},
    {"intcap1", 0x09, &Mcp::Register_INTCAP1, nullptr},
    {"iocon0", 0x0A, &Mcp::Register_IOCON0, &Mcp::Register_IOCON0},
    {"iocon1", 0x0B, &Mcp::Register_IOCON1, &Mcp::Register_IOCON1},
};

const Register& findRegister(const std::string& name) {
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& r : kRegisters)
        if (lower == r.name) return r;
    throw UsageError("unknown MCP23016 register '" + name +
                     "' (gp0 gp1 olat0 olat1 ipol0 ipol1 iodir0 iodir1 intcap0 intcap1 iocon0 "
                     "iocon1)");
}

struct McpOptions {
    std::string address;
    std::shared_ptr<WatchOptions> watch = std::make_shared<WatchOptions>();
    std::string reg, bit, value;
};

struct McpChip : AddressedChip<Mcp, 0x20, 0x27> {
    McpChip(Context& context, const McpOptions& options)
        : AddressedChip(context, options.address, "MCP23016") {}
};

json byteJson(std::uint8_t v) {
    return {{"value", hexByte(v)}, {"value_number", v}};
}

void mcpDump(Context& context, const McpOptions& options) {
    McpChip chip(context, options);
    json registers = json::object();
    for (const auto& r : kRegisters) {
        std::uint8_t v = (chip.driver.*r.get)();
        char name[16];
        std::snprintf(name, sizeof name, "%-8s", r.name);
        context.out.text() << hexByte(r.address) << ' ' << name << hexByte(v) << ' ' << bitsText(v)
                           << '\n';
        registers[r.name] = byteJson(v);
    }
    context.out.result()["registers"] = registers;
}

void mcpGet(Context& context, const McpOptions& options) {
    const Register& r = findRegister(options.reg);
    McpChip chip(context, options);
    std::uint8_t v = (chip.driver.*r.get)();
    printByte(context.out, r.name, v);
    context.out.result()["register"] = r.name;
    context.out.result()["value"] = hexByte(v);
    context.out.result()["value_number"] = v;
}

void mcpSet(Context& context, const McpOptions& options) {
    const Register& r = findRegister(options.reg);
    if (r.set == nullptr) throw UsageError(std::string(r.name) + " is read-only");
    std::uint8_t v = parseByte(options.value, r.name);
    McpChip chip(context, options);
    (chip.driver.*r.set)(v);
    std::uint8_t now = (chip.driver.*r.get)();
    printByte(context.out, r.name, now);
    context.out.result()["register"] = r.name;
    context.out.result()["written"] = hexByte(v);
    context.out.result()["value"] = hexByte(now);
    context.out.result()["value_number"] = now;
}

// One bit: read, or change it. A GP bit is changed in the output latch (OLAT) and written
// through GP, so that the levels of input pins never end up in the latch.
void mcpBit(Context& context, const McpOptions& options) {
    const Register& r = findRegister(options.reg);
    int bit = static_cast<int>(parseBitNumber(options.bit, 8));
    std::optional<bool> on;
    if (!options.value.empty()) {
        if (r.set == nullptr) throw UsageError(std::string(r.name) + " is read-only");
        on = parseOnOff(options.value, "bit value");
    }
    McpChip chip(context, options);
    if (on) {
        const Register& base =
            r.address <= 0x01 ? kRegisters[2 + r.address] : r;  // gp0/gp1 -> olat0/olat1
        std::uint8_t v = (chip.driver.*base.get)();
        (chip.driver.*r.set)(withBit(v, bit, *on));
    }
    std::uint8_t v = (chip.driver.*r.get)();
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
            std::uint8_t gp0 = chip.driver.Register_GP0();
            std::uint8_t gp1 = chip.driver.Register_GP1();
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
        auto* cmd = app.add_subcommand("mcp23016", "MCP23016 16-bit I/O expander (default 0x20)");
        addAddressOption(*cmd, options->address, 0x20, 0x20, 0x27);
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
        get->add_option("register", options->reg,
                        "gp0 gp1 olat0 olat1 ipol0 ipol1 iodir0 iodir1 "
                        "intcap0 intcap1 iocon0 iocon1")
            ->required();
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

#endif

#if __has_include("kalo/clsPCF8574A_v100.h")

namespace {

struct PcfOptions {
    std::string address;
    std::shared_ptr<WatchOptions> watch = std::make_shared<WatchOptions>();
    std::string bit, value;
};

struct PcfChip : AddressedChip<kalo::clsPCF8574A_v100, 0x38, 0x3F> {
    PcfChip(Context& context, const PcfOptions& options)
        : AddressedChip(context, options.address, "PCF8574A") {}
};

void pcfRead(Context& context, const PcfOptions& options) {
    PcfChip chip(context, options);
    readOrWatch(
        context, *options.watch,
        [&] {
            std::uint8_t v = chip.driver.PCF8574A_Port();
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
    PcfChip chip(context, options);
    chip.driver.PCF8574A_Port(v);
    std::uint8_t pins = chip.driver.PCF8574A_Port();
    context.out.text() << "latch " << hexByte(v) << ' ' << bitsText(v) << '\n'
                       << "pins  " << hexByte(pins) << ' ' << bitsText(pins) << '\n';
    context.out.result()["written"] = hexByte(v);
    context.out.result()["port"] = hexByte(pins);
    context.out.result()["port_value"] = pins;
}

// The latch cannot be read back, only the pins: changing a bit writes the pins as read with that
// bit changed. A pin held low from outside reads 0 and is then latched 0 (driven low).
void pcfBit(Context& context, const PcfOptions& options) {
    int bit = static_cast<int>(parseBitNumber(options.bit, 8));
    std::optional<bool> on;
    if (!options.value.empty()) on = parseOnOff(options.value, "bit value");
    PcfChip chip(context, options);
    if (on) chip.driver.PCF8574A_Port(withBit(chip.driver.PCF8574A_Port(), bit, *on));
    std::uint8_t v = chip.driver.PCF8574A_Port();
    context.out.text() << "P" << bit << " = " << bitOf(v, bit) << "   (port " << hexByte(v) << ' '
                       << bitsText(v) << ")\n";
    context.out.result()["bit"] = bit;
    context.out.result()["bit_value"] = bitOf(v, bit);
    context.out.result()["port"] = hexByte(v);
}

RegisterCommand pcfRegistration(
    CommandGroup::Chips, 50, "pcf8574a", [](CLI::App& app, Action& action) {
        auto options = std::make_shared<PcfOptions>();
        auto* cmd = app.add_subcommand("pcf8574a", "PCF8574A 8-bit I/O expander (default 0x38)");
        addAddressOption(*cmd, options->address, 0x38, 0x38, 0x3F);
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

#endif

}  // namespace kalo::tool
