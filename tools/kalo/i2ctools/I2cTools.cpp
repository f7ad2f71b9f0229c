#include "I2cTools.h"

#include <cstdio>

#include "app/Trace.h"
#include "kalo/Bridge.h"

namespace kalo::tool {

void addI2cToolsFlags(CLI::App& command, I2cToolsFlags& flags) {
    command.add_flag("-y", flags.yes, "Accepted for i2c-tools' habits: kalo never asks");
    command.add_flag("-f", flags.force, "Accepted for i2c-tools' habits: no kernel driver here");
    command.add_flag("-a", flags.allAddresses, "Allow addresses 0x00-0x07 and 0x78-0x7f");
}

long long parseI2cNumber(const std::string& text, const std::string& what) {
    if (text.size() > 1 && text[0] == '0' && std::isdigit(static_cast<unsigned char>(text[1])))
        throw UsageError(what + ": '" + text +
                         "' has a leading 0, which i2c-tools reads as octal; write it in hex "
                         "(0x..) or decimal");
    return parseInteger(text, what);
}

std::uint8_t parseI2cByte(const std::string& text, const std::string& what) {
    long long value = parseI2cNumber(text, what);
    if (value < 0 || value > 0xFF) throw UsageError(what + ": '" + text + "' is not a byte");
    return static_cast<std::uint8_t>(value);
}

std::uint8_t parseChipAddress(const std::string& text, bool allAddresses) {
    long long value = parseI2cNumber(text, "chip address");
    const long long first = allAddresses ? 0x00 : 0x08;
    const long long last = allAddresses ? 0x7F : 0x77;
    if (value < first || value > last)
        throw UsageError("chip address " + text + " is outside " + hex2(unsigned(first)) + "-" +
                         hex2(unsigned(last)) + (allAddresses ? "" : " (-a allows 0x00-0x7f)"));
    return static_cast<std::uint8_t>(value);
}

bool looksLikeMode(const std::string& text) {
    return (text.size() == 1 || (text.size() == 2 && text[1] == 'p')) &&
           std::isalpha(static_cast<unsigned char>(text[0]));
}

I2cMode parseMode(const std::string& text, std::string_view letters, std::string_view pecLetters) {
    if (!looksLikeMode(text) || letters.find(text[0]) == std::string_view::npos) {
        std::string known;
        for (char c : letters) known += std::string(known.empty() ? "" : ", ") + c;
        throw UsageError("invalid mode '" + text + "' (modes: " + known + "; a p suffix adds PEC)");
    }
    I2cMode mode{text[0], text.size() == 2};
    if (mode.pec && pecLetters.find(mode.letter) == std::string_view::npos)
        throw UsageError(std::string("mode ") + mode.letter + " takes no PEC");
    return mode;
}

std::string hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value & 0xFF);
    return text;
}

std::string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value & 0xFFFF);
    return text;
}

std::string bytesLine(std::span<const std::uint8_t> bytes) {
    std::string line;
    for (auto byte : bytes) {
        if (!line.empty()) line += ' ';
        line += hex2(byte);
    }
    return line;
}

json bytesJson(std::span<const std::uint8_t> bytes) {
    json list = json::array();
    for (auto byte : bytes) list.push_back(hex2(byte));
    return list;
}

void withBridge(Context& context, const std::function<void(kalo::Bridge&)>& body) {
    kalo::Bridge& bridge = context.session.bridge();
    // The observer refers to the recorder, which ends before the session: it must not outlive
    // the command.
    struct Unobserve {
        kalo::Bridge& bridge;
        ~Unobserve() { bridge.setExchangeObserver(nullptr); }
    } unobserve{bridge};
    bridge.setExchangeObserver(context.trace.observer());
    body(bridge);
}

bool isTransferFailure(const kalo::Error& error) {
    switch (error.number()) {
        case kalo::TRANSFER_ADDRESS_NACK:
        case kalo::TRANSFER_DATA_NACK:
        case kalo::TRANSFER_BAD_BLOCK_LENGTH:
        case kalo::TRANSFER_PEC_MISMATCH:
            return true;
        default:
            return false;
    }
}

}  // namespace kalo::tool
