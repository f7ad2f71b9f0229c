#include "BusConsole.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "kalo/Error.h"
#include "kalo/SMBus.h"
#include "kalo_i2ctext/Grids.h"
#include "kalo_i2ctext/Modes.h"
#include "kalo_i2ctext/Numbers.h"
#include "kalo_i2ctext/TransferSyntax.h"

namespace kalo::web {

namespace {

namespace text = kalo::i2ctext;

// The console's get and set: byte or word data, no PEC.
constexpr text::ModeSet kWidths{"bw", ""};

const json& field(const json& request, const char* name) {
    if (!request.contains(name))
        throw std::invalid_argument(std::string("'") + name + "' is missing");
    return request[name];
}

// A JSON integer as it is, a string as i2c-tools reads it; anything else (a float, true) is
// refused rather than rounded.
long long numberOf(const json& value, const char* name) {
    if (value.is_string()) return text::parseNumber(value.get<std::string>(), name);
    // An unsigned number past the largest signed one would wrap around to a negative one.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<long long>::max()))
        throw std::invalid_argument(std::string(name) + ": " + value.dump() + " is too large");
    if (value.is_number_integer()) return value.get<long long>();
    throw std::invalid_argument(std::string(name) + ": " + value.dump() +
                                " is not a whole number (a number, or a string as 0x48)");
}

std::uint8_t addressField(const json& request) {
    const json& value = field(request, "address");
    if (value.is_string()) return text::parseChipAddress(value.get<std::string>());
    return text::checkChipAddress(numberOf(value, "address"));
}

long long numberIn(const json& request, const char* name, long long low, long long high) {
    long long n = numberOf(field(request, name), name);
    if (n < low || n > high)
        throw std::invalid_argument(std::string(name) + ": " + std::to_string(low) + ".." +
                                    std::to_string(high));
    return n;
}

// As i2cdump: a register that cannot be read shows as XX (null) and the dump goes on.
bool showsAsFailed(const kalo::Error& e) {
    return e.number() == kalo::TRANSFER_ADDRESS_NACK || e.number() == kalo::TRANSFER_DATA_NACK;
}

}  // namespace

json runConsole(kalo::I2cBus& bus, const json& request) {
    const std::string op = request.value("op", "");
    kalo::SMBus smbus(bus);
    if (op == "get" || op == "set") {
        auto address = addressField(request);
        auto reg = static_cast<std::uint8_t>(numberIn(request, "register", 0, 255));
        std::string width = "b";
        if (request.contains("width")) {
            if (!request["width"].is_string())
                throw std::invalid_argument("'width' must be a mode, \"b\" or \"w\"");
            width = request["width"].get<std::string>();
        }
        const bool wordWide = text::parseMode(width, kWidths).letter == 'w';
        if (op == "get") {
            int v = wordWide ? smbus.readWordData(address, reg) : smbus.readByteData(address, reg);
            return {{"value", v},
                    {"width", wordWide ? "w" : "b"},
                    {"text", wordWide ? text::hex4(unsigned(v)) : text::hex2(unsigned(v))}};
        }
        long long v = numberIn(request, "value", 0, wordWide ? 0xFFFF : 0xFF);
        if (wordWide)
            smbus.writeWordData(address, reg, static_cast<std::uint16_t>(v));
        else
            smbus.writeByteData(address, reg, static_cast<std::uint8_t>(v));
        return {{"value", v}};
    }
    if (op == "dump") {
        auto address = addressField(request);
        text::DumpCells cells;
        json list = json::array();
        for (int reg = 0; reg < 256; ++reg) {
            try {
                cells[reg] = smbus.readByteData(address, static_cast<std::uint8_t>(reg));
                list.push_back(cells[reg]);
            } catch (const kalo::Error& e) {
                if (!showsAsFailed(e)) throw;
                cells[reg] = text::kFailed;
                list.push_back(nullptr);
            }
        }
        return {{"cells", list}, {"text", text::byteGrid(cells, 0, 255)}};
    }
    if (op == "transfer") {
        const json& messages = field(request, "messages");
        if (!messages.is_string())
            throw std::invalid_argument("'messages' must be a string, as i2ctransfer's words");
        auto specs = text::parseTransfer(messages.get<std::string>());
        auto i2c = text::messagesOf(specs);
        bus.transfer(i2c);
        json reads = json::array();
        for (const auto& m : i2c)
            if (m.isRead())
                reads.push_back(std::vector<std::uint8_t>(m.data.begin(), m.data.end()));
        return {{"reads", reads}, {"text", text::transferOutput(i2c)}};
    }
    throw std::invalid_argument("no operation '" + op + "' (get, set, dump, transfer)");
}

}  // namespace kalo::web
