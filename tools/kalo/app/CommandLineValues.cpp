// Values read from the command line: integers, bytes, words, decimal numbers, addresses, on/off.

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "app/Tool.h"

namespace kalo::tool {

long long parseInteger(const std::string& text, const std::string& what) {
    std::string digits = text;
    int base = 10;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        negative = digits[0] == '-';
        digits.erase(0, 1);
    }
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.erase(0, 2);
    } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'b' || digits[1] == 'B')) {
        base = 2;
        digits.erase(0, 2);
    }
    if (digits.empty() || digits.size() > 20)
        throw UsageError(what + ": '" + text + "' is not a number");
    for (char c : digits) {
        bool ok = base == 16  ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                  : base == 2 ? (c == '0' || c == '1')
                              : std::isdigit(static_cast<unsigned char>(c)) != 0;
        if (!ok) throw UsageError(what + ": '" + text + "' is not a number");
    }
    errno = 0;
    long long value = std::strtoll(digits.c_str(), nullptr, base);
    if (errno == ERANGE) throw UsageError(what + ": '" + text + "' is too large");
    return negative ? -value : value;
}

std::uint8_t parseByte(const std::string& text, const std::string& what) {
    long long v = parseInteger(text, what);
    if (v < 0 || v > 0xFF) throw UsageError(what + ": '" + text + "' is not a byte (0..0xFF)");
    return static_cast<std::uint8_t>(v);
}

std::uint16_t parseWord(const std::string& text, const std::string& what) {
    long long v = parseInteger(text, what);
    if (v < 0 || v > 0xFFFF)
        throw UsageError(what + ": '" + text + "' is not a 16-bit value (0..0xFFFF)");
    return static_cast<std::uint16_t>(v);
}

double parseNumber(const std::string& text, const std::string& what) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;  // from_chars takes only '-'
    double value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    if (first == last || end != last ||
        (error != std::errc() && error != std::errc::result_out_of_range))
        throw UsageError(what + ": '" + text + "' is not a number");
    if (error == std::errc::result_out_of_range || !std::isfinite(value))
        throw UsageError(what + ": '" + text + "' is not a finite number");
    return value;
}

double parseNumberIn(const std::string& text, const std::string& what, double low, double high,
                     const std::string& unit) {
    double value = parseNumber(text, what);
    if (value < low || value > high)
        throw UsageError(what + ": " + text + " is outside " + numberText(low) + ".." +
                         numberText(high) + (unit.empty() ? "" : " " + unit));
    return value;
}

std::uint8_t parseAddress(const std::string& text, std::uint8_t first, std::uint8_t last,
                          const std::string& what) {
    long long v = parseInteger(text, what);
    if (v < first || v > last)
        throw UsageError(what + ": " + text + " is outside " + hexByte(first) + ".." +
                         hexByte(last));
    return static_cast<std::uint8_t>(v);
}

bool parseOnOff(const std::string& text, const std::string& what) {
    if (text == "1" || text == "on" || text == "set" || text == "high" || text == "true")
        return true;
    if (text == "0" || text == "off" || text == "clear" || text == "low" || text == "false")
        return false;
    throw UsageError(what + ": '" + text + "' is neither 1/on nor 0/off");
}

}  // namespace kalo::tool
