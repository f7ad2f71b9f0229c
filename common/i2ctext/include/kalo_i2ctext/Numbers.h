#pragma once

// Numbers and chip addresses as the Linux I2C tools read them from a command line, and the way
// they print them.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kalo::i2ctext {

/// Text that does not say what it must: the message names the argument and the rule.
class ParseError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

/// A reserved address (0x00-0x07, 0x78-0x7F) where ordinary chips' were asked for. Apart from
/// other errors so that a front end that lets them be had (i2c-tools' -a) can say how.
class ReservedAddressError : public ParseError {
  public:
    using ParseError::ParseError;
};

/// A whole number as i2c-tools takes it (strtol's forms): 0x.. hex or decimal, with an optional
/// minus (and 0b.. binary, never ambiguous). A leading 0 before a digit, which i2c-tools reads as
/// octal ("010" is 8 there), is refused rather than read either way; so is anything that is not
/// all digits: no fractions, exponents or spaces ("3.9", "1e2"), no plus sign and no negative
/// zero ("+5", "-0"), which say something other than the number. `what` names the argument in
/// the message.
long long parseNumber(std::string_view text, std::string_view what);
/// A number that may have a fraction, by the same rules ("12.5", "-0.25", "0x10"; not "05.5",
/// "1e2", "nan"): kalo/NumberText.h, which every number a user types is read with.
double parseDecimal(std::string_view text, std::string_view what);
/// parseNumber within [low, high].
long long parseNumberIn(std::string_view text, long long low, long long high,
                        std::string_view what);
std::uint8_t parseByte(std::string_view text, std::string_view what);

/// A decimal number as a person writes a temperature or a voltage: an optional minus, digits,
/// and a fraction after a point ("25", "-10.5", ".5" is not one: "0.5"). Nothing else that
/// strtod would take: no exponents ("1e2"), hex ("0x1e", "0x1.8p5"), plus sign, spaces,
/// infinities, leading zeros ("010") or a negative zero ("-0"); at most 32 characters, so no
/// value underflows. `what` names the argument in the message.
double parseDecimal(std::string_view text, std::string_view what);

/// The chip addresses i2c-tools allow: 0x08..0x77, the addresses of ordinary chips; the reserved
/// 0x00..0x07 (general call, CBUS, other buses, high-speed masters) and 0x78..0x7F (10-bit
/// addressing, future use) only with `allAddresses` (their -a).
inline constexpr std::uint8_t kFirstChipAddress = 0x08;
inline constexpr std::uint8_t kLastChipAddress = 0x77;
std::uint8_t parseChipAddress(std::string_view text, bool allAddresses = false);
/// The same rule for an address that came as a number (a JSON integer).
/// `written`, when given, is how the address was written, for the message.
std::uint8_t checkChipAddress(long long address, bool allAddresses = false,
                              std::string_view written = {});

/// i2c-tools' output forms: "0x4a", "0x1234", "0x01 0x02 0x03".
std::string hex2(unsigned value);
std::string hex4(unsigned value);
std::string bytesLine(std::span<const std::uint8_t> bytes);

}  // namespace kalo::i2ctext
