#include "kalo_i2ctext/Numbers.h"

#include <cctype>
#include <charconv>
#include <cstdio>

namespace kalo::i2ctext {

namespace {

std::string quoted(std::string_view what, std::string_view text) {
    return std::string(what) + ": '" + std::string(text) + "'";
}

}  // namespace

long long parseNumber(std::string_view text, std::string_view what) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && digits[0] == '+')
        throw ParseError(quoted(what, text) + " has a plus sign; write the number without it");
    if (!digits.empty() && digits[0] == '-') {
        negative = true;
        digits.remove_prefix(1);
    }
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'b' || digits[1] == 'B')) {
        base = 2;
        digits.remove_prefix(2);
    } else if (digits.size() > 1 && digits[0] == '0' &&
               std::isdigit(static_cast<unsigned char>(digits[1]))) {
        throw ParseError(quoted(what, text) +
                         " has a leading 0, which i2c-tools reads as octal; write it in hex "
                         "(0x..) or decimal");
    }
    // What is left must be digits alone (from_chars would take a second minus sign).
    if (digits.empty() || digits[0] == '-')
        throw ParseError(quoted(what, text) + " is not a number");
    long long value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (end != digits.data() + digits.size() || ec == std::errc::invalid_argument)
        throw ParseError(quoted(what, text) + " is not a number");
    if (ec == std::errc::result_out_of_range)
        throw ParseError(quoted(what, text) + " is too large");
    if (negative && value == 0) throw ParseError(quoted(what, text) + " is a negative zero");
    return negative ? -value : value;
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

double parseDecimal(std::string_view text, std::string_view what) {
    auto digitsAt = [&](std::size_t from) {
        std::size_t end = from;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        return end - from;
    };
    const std::size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
    const std::size_t whole = digitsAt(sign);
    std::size_t end = sign + whole;
    std::size_t fraction = 0;
    if (end < text.size() && text[end] == '.') {
        fraction = digitsAt(end + 1);
        end += 1 + fraction;
        if (fraction == 0) end = text.size() + 1;  // "5." is no number
    }
    if (text.size() > 32 || whole == 0 || end != text.size())
        throw ParseError(quoted(what, text) + " is not a decimal number (25, -10.5)");
    if (whole > 1 && text[sign] == '0') throw ParseError(quoted(what, text) + " has a leading 0");
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (sign != 0 && value == 0) throw ParseError(quoted(what, text) + " is a negative zero");
    return value;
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
