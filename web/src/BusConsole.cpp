#include "BusConsole.h"

#include <cctype>
#include <sstream>
#include <stdexcept>

#include "kalo/Error.h"
#include "kalo/SMBus.h"

namespace kalo::web {

namespace {

long parseNumber(const std::string& word, long low, long high, const std::string& what) {
    std::size_t used = 0;
    long v = 0;
    try {
        v = std::stol(word, &used, 0);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != word.size() || v < low || v > high)
        throw std::invalid_argument(what + ": '" + word + "' is not a number in " +
                                    std::to_string(low) + ".." + std::to_string(high));
    return v;
}

std::uint8_t addressField(const json& request) {
    if (!request.contains("address")) throw std::invalid_argument("'address' is missing");
    long a = request["address"].is_string()
                 ? parseNumber(request["address"].get<std::string>(), 0x03, 0x77, "address")
                 : request["address"].get<long>();
    if (a < 0x03 || a > 0x77) throw std::invalid_argument("address: 0x03..0x77");
    return static_cast<std::uint8_t>(a);
}

long numberIn(const json& request, const char* name, long low, long high) {
    if (!request.contains(name))
        throw std::invalid_argument(std::string("'") + name + "' is missing");
    const json& v = request[name];
    long n = v.is_string() ? parseNumber(v.get<std::string>(), low, high, name)
                           : (v.is_number_integer() ? v.get<long>() : low - 1);
    if (n < low || n > high)
        throw std::invalid_argument(std::string(name) + ": " + std::to_string(low) + ".." +
                                    std::to_string(high));
    return n;
}

}  // namespace

std::vector<MessageSpec> parseTransfer(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.empty()) throw std::invalid_argument("no messages: write e.g. w1@0x48 0xAA r2");
    std::vector<MessageSpec> messages;
    int lastAddress = -1;
    for (std::size_t i = 0; i < words.size();) {
        const std::string& w = words[i];
        if (w.empty() || (w[0] != 'w' && w[0] != 'r'))
            throw std::invalid_argument("'" + w + "': a message starts with wN@ADDR or rN@ADDR");
        MessageSpec m;
        m.read = w[0] == 'r';
        auto at = w.find('@');
        m.length = static_cast<std::size_t>(
            parseNumber(w.substr(1, at == std::string::npos ? std::string::npos : at - 1), 0,
                        m.read ? 32 : 64, "length in '" + w + "'"));
        if (at != std::string::npos)
            lastAddress = static_cast<int>(parseNumber(w.substr(at + 1), 0x03, 0x77, "address"));
        if (lastAddress < 0)
            throw std::invalid_argument("'" + w + "': the first message needs @ADDR");
        m.address = static_cast<std::uint8_t>(lastAddress);
        ++i;
        if (!m.read) {
            for (std::size_t k = 0; k < m.length; ++k, ++i) {
                if (i >= words.size())
                    throw std::invalid_argument("'" + w + "' needs " + std::to_string(m.length) +
                                                " bytes");
                m.bytes.push_back(static_cast<std::uint8_t>(parseNumber(words[i], 0, 255, "byte")));
            }
        }
        messages.push_back(std::move(m));
    }
    if (messages.size() > 16) throw std::invalid_argument("at most 16 messages");
    return messages;
}

json runConsole(kalo::I2cBus& bus, const json& request) {
    const std::string op = request.value("op", "");
    kalo::SMBus smbus(bus);
    if (op == "get" || op == "set") {
        auto address = addressField(request);
        auto reg = static_cast<std::uint8_t>(numberIn(request, "register", 0, 255));
        bool wordWide = request.value("width", "b") == "w";
        if (op == "get") {
            int v = wordWide ? smbus.readWordData(address, reg) : smbus.readByteData(address, reg);
            return {{"value", v}, {"width", wordWide ? "w" : "b"}};
        }
        long v = numberIn(request, "value", 0, wordWide ? 0xFFFF : 0xFF);
        if (wordWide)
            smbus.writeWordData(address, reg, static_cast<std::uint16_t>(v));
        else
            smbus.writeByteData(address, reg, static_cast<std::uint8_t>(v));
        return {{"value", v}};
    }
    if (op == "dump") {
        auto address = addressField(request);
        // As i2cdump: a register that cannot be read shows as XX (null) and the dump goes on.
        json cells = json::array();
        for (int reg = 0; reg < 256; ++reg) {
            try {
                cells.push_back(smbus.readByteData(address, static_cast<std::uint8_t>(reg)));
            } catch (const kalo::Error& e) {
                if (e.number() != kalo::TRANSFER_ADDRESS_NACK &&
                    e.number() != kalo::TRANSFER_DATA_NACK)
                    throw;
                cells.push_back(nullptr);
            }
        }
        return {{"cells", cells}};
    }
    if (op == "transfer") {
        auto specs = parseTransfer(request.value("messages", ""));
        std::vector<std::vector<std::uint8_t>> buffers;
        buffers.reserve(specs.size());
        std::vector<kalo::I2cMessage> messages;
        for (auto& s : specs) {
            buffers.push_back(s.read ? std::vector<std::uint8_t>(s.length) : s.bytes);
            messages.push_back(s.read ? kalo::I2cMessage::read(s.address, buffers.back())
                                      : kalo::I2cMessage::write(s.address, buffers.back()));
        }
        bus.transfer(messages);
        json reads = json::array();
        for (std::size_t i = 0; i < specs.size(); ++i)
            if (specs[i].read) reads.push_back(buffers[i]);
        return {{"reads", reads}};
    }
    throw std::invalid_argument("no operation '" + op + "' (get, set, dump, transfer)");
}

}  // namespace kalo::web
