#pragma once
// Numbers as a user types them, read one way everywhere (the tool's arguments and options, the
// web panel's fields, environment variables, MQTT payloads, `TYPE@ADDR`, kalo-sim's options), in
// the Linux I2C tools' forms. The front ends' own parsers (kalo_i2ctext's) wrap these.
#include <optional>
#include <string>
#include <string_view>

#include "kalo/Export.h"

namespace kalo {

/// The whole number `text` is, all of it, as i2c-tools takes one (strtol's forms): 0x.. hex or
/// decimal with an optional minus, and 0b.. binary. None, with `fault` saying why, for anything
/// else: a leading 0 before a digit, which i2c-tools reads as octal ("010" is 8 there), "has a
/// leading 0, which i2c-tools reads as octal; write it in hex (0x..) or decimal"; fractions,
/// exponents or spaces ("3.9", "1e2") "is not a number"; a plus sign or a negative zero ("+5",
/// "-0"), which say something other than the number; "is too large".
KALO_EXPORT std::optional<long long> readWholeNumber(std::string_view text, std::string& fault);

/// A decimal number as a person writes a temperature or a voltage: an optional minus, digits,
/// and a fraction after a point ("25", "-10.5"; ".5" is not one: "0.5"). Nothing else that strtod
/// would take: no exponents ("1e2"), hex ("0x1e", "0x1.8p5"), plus sign, spaces, infinities,
/// leading zeros ("010") or a negative zero ("-0"); at most 32 characters, so no value
/// underflows.
KALO_EXPORT std::optional<double> readDecimalNumber(std::string_view text, std::string& fault);

}  // namespace kalo
