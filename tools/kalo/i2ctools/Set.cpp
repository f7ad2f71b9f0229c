// `kalo set`: i2cset's arguments (less the bus number) and output, through kalo::SMBus.
//
//   kalo set [-y] [-f] [-a] [-m MASK] [-r] CHIP-ADDRESS DATA-ADDRESS [VALUE]... [MODE]

#include <memory>
#include <optional>

#include "I2cTools.h"
#include "kalo/Bridge.h"
#include "kalo/SMBus.h"

namespace kalo::tool {

namespace {

// Help for the positional words; the modes accepted are those of i2ctext::kSetModes, which
// parseSet names in full.
constexpr const char* kSetModes =
    "MODE: c send byte DATA-ADDRESS alone (the default without VALUE), b write byte data (the "
    "default with one VALUE), w write word data, s SMBus block write, i I2C block write (1-32 "
    "VALUEs); a p suffix (except on i) adds PEC.";

// The options as CLI11 fills them in. The mask stays text because its allowed width depends on the
// mode, known only after the words are parsed; empty means no -m.
struct SetOptions {
    I2cToolsFlags flags;
    std::string mask;
    bool readback = false;
};

// A checked write. Modes s and i fill block and leave value at 0; c, b and w fill value and leave
// block empty, which set() uses to tell them apart.
struct SetRequest {
    std::uint8_t chip = 0;
    std::uint8_t reg = 0;
    i2ctext::Mode mode;
    unsigned value = 0;  // b and w; for c the data address itself
    std::vector<std::uint8_t> block;
    // Optional because 0 is a valid mask: "-m 0" reads the register and writes the same bits back,
    // which differs from having no mask.
    std::optional<unsigned> mask;
    bool readback = false;
};

// Settles the mode first, then checks the values, the mask and -r against it, since each of those
// limits depends on the mode. Nothing is sent until all of them pass.
SetRequest parseSet(const std::vector<std::string>& words, const SetOptions& options) {
    if (words.size() < 2) throw UsageError("set takes CHIP-ADDRESS DATA-ADDRESS [VALUE]... [MODE]");
    SetRequest request;
    request.chip = parseChipAddress(words[0], options.flags.allAddresses);
    request.reg = i2ctext::parseByte(words[1], "data address");
    std::vector<std::string> values(words.begin() + 2, words.end());
    // The mode comes last because the number of values varies: in "0x50 0x10 0x01 0x02 i" the
    // final word is taken off and two values remain.
    if (!values.empty() && looksLikeMode(values.back())) {
        request.mode = parseMode(values.back(), i2ctext::kSetModes);
        values.pop_back();
    } else {
        // "0x50 0x00" becomes c and "0x48 0x01 0x60" becomes b. Two values without a mode also
        // become b, and are then refused below for their count.
        request.mode.letter = values.empty() ? 'c' : 'b';
    }
    const char mode = request.mode.letter;
    switch (mode) {
        case 'c':
            if (!values.empty()) throw UsageError("mode c writes no value");
            // Mode c sends the data address itself, so it doubles as the value that set() reports
            // and compares with the readback.
            request.value = request.reg;
            break;
        case 'b':
        case 'w': {
            if (values.size() != 1)
                throw UsageError(std::string("mode ") + mode +
                                 " writes one value; modes s and i write several");
            long long value = i2ctext::parseNumber(values[0], "value");
            // The limit follows the mode: 0x100 is refused in b and accepted in w.
            const long long top = mode == 'w' ? 0xFFFF : 0xFF;
            if (value < 0 || value > top)
                throw UsageError("value " + values[0] + " is outside 0-" +
                                 (mode == 'w' ? "0xffff" : "0xff"));
            request.value = static_cast<unsigned>(value);
            break;
        }
        // The block modes s and i, whose values are single bytes, at least one and at most 32.
        default:
            if (values.empty() || values.size() > 32)
                throw UsageError(std::string("mode ") + mode + " writes 1 to 32 values, not " +
                                 std::to_string(values.size()));
            for (const auto& v : values) request.block.push_back(i2ctext::parseByte(v, "value"));
            break;
    }
    if (!options.mask.empty()) {
        if (mode != 'b' && mode != 'w') throw UsageError("-m applies to modes b and w only");
        long long mask = i2ctext::parseNumber(options.mask, "-m");
        // A mask may not reach past the register: "-m 0x100" fails in mode b, where the value has
        // eight bits.
        if (mask < 0 || mask > (mode == 'w' ? 0xFFFF : 0xFF))
            throw UsageError("mask " + options.mask + " is wider than the value");
        request.mask = static_cast<unsigned>(mask);
    }
    // A block has no single value to compare, and the read helper in set() has no case for s or i.
    if (options.readback && mode != 'b' && mode != 'w' && mode != 'c')
        throw UsageError("-r applies to modes b, w and c only");
    request.readback = options.readback;
    return request;
}

void set(Context& context, const SetRequest& request) {
    auto& out = context.out;
    out.result()["address"] = hexByte(request.chip);
    const bool word = request.mode.letter == 'w';
    auto text = [word](unsigned value) { return word ? hex4(value) : hex2(value); };
    withBus(context, [&](kalo::I2cBus& bridge) {
        kalo::SMBus smbus(bridge, request.mode.pec);
        auto read = [&]() -> unsigned {
            switch (request.mode.letter) {
                case 'w':
                    return smbus.readWordData(request.chip, request.reg);
                case 'c':
                    return smbus.receiveByte(request.chip);
                default:
                    return smbus.readByteData(request.chip, request.reg);
            }
        };
        unsigned value = request.value;
        if (request.mask) {
            const unsigned old = read();
            value = (value & *request.mask) | (old & ~*request.mask & (word ? 0xFFFFu : 0xFFu));
            out.result()["old_value"] = text(old);
        }
        switch (request.mode.letter) {
            case 'c':
                smbus.sendByte(request.chip, request.reg);
                break;
            case 'b':
                smbus.writeByteData(request.chip, request.reg, static_cast<std::uint8_t>(value));
                break;
            case 'w':
                smbus.writeWordData(request.chip, request.reg, static_cast<std::uint16_t>(value));
                break;
            case 's':
                smbus.writeBlockData(request.chip, request.reg, request.block);
                break;
            case 'i':
                smbus.writeI2cBlockData(request.chip, request.reg, request.block);
                break;
        }
        if (request.block.empty())
            out.result()["written"] = text(value);
        else
            out.result()["written"] = bytesJson(request.block);
        if (!request.readback) return;
        // As i2cset: a readback that fails or differs is a warning, not a failure.
        try {
            const unsigned back = read();
            out.result()["readback"] = text(back);
            if (back == value)
                out.text() << "Value " << text(value) << " written, readback matched\n";
            else
                out.text() << "Warning - data mismatch - wrote " << text(value) << ", read back "
                           << text(back) << '\n';
        } catch (const kalo::Error& e) {
            if (!isTransferFailure(e)) throw;
            out.result()["readback"] = nullptr;
            // The chip took the write and then ignored its own address: what an EEPROM does
            // through the few milliseconds of its internal write cycle.
            const bool busyWriting = e.number() == kalo::TRANSFER_ADDRESS_NACK;
            if (busyWriting) out.result()["readback_failure"] = "write cycle";
            out.text() << "Warning - readback failed"
                       << (busyWriting ? ": the chip did not answer its address right after the "
                                         "write, as an EEPROM does during its write cycle (a few "
                                         "ms); read it again with kalo get"
                                       : "")
                       << '\n';
        }
    });
}

RegisterCommand setRegistration(
    CommandGroup::BusByHand, 20, "set", [](CLI::App& app, Action& action) {
        auto* cmd = app.add_subcommand(
            "set",
            "Write a register of any chip, as i2cset does (without its bus number):\n"
            "  kalo set [-y] [-m MASK] [-r] CHIP-ADDRESS DATA-ADDRESS [VALUE]... [MODE]");
        // Shared with the callback below, because CLI11 fills these in after this lambda has
        // returned.
        auto options = std::make_shared<SetOptions>();
        auto words = std::make_shared<std::vector<std::string>>();
        addI2cToolsFlags(*cmd, options->flags);
        cmd->add_option("-m", options->mask,
                        "Write only the bits set in MASK; the others are read and kept")
            ->type_name("MASK");
        cmd->add_flag("-r", options->readback, "Read the value back and compare");
        cmd->add_option("args", *words, kSetModes)
            ->type_name("CHIP-ADDRESS DATA-ADDRESS [VALUE]... [MODE]")
            ->required();
        // The checks in parseSet run with the action, once the whole line is known, so -m and -r
        // can be judged against a mode given as the last word.
        cmd->callback([&action, options, words] {
            action = [options, words](Context& c) { set(c, parseSet(*words, *options)); };
        });
    });

}  // namespace

}  // namespace kalo::tool
