#include "chips/TemperatureConversions.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <string>

#include "kalo/chips/Temperature.h"
#include "support/Trap.h"

namespace kalo::detail {

namespace {

constexpr double kStepDegC = 0.0625;  // one count of the decoded twelve bits
constexpr double kHighestDegC = kalo::chips::kHighestCelsius;
constexpr double kLowestDegC = kalo::chips::kLowestCelsius;

double celsiusToFahrenheit(double degC) {
    return degC * 1.8 + 32.0;
}
double fahrenheitToCelsius(double degF) {
    return (degF - 32.0) / 1.8;
}

// Rounds to the nearest integer, a half going to the even neighbour, whatever the floating-point
// environment's rounding mode is.
double roundHalfToEven(double x) {
    // floor keeps the fraction in 0 to 1 for negative numbers too: -0.5 gives below = -1 and
    // fraction 0.5, and as -1 is odd the result is 0. Likewise 2.5 gives 2 and 3.5 gives 4.
    double below = std::floor(x);
    double fraction = x - below;
    if (fraction > 0.5) return below + 1.0;
    if (fraction < 0.5) return below;
    return std::fmod(below, 2.0) == 0.0 ? below : below + 1.0;
}

}  // namespace

double decodeTemperature(std::uint16_t raw) noexcept {
    // Dividing by 16 drops the low four bits. 0xE700 becomes 0xE70 = 3696, whose sign bit 0x800 is
    // set, so the result is -(4096 - 3696) * 0.0625 = -25.0.
    const unsigned twelveBits = (raw / 16u) & 0x0FFFu;
    if ((twelveBits & 0x800u) == 0x800u)
        return -kStepDegC * static_cast<double>(4096u - twelveBits);
    return kStepDegC * static_cast<double>(twelveBits);  // +0.0 for zero, never -0.0
}

// Finer than what decodeTemperature reads back: 25.1 gives 6425.6, rounded to 6426 = 0x191A, which
// decodes as 401 sixteenths, 25.0625.
std::uint16_t encodeCelsius(double celsius) noexcept {
    // |celsius * 256| <= 32000, so the count fits; its low sixteen bits are the register.
    const auto count = static_cast<std::int32_t>(roundHalfToEven(celsius * 256.0));
    // Conversion to unsigned wraps modulo 2^32, so a negative count keeps its two's-complement
    // bits: -25 gives -6400, stored as 0xE700.
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(count) & 0xFFFFu);
}

void decodeTemperatureRegisters(Temperature_structure& udtTemperature) {
    const double degC = decodeTemperature(
        static_cast<std::uint16_t>(udtTemperature.bytRawTemperatureSensorRegister_MSB * 256u +
                                   udtTemperature.bytRawTemperatureSensorRegister_LSB));
    udtTemperature.dblTemperature_degC = degC;
    // The Fahrenheit value comes from the unrounded Celsius number, and both texts come from the
    // numbers set here, so these must be assigned first.
    udtTemperature.dblTemperature_degF = celsiusToFahrenheit(degC);
    udtTemperature.strTemperature_degF = formatTemperature(udtTemperature.dblTemperature_degF);
    udtTemperature.strTemperature_degC = formatTemperature(udtTemperature.dblTemperature_degC);
}

Temperature_structure temperatureRecord(std::uint16_t raw) {
    Temperature_structure udtTemperature;
    udtTemperature.bytRawTemperatureSensorRegister_MSB = static_cast<std::uint8_t>(raw >> 8);
    udtTemperature.bytRawTemperatureSensorRegister_LSB = static_cast<std::uint8_t>(raw);
    decodeTemperatureRegisters(udtTemperature);
    return udtTemperature;
}

void encodeTemperature(double dblTemperature, bool blnTemperatureIsInCelsius,
                       std::uint8_t& bytTemperatureRegister_MSB,
                       std::uint8_t& bytTemperatureRegister_LSB) {
    double t = blnTemperatureIsInCelsius ? dblTemperature : fahrenheitToCelsius(dblTemperature);
    // Must precede the clamp: comparisons with NaN are false, so it would pass both limits and
    // reach an undefined conversion to integer. Infinities are clamped like other values.
    if (std::isnan(t))
        raise(RUNTIME_NOT_A_NUMBER,
              "Invalid floating-point operation: the temperature is not a number");
    if (t > kHighestDegC)
        t = kHighestDegC;
    else if (t < kLowestDegC)
        t = kLowestDegC;
    // After clamping, the extremes are 125 degC = 0x7D00 and -55 degC = 0xC900.
    const std::uint32_t n = encodeCelsius(t);
    bytTemperatureRegister_MSB = static_cast<std::uint8_t>((n / 256u) & 0xFFu);
    bytTemperatureRegister_LSB = static_cast<std::uint8_t>(n & 0xFFu);
}

std::string formatTemperature(double value, std::string_view decimalSeparator) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    // Fixed notation with four decimals, correctly rounded and independent of any locale.
    char digits[400];
    // The largest double has 309 integer digits, so with sign, point and four decimals it still
    // fits the 400 characters.
    auto [end, ec] =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 4);
    if (ec != std::errc()) return "";
    std::string_view text(digits, static_cast<std::size_t>(end - digits));
    // The point is always found, since four decimals are requested. 25.5 arrives as "25.5000" and
    // ends as "25.5"; -0.00001 arrives as "-0.0000" and ends as "0.0".
    const std::size_t point = text.find('.');
    std::string_view integerPart = text.substr(0, point);
    std::string_view decimals = text.substr(point + 1);
    while (decimals.size() > 1 && decimals.back() == '0') decimals.remove_suffix(1);
    // A value that rounds to zero shows no sign.
    if (integerPart == "-0" && decimals == "0") integerPart = "0";
    std::string result(integerPart);
    result += decimalSeparator.empty() ? std::string_view(".") : decimalSeparator;
    result += decimals;
    return result;
}

std::string formatTemperature(double value) {
    // Falls back to a point if the locale gives no separator; an empty one is replaced in the
    // overload called below.
    const std::lconv* conventions = std::localeconv();
    const char* separator =
        conventions && conventions->decimal_point ? conventions->decimal_point : ".";
    return formatTemperature(value, separator);
}

}  // namespace kalo::detail

namespace kalo::chips {

double celsiusFromRegister(std::uint16_t raw) noexcept {
    return detail::decodeTemperature(raw);
}

// Unlike encodeTemperature, this refuses out-of-range input instead of clamping it: 130 raises,
// where the other would encode 125. The limits themselves are accepted.
std::uint16_t registerFromCelsius(double celsius) {
    return detail::trap("registerFromCelsius", [&] {
        if (std::isnan(celsius))
            detail::raise(RUNTIME_NOT_A_NUMBER, "The temperature is not a number");
        // Infinities are refused here as well. The message passes "." explicitly, so its text does
        // not vary with the locale.
        if (celsius > detail::kHighestDegC || celsius < detail::kLowestDegC)
            detail::raise(CHIP_VALUE_OUT_OF_RANGE,
                          "The temperature " + detail::formatTemperature(celsius, ".") +
                              " degC is outside the thermometers' range, -55 to +125 degC");
        return detail::encodeCelsius(celsius);
    });
}

double fahrenheitFromCelsius(double celsius) noexcept {
    return detail::celsiusToFahrenheit(celsius);
}

double celsiusFromFahrenheit(double fahrenheit) noexcept {
    return detail::fahrenheitToCelsius(fahrenheit);
}

}  // namespace kalo::chips
