// `kalo dump`: i2cdump's arguments (less the bus number) and its grids, through kalo::SMBus.
//
//   kalo dump [-y] [-f] [-a] [-r FIRST-LAST] CHIP-ADDRESS [MODE]

#include <array>
#include <exception>
#include <iostream>
#include <memory>

#include "I2cTools.h"
#include "kalo/Bridge.h"
#include "kalo/SMBus.h"

namespace kalo::tool {

namespace {

// Help text only. The mode list that parseMode() checks against is i2ctext::kDumpModes, a
// different constant with the same name, so its qualifier must stay.
constexpr const char* kDumpModes =
    "MODE: b byte data (the default), w word data, W word data on even registers, s SMBus "
    "block (command 0x00), i I2C blocks of 32, c consecutive receive bytes after setting the "
    "pointer to FIRST; a p suffix (except on i and W) adds PEC.";

using i2ctext::kFailed;
using i2ctext::kNotAsked;

// A checked request: once parseDump() returns it, first <= last holds and both lie within a byte.
// They are kept as int so that loops running up to 0xFF can step past it and end.
struct DumpRequest {
    std::uint8_t chip = 0;
    i2ctext::Mode mode;
    // Tells an omitted mode from one spelled out, which the mode value alone cannot show; dump()
    // prints its notice only for the omitted one.
    bool modeGiven = false;
    int first = 0x00;
    int last = 0xFF;
};

DumpRequest parseDump(const std::vector<std::string>& words, const I2cToolsFlags& flags,
                      const std::string& range) {
    if (words.empty()) throw UsageError("dump takes CHIP-ADDRESS [MODE]");
    if (words.size() > 2)
        throw UsageError("dump takes CHIP-ADDRESS [MODE]; banks (BANK, BANKREG) are not supported");
    DumpRequest request;
    request.chip = parseChipAddress(words[0], flags.allAddresses);
    if (words.size() == 2) {
        request.mode = parseMode(words[1], i2ctext::kDumpModes);
        request.modeGiven = true;
    }
    if (!range.empty()) {
        if (request.mode.letter == 's') throw UsageError("-r does not apply to mode s");
        // The range splits at the first dash: in `0x00-0x3f` it is at index 4, giving `0x00` and
        // `0x3f`.
        const auto dash = range.find('-');
        if (dash == std::string::npos) throw UsageError("-r takes FIRST-LAST, e.g. 0x00-0x3f");
        request.first = i2ctext::parseByte(range.substr(0, dash), "-r first");
        request.last = i2ctext::parseByte(range.substr(dash + 1), "-r last");
        if (request.first > request.last) throw UsageError("-r: FIRST is above LAST");
        // Mode W fills registers in pairs, r and r + 1. An even start and an odd end keep each
        // pair inside the range; the default 0x00 to 0xFF fits as well, with 0xFE and 0xFF as its
        // last pair.
        if (request.mode.letter == 'W' && (request.first % 2 != 0 || request.last % 2 != 1))
            throw UsageError("-r with mode W: FIRST must be even and LAST odd");
    }
    return request;
}

void dump(Context& context, const DumpRequest& request) {
    if (!request.modeGiven) std::cerr << "No size specified (using byte-data access)\n";
    if (request.mode.letter == 's')
        std::cerr << "SMBus block mode is deprecated, please use i2cget instead\n";
    auto& out = context.out;
    out.result()["address"] = hexByte(request.chip);
    out.result()["mode"] = std::string(1, request.mode.letter) + (request.mode.pec ? "p" : "");

    i2ctext::DumpCells cells;
    cells.fill(kNotAsked);
    int first = request.first;
    int last = request.last;
    int answered = 0;
    std::exception_ptr firstFailure;
    // A read that the chip refuses becomes XX; a failure of the link ends the dump.
    auto attempt = [&](auto&& read) -> bool {
        try {
            read();
            ++answered;
            return true;
        } catch (const kalo::Error& e) {
            if (!isTransferFailure(e)) throw;
            if (!firstFailure) firstFailure = std::current_exception();
            return false;
        }
    };

    withBus(context, [&](kalo::I2cBus& bridge) {
        kalo::SMBus smbus(bridge, request.mode.pec);
        const std::uint8_t chip = request.chip;
        switch (request.mode.letter) {
            case 'b':
                for (int r = first; r <= last; ++r)
                    if (!attempt([&] { cells[r] = smbus.readByteData(chip, std::uint8_t(r)); }))
                        cells[r] = kFailed;
                break;
            case 'w':
            case 'W': {
                const int step = request.mode.letter == 'W' ? 2 : 1;
                for (int r = first; r <= last; r += step) {
                    std::uint16_t word = 0;
                    bool ok = attempt([&] { word = smbus.readWordData(chip, std::uint8_t(r)); });
                    if (step == 1) {
                        cells[r] = ok ? word : kFailed;
                    } else {
                        cells[r] = ok ? (word & 0xFF) : kFailed;
                        cells[r + 1] = ok ? (word >> 8) : kFailed;
                    }
                }
                break;
            }
            case 'c':
                // The pointer first: a chip that refuses it cannot be dumped this way.
                smbus.sendByte(chip, std::uint8_t(first));
                for (int r = first; r <= last; ++r)
                    if (!attempt([&] { cells[r] = smbus.receiveByte(chip); })) cells[r] = kFailed;
                break;
            case 'i':
                // Whole blocks or nothing, as i2cdump: a failed block read ends the dump.
                for (int r = first; r <= last; r += 32) {
                    const auto length = static_cast<std::size_t>(std::min(32, last - r + 1));
                    auto bytes = smbus.readI2cBlockData(chip, std::uint8_t(r), length);
                    for (std::size_t i = 0; i < bytes.size(); ++i)
                        cells[static_cast<std::size_t>(r) + i] = bytes[i];
                    ++answered;
                }
                break;
            case 's': {
                auto bytes = smbus.readBlockData(chip, 0x00);
                first = 0;
                last = static_cast<int>(bytes.size()) - 1;
                for (std::size_t i = 0; i < bytes.size(); ++i) cells[i] = bytes[i];
                ++answered;
                break;
            }
        }
    });

    if (request.mode.letter == 'w')
        out.text() << i2ctext::wordGrid(cells, first, last);
    else
        out.text() << i2ctext::byteGrid(cells, first, last, request.mode.letter == 's');

    json values = json::array();
    for (int r = first; r <= last; ++r) {
        if (cells[r] == kNotAsked) continue;
        values.push_back(cells[r] == kFailed
                             ? json(nullptr)
                             : json(request.mode.letter == 'w' ? hex4(cells[r]) : hex2(cells[r])));
    }
    out.result()["first"] = hex2(unsigned(first));
    out.result()["values"] = values;
    // A grid of XX only: the chip is not there. Shown, and reported as the failure it is.
    if (answered == 0 && firstFailure) std::rethrow_exception(firstFailure);
}

RegisterCommand dumpRegistration(
    CommandGroup::BusByHand, 30, "dump", [](CLI::App& app, Action& action) {
        auto* cmd =
            app.add_subcommand("dump",
                               "Show a chip's registers as i2cdump does (without its bus number):\n"
                               "  kalo dump [-y] [-r FIRST-LAST] CHIP-ADDRESS [MODE]   e.g. kalo "
                               "dump -r 0x00-0x0f 0x20");
        // The parser writes into these three objects after this lambda has returned, and the
        // action reads them later, so the closures share their ownership.
        auto flags = std::make_shared<I2cToolsFlags>();
        auto range = std::make_shared<std::string>();
        auto words = std::make_shared<std::vector<std::string>>();
        addI2cToolsFlags(*cmd, *flags);
        cmd->add_option("-r", *range, "Only the registers FIRST to LAST, e.g. 0x00-0x3f")
            ->type_name("FIRST-LAST");
        cmd->add_option("args", *words, kDumpModes)->type_name("CHIP-ADDRESS [MODE]")->required();
        cmd->callback([&action, flags, range, words] {
            action = [flags, range, words](Context& c) {
                dump(c, parseDump(*words, *flags, *range));
            };
        });
    });

}  // namespace

}  // namespace kalo::tool
