#include "kalo_i2ctext/TransferSyntax.h"

#include <cctype>
#include <optional>
#include <sstream>

#include "kalo_i2ctext/Numbers.h"

namespace kalo::i2ctext {

namespace {

// i2ctransfer's `p` sequence, so that a pattern written by it is written alike.
std::uint8_t nextPseudoRandom(std::uint8_t value) {
    auto mixed = static_cast<std::uint8_t>((value ^ 0x1B) + 0x0D);
    return static_cast<std::uint8_t>((mixed << 1) | (mixed >> 7));
}

bool parseDesc(const std::string& word, TransferMessage& spec, std::optional<std::uint8_t>& address,
               bool allAddresses, std::size_t index) {
    if (word.size() < 2 || (word[0] != 'r' && word[0] != 'w')) return false;
    const auto at = word.find('@');
    const std::string length = word.substr(1, at == std::string::npos ? std::string::npos : at - 1);
    if (length.empty() || (length != "?" && !std::isdigit(static_cast<unsigned char>(length[0]))))
        return false;
    spec.desc = word;
    spec.read = word[0] == 'r';
    if (length == "?") {
        if (!spec.read)
            throw ParseError("'" + word + "': only a read takes its length from the chip");
        spec.lengthFromChip = true;
    } else {
        long long n = parseNumber(length, "'" + word + "' length");
        if (n < 0 || n > static_cast<long long>(kMaxTransferLength))
            throw ParseError("'" + word + "': LENGTH is 0-" + std::to_string(kMaxTransferLength) +
                             ", the most /dev/i2c-N takes in one message");
        spec.length = static_cast<std::size_t>(n);
    }
    if (at != std::string::npos) address = parseChipAddress(word.substr(at + 1), allAddresses);
    if (!address)
        throw ParseError("'" + word + "': message " + std::to_string(index) +
                         " needs an address (" + word + "@ADDRESS)");
    spec.address = *address;
    return true;
}

}  // namespace

std::vector<TransferMessage> parseTransfer(std::span<const std::string> words, bool allAddresses) {
    std::vector<TransferMessage> specs;
    std::optional<std::uint8_t> address;
    auto incomplete = [&]() {
        const auto& last = specs.back();
        return !last.read && last.data.size() < last.length;
    };
    for (const auto& word : words) {
        if (!specs.empty() && incomplete()) {
            auto& spec = specs.back();
            std::string number = word;
            char suffix = 0;
            if (!number.empty() && std::string("=+-p").find(number.back()) != std::string::npos) {
                suffix = number.back();
                number.pop_back();
            }
            std::uint8_t value = parseByte(number, "data byte '" + word + "' of " + spec.desc);
            spec.data.push_back(value);
            while (suffix != 0 && spec.data.size() < spec.length) {
                if (suffix == '+') value = static_cast<std::uint8_t>(value + 1);
                if (suffix == '-') value = static_cast<std::uint8_t>(value - 1);
                if (suffix == 'p') value = nextPseudoRandom(value);
                spec.data.push_back(value);
            }
            continue;
        }
        TransferMessage spec;
        if (!parseDesc(word, spec, address, allAddresses, specs.size() + 1)) {
            if (specs.empty())
                throw ParseError("'" + word + "' is not a message: {r|w}LENGTH[@ADDRESS]");
            throw ParseError("'" + word + "' is not a message, and " + specs.back().desc +
                             " has all its data bytes");
        }
        specs.push_back(std::move(spec));
        if (specs.size() > kMaxTransferMessages)
            throw ParseError("at most " + std::to_string(kMaxTransferMessages) +
                             " messages in a transaction");
    }
    if (specs.empty()) throw ParseError("a transaction needs a message: {r|w}LENGTH[@ADDRESS] ...");
    if (incomplete())
        throw ParseError(specs.back().desc + " needs " + std::to_string(specs.back().length) +
                         (specs.back().length == 1 ? " data byte, " : " data bytes, ") +
                         std::to_string(specs.back().data.size()) + " given");
    return specs;
}

std::vector<TransferMessage> parseTransfer(const std::string& line, bool allAddresses) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return parseTransfer(std::span<const std::string>(words), allAddresses);
}

std::vector<I2cMessage> messagesOf(std::vector<TransferMessage>& specs) {
    std::vector<I2cMessage> messages;
    messages.reserve(specs.size());
    for (auto& spec : specs) {
        if (!spec.read) {
            messages.push_back(I2cMessage::write(spec.address, spec.data));
        } else if (spec.lengthFromChip) {
            spec.data.assign(1 + kSmbusBlockMax, 0);
            messages.push_back(
                I2cMessage::read(spec.address, spec.data, I2cMessage::ReceiveLength));
        } else {
            spec.data.assign(spec.length, 0);
            messages.push_back(I2cMessage::read(spec.address, spec.data));
        }
    }
    return messages;
}

std::string transferOutput(std::span<const I2cMessage> messages, bool verbose) {
    std::string out;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto& m = messages[i];
        const std::span<const std::uint8_t> bytes(m.data.data(), m.data.size());
        if (verbose) {
            out += "msg " + std::to_string(i) + ": addr " + hex2(m.address) + ", " +
                   (m.isRead() ? "read" : "write") + ", len " + std::to_string(bytes.size());
            if (!bytes.empty()) out += ", buf " + bytesLine(bytes);
            out += '\n';
        } else if (m.isRead() && !bytes.empty()) {
            out += bytesLine(bytes) + '\n';
        }
    }
    return out;
}

}  // namespace kalo::i2ctext
