#include "kalo/NumberText.h"

#include <cctype>
#include <charconv>
#include <string>

namespace kalo {

namespace {

bool isDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

std::optional<long long> readWholeNumber(std::string_view text, std::string& fault) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && digits[0] == '+') {
        fault = "has a plus sign; write the number without it";
        return std::nullopt;
    }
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
    } else if (digits.size() > 1 && digits[0] == '0' && isDigit(digits[1])) {
        fault =
            "has a leading 0, which i2c-tools reads as octal; write it in hex (0x..) or decimal";
        return std::nullopt;
    }
    // What is left must be digits alone (from_chars would take a second minus sign).
    if (digits.empty() || digits[0] == '-') {
        fault = "is not a number";
        return std::nullopt;
    }
    long long value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (end != digits.data() + digits.size() || ec == std::errc::invalid_argument) {
        fault = "is not a number";
        return std::nullopt;
    }
    if (ec == std::errc::result_out_of_range) {
        fault = "is too large";
        return std::nullopt;
    }
    if (negative && value == 0) {
        fault = "is a negative zero";
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<double> readDecimalNumber(std::string_view text, std::string& fault) {
    auto digitsAt = [&](std::size_t from) {
        std::size_t end = from;
        while (end < text.size() && isDigit(text[end])) ++end;
        return end - from;
    };
    const std::size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
    const std::size_t whole = digitsAt(sign);
    std::size_t end = sign + whole;
    if (end < text.size() && text[end] == '.') {
        const std::size_t fraction = digitsAt(end + 1);
        end += 1 + fraction;
        if (fraction == 0) end = text.size() + 1;  // "5." is no number
    }
    // At most 32 characters: no value underflows.
    if (text.size() > 32 || whole == 0 || end != text.size()) {
        fault = "is not a decimal number (25, -10.5)";
        return std::nullopt;
    }
    if (whole > 1 && text[sign] == '0') {
        fault = "has a leading 0";
        return std::nullopt;
    }
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (sign != 0 && value == 0) {
        fault = "is a negative zero";
        return std::nullopt;
    }
    return value;
}

}  // namespace kalo
