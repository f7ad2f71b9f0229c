// `kalo get`: i2cget's arguments (less the bus number) and output, through kalo::SMBus.
//
//   kalo get [-y] [-f] [-a] CHIP-ADDRESS [DATA-ADDRESS [MODE [LENGTH]]]

#include <memory>

#include "I2cTools.h"
#include "kalo/Bridge.h"
#include "kalo/SMBus.h"

namespace kalo::tool {

namespace {

// Help for the positional words only. parseGet checks MODE against i2ctext::kGetModes, a separate
// constant of the same name, so editing this text does not change what is accepted.
constexpr const char* kGetModes =
    "MODE: b read byte data (the default), w read word data, c write byte then read byte, "
    "s SMBus block read, i I2C block read of LENGTH bytes (1-32, default 32); a p suffix "
    "(except on i) adds PEC. Without DATA-ADDRESS: a receive byte.";

// The command line after checking. While hasRegister is false, get() looks at neither reg,
// mode.letter nor length.
struct GetRequest {
    std::uint8_t chip = 0;
    bool hasRegister = false;
    std::uint8_t reg = 0;
    i2ctext::Mode mode;
    // Stays 32 unless a fourth word is given, and matters to mode i alone.
    std::size_t length = 32;
};

// Turns the words into a request by position and throws UsageError on a bad count or range, so a
// mistyped command fails before any bus traffic.
GetRequest parseGet(const std::vector<std::string>& words, const I2cToolsFlags& flags) {
    if (words.empty() || words.size() > 4)
        throw UsageError("get takes CHIP-ADDRESS [DATA-ADDRESS [MODE [LENGTH]]]");
    GetRequest request;
    request.chip = parseChipAddress(words[0], flags.allAddresses);
    if (words.size() >= 2) {
        request.hasRegister = true;
        request.reg = i2ctext::parseByte(words[1], "data address");
    }
    if (words.size() >= 3) request.mode = parseMode(words[2], i2ctext::kGetModes);
    if (words.size() == 4) {
        // LENGTH is tied to the mode letter: "0x50 0x00 i 8" reads 8 bytes, while "0x48 0x00 w 2"
        // is refused rather than having its 2 ignored.
        if (request.mode.letter != 'i') throw UsageError("LENGTH applies to mode i only");
        long long length = i2ctext::parseNumber(words[3], "length");
        // The range is checked while the number is still signed; after the cast to size_t a -1
        // would be a huge length.
        if (length < 1 || length > 32) throw UsageError("length " + words[3] + " is outside 1-32");
        request.length = static_cast<std::size_t>(length);
    }
    return request;
}

void get(Context& context, const GetRequest& request) {
    auto& out = context.out;
    out.result()["address"] = hexByte(request.chip);
    withBus(context, [&](kalo::I2cBus& bridge) {
        kalo::SMBus smbus(bridge, request.mode.pec);
        auto printValue = [&](unsigned value, bool word) {
            const std::string text = word ? hex4(value) : hex2(value);
            out.text() << text << '\n';
            out.result()["value"] = text;
            out.result()["value_value"] = value;
        };
        auto printBytes = [&](const std::vector<std::uint8_t>& bytes) {
            out.text() << bytesLine(bytes) << '\n';
            out.result()["bytes"] = bytesJson(bytes);
        };
        if (!request.hasRegister) {
            printValue(smbus.receiveByte(request.chip), false);
            return;
        }
        switch (request.mode.letter) {
            case 'b':
                printValue(smbus.readByteData(request.chip, request.reg), false);
                break;
            case 'w':
                printValue(smbus.readWordData(request.chip, request.reg), true);
                break;
            case 'c':
                // Two transfers, as i2cget makes them: the register pointer, then the byte.
                smbus.sendByte(request.chip, request.reg);
                printValue(smbus.receiveByte(request.chip), false);
                break;
            case 's':
                printBytes(smbus.readBlockData(request.chip, request.reg));
                break;
            case 'i':
                printBytes(smbus.readI2cBlockData(request.chip, request.reg, request.length));
                break;
        }
    });
}

RegisterCommand getRegistration(
    CommandGroup::BusByHand, 10, "get", [](CLI::App& app, Action& action) {
        auto* cmd = app.add_subcommand(
            "get",
            "Read a register of any chip, as i2cget does (without its bus number):\n"
            "  kalo get [-y] CHIP-ADDRESS [DATA-ADDRESS [MODE [LENGTH]]]   e.g. kalo get 0x48 0x00 "
            "w");
        // CLI11 writes into these objects during parsing, after this lambda has returned, so they
        // live on the heap and the callback shares their ownership.
        auto flags = std::make_shared<I2cToolsFlags>();
        auto words = std::make_shared<std::vector<std::string>>();
        addI2cToolsFlags(*cmd, *flags);
        cmd->add_option("args", *words, kGetModes)
            ->type_name("CHIP-ADDRESS [DATA-ADDRESS [MODE [LENGTH]]]")
            ->required();
        // Parsing the line merely stores the action. parseGet runs when the action does, by which
        // time the flags and words are all filled in.
        cmd->callback([&action, flags, words] {
            action = [flags, words](Context& c) { get(c, parseGet(*words, *flags)); };
        });
    });

}  // namespace

}  // namespace kalo::tool
