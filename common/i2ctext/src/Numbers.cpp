#include "kalo_i2ctext/Numbers.h"

#include <cctype>
#include <charconv>
#include <cstdio>

#include "kalo/NumberText.h"

namespace kalo::i2ctext {

namespace {

std::string quoted(std::string_view what, std::string_view text) {
    return std::string(what) + ": '" + std::string(text) + "'";
}

}  // namespace

long long parseNumber(std::string_view text, std::string_view what) {
    std::string fault;
    if (auto value = kalo::readWholeNumber(text, fault)) return *value;
    throw ParseError(quoted(what, text) + " " + fault);
}

double parseDecimal(std::string_view text, std::string_view what) {
    std::string fault;
    if (auto value = kalo::readDecimalNumber(text, fault)) return *value;
    throw ParseError(quoted(what, text) + " " + fault);
}

long long parseNumberIn(std::string_view text, long long low, long long high,
                        std::string_view what) {
    long long value = parseNumber(text, what);
    if (value < low || value > high)
        throw ParseError(quoted(what, text) + " is outside " + std::to_string(low) + "-" +
                         std::to_string(high));
    return value;
}

std::uint8_t parseByte(std::string_view text, std::string_view what) {
    long long value = parseNumber(text, what);
    if (value < 0 || value > 0xFF) throw ParseError(quoted(what, text) + " is not a byte");
    return static_cast<std::uint8_t>(value);
}

std::uint8_t checkChipAddress(long long address, bool allAddresses, std::string_view written) {
    const std::string shown = written.empty() ? std::to_string(address) : std::string(written);
    if (address < 0x00 || address > 0x7F)
        throw ParseError("chip address " + shown + " is outside 0x00-0x7f");
    if (!allAddresses && (address < kFirstChipAddress || address > kLastChipAddress))
        throw ReservedAddressError("chip address " + shown +
                                   " is outside 0x08-0x77, the chips' addresses (0x00-0x07 "
                                   "and 0x78-0x7f are reserved)");
    return static_cast<std::uint8_t>(address);
}

std::uint8_t parseChipAddress(std::string_view text, bool allAddresses) {
    return checkChipAddress(parseNumber(text, "chip address"), allAddresses, text);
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

}  // namespace kalo::i2ctext
