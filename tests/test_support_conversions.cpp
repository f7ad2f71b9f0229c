// Temperature register bytes to degrees and back, through clsSupport_v100.

#include <gtest/gtest.h>

#include <locale.h>
#include <clocale>
#include <cmath>
#include <limits>

#include "chips/TemperatureConversions.h"
#include "kalo/clsSupport_v100.h"
#include "support/Expectations.h"

namespace kalo::test {
namespace {

// Checks the conversions between the two temperature register bytes and degrees, in both
// directions. Decoding is compared with a table of known values and then over all register values,
// the texts against integer arithmetic that involves no floating point. Encoding is checked for
// scale, clamping, rounding and a refused NaN. It fills steps of 1/256 degC while decoding uses
// only the upper twelve bits, so a round trip can come back lower. The last tests cover the text
// pattern and the locale's decimal separator.
struct Decoding {
    std::uint8_t msb;
    std::uint8_t lsb;
    double degC;
    double degF;
    const char* textC;
    const char* textF;
};

const Decoding kDecodings[] = {
    {0x00, 0x00, 0, 32, "0.0", "32.0"},
    {0x00, 0x0F, 0, 32, "0.0", "32.0"},
    {0x00, 0x80, 0.5, 32.9, "0.5", "32.9"},
    {0x19, 0x00, 25, 77, "25.0", "77.0"},
    {0x19, 0x10, 25.0625, 77.1125, "25.0625", "77.1125"},
    {0x19, 0x4D, 25.25, 77.45, "25.25", "77.45"},
    {0x7D, 0x00, 125, 257, "125.0", "257.0"},
    {0x7F, 0xF0, 127.9375, 262.2875, "127.9375", "262.2875"},
    {0x7F, 0xFF, 127.9375, 262.2875, "127.9375", "262.2875"},
    {0xFF, 0xF8, -0.0625, 31.8875, "-0.0625", "31.8875"},
    {0xFF, 0x00, -1, 30.2, "-1.0", "30.2"},
    {0xF5, 0x80, -10.5, 13.1, "-10.5", "13.1"},
    {0xE6, 0x90, -25.4375, -13.7875, "-25.4375", "-13.7875"},
    {0xC9, 0x00, -55, -67, "-55.0", "-67.0"},
    {0x80, 0x00, -128, -198.4, "-128.0", "-198.4"},
};

TEST(TemperatureDecoding, GivesTheTwelveBitTwosComplementValueAndItsTexts) {
    clsSupport_v100 support;
    for (const Decoding& d : kDecodings) {
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << int(d.msb) << ", 0x" << int(d.lsb));
        Temperature_structure t;
        t.bytRawTemperatureSensorRegister_MSB = d.msb;
        t.bytRawTemperatureSensorRegister_LSB = d.lsb;
        // Old contents that no row expects, so a field left unwritten shows up.
        t.strTemperature_degC = "stale";
        t.dblTemperature_degF = 999;
        support.TemperatureRegistersToStructureConversion(t);
        // Decoding must leave the raw bytes as they were.
        EXPECT_EQ(t.bytRawTemperatureSensorRegister_MSB, d.msb);
        EXPECT_EQ(t.bytRawTemperatureSensorRegister_LSB, d.lsb);
        EXPECT_EQ(t.dblTemperature_degC, d.degC);  // every value is a multiple of 1/16
        // Fahrenheit values such as 32.9 have no exact binary form, so a few units in the last
        // place are allowed.
        EXPECT_DOUBLE_EQ(t.dblTemperature_degF, d.degF);
        EXPECT_EQ(t.strTemperature_degC, d.textC);
        EXPECT_EQ(t.strTemperature_degF, d.textF);
        // -0.0 == 0 is true, so the comparison above cannot tell them apart; only the sign bit
        // can.
        EXPECT_FALSE(std::signbit(t.dblTemperature_degC) && t.dblTemperature_degC == 0)
            << "negative zero";
    }
}

TEST(TemperatureDecoding, EveryRegisterValueDecodesIntoTheChipsRange) {
    // All 65536 register values: one sixteenth per step of the upper twelve bits, from -128 to
    // +127.9375, and the texts read back as the value they show.
    for (unsigned raw = 0; raw <= 0xFFFF; ++raw) {
        Temperature_structure t;
        t.bytRawTemperatureSensorRegister_MSB = static_cast<std::uint8_t>(raw >> 8);
        t.bytRawTemperatureSensorRegister_LSB = static_cast<std::uint8_t>(raw);
        // Calls the function in detail directly; the exhaustive test of the texts further down
        // goes through the class.
        detail::decodeTemperatureRegisters(t);
        // The cast brings in the sign. With the low four bits cleared the division is exact, so
        // its rounding toward zero never matters for negative values.
        const auto sixteenths = static_cast<std::int16_t>(raw & 0xFFF0u) / 16;
        ASSERT_EQ(t.dblTemperature_degC, sixteenths / 16.0) << raw;
        ASSERT_DOUBLE_EQ(std::stod(t.strTemperature_degC), t.dblTemperature_degC) << raw;
        ASSERT_NEAR(std::stod(t.strTemperature_degF), t.dblTemperature_degF, 1e-9) << raw;
        // An exponent would still parse as the right number above, so it is looked for separately.
        ASSERT_EQ(t.strTemperature_degF.find('e'), std::string::npos) << raw;
    }
}

// The text of a value given in ten-thousandths, as the pattern "0.0###" writes it: every
// register value is a whole number of ten-thousandths in both scales (1/16 degC is 0.0625, and
// 1/16 degC in Fahrenheit 0.1125), so this integer arithmetic gives the exact text to expect.
std::string expectedText(long tenThousandths) {
    // The sign is kept apart because integer division drops it for small values: -625 / 10000 is
    // 0, yet the text must be -0.0625.
    std::string sign = tenThousandths < 0 ? "-" : "";
    long magnitude = tenThousandths < 0 ? -tenThousandths : tenThousandths;
    // Adding 10000 keeps the leading zeros: 625 gives 10625, and without its first digit 0625.
    std::string decimals = std::to_string(10000 + magnitude % 10000).substr(1);
    while (decimals.size() > 1 && decimals.back() == '0') decimals.pop_back();
    // For example -137875 gives -13.7875.
    return sign + std::to_string(magnitude / 10000) + "." + decimals;
}

TEST(TemperatureDecoding, EveryRegisterValueGivesItsExactTexts) {
    clsSupport_v100 support;
    for (unsigned raw = 0; raw <= 0xFFFF; ++raw) {
        Temperature_structure t;
        t.bytRawTemperatureSensorRegister_MSB = static_cast<std::uint8_t>(raw >> 8);
        t.bytRawTemperatureSensorRegister_LSB = static_cast<std::uint8_t>(raw);
        support.TemperatureRegistersToStructureConversion(t);
        const long sixteenths = static_cast<std::int16_t>(raw & 0xFFF0u) / 16;
        // A sixteenth is 625 ten-thousandths: 0x1910 holds 401 sixteenths, 250625, so 25.0625.
        ASSERT_EQ(t.strTemperature_degC, expectedText(sixteenths * 625)) << raw;
        // F = C * 9/5 + 32 = (9 * sixteenths + 512 * 5) / 80 degrees; 1/80 is 125 ten-thousandths.
        ASSERT_EQ(t.strTemperature_degF, expectedText((9 * sixteenths + 2560) * 125)) << raw;
    }
}

// One input, in degC or degF as celsius says, and the two bytes it must give.
struct Encoding {
    double temperature;
    bool celsius;
    std::uint8_t msb;
    std::uint8_t lsb;
};

const double kInfinity = std::numeric_limits<double>::infinity();

// The count is degC times 256: 25.3 gives 6476.8, rounded to 6477, 0x194D. 0 degF is -17.78 degC,
// count -4551, 0xEE39. Values beyond -55 to 125 degC take the nearer limit, infinities included,
// so 300 degF gives 0x7D00.
const Encoding kEncodings[] = {
    {25.3, true, 0x19, 0x4D},         {-10.5, true, 0xF5, 0x80},
    {125, true, 0x7D, 0x00},          {130, true, 0x7D, 0x00},
    {-55, true, 0xC9, 0x00},          {-60, true, 0xC9, 0x00},
    {77, false, 0x19, 0x00},          {32, false, 0x00, 0x00},
    {-40, false, 0xD8, 0x00},         {0, false, 0xEE, 0x39},
    {300, false, 0x7D, 0x00},         {-100, false, 0xC9, 0x00},
    {0.001953125, true, 0x00, 0x00},   // half of 1/256 goes to the even count 0
    {0.005859375, true, 0x00, 0x02},   // one and a half goes to 2
    {-0.001953125, true, 0x00, 0x00},  // -0.5 goes to 0, not to 0xFFFF
    {-0.005859375, true, 0xFF, 0xFE},  // -1.5 goes to -2
    {kInfinity, true, 0x7D, 0x00},    {-kInfinity, true, 0xC9, 0x00},
    {kInfinity, false, 0x7D, 0x00},   {-kInfinity, false, 0xC9, 0x00},
};

TEST(TemperatureEncoding, ConvertsClampsAndRoundsHalfToEven) {
    clsSupport_v100 support;
    for (const Encoding& e : kEncodings) {
        SCOPED_TRACE(testing::Message() << e.temperature << (e.celsius ? " degC" : " degF"));
        // A pair that no row expects, so bytes left unwritten fail the checks.
        std::uint8_t msb = 0xAB, lsb = 0xCD;
        support.TemperatureToRegistersConversion(e.temperature, e.celsius, msb, lsb);
        EXPECT_EQ(msb, e.msb);
        EXPECT_EQ(lsb, e.lsb);
    }
}

TEST(TemperatureEncoding, ThenDecodingGivesTheSixteenthBelow) {
    clsSupport_v100 support;
    Temperature_structure t;
    support.TemperatureToRegistersConversion(25.3, true, t.bytRawTemperatureSensorRegister_MSB,
                                             t.bytRawTemperatureSensorRegister_LSB);
    support.TemperatureRegistersToStructureConversion(t);
    EXPECT_EQ(t.dblTemperature_degC, 25.25);
}

// Comparisons with NaN are false, so limits alone would not stop it. Both scales must refuse it.
TEST(TemperatureEncoding, NotANumberFailsAndWritesNeitherByte) {
    clsSupport_v100 support;
    for (bool celsius : {true, false}) {
        std::uint8_t msb = 0xAB, lsb = 0xCD;
        // msb and lsb are captured by reference, so a write made before the error would be seen
        // below.
        Error e = caught([&] {
            support.TemperatureToRegistersConversion(std::numeric_limits<double>::quiet_NaN(),
                                                     celsius, msb, lsb);
        });
        EXPECT_EQ(e.number(), RUNTIME_NOT_A_NUMBER);
        EXPECT_EQ(e.source(), "clsSupport_v100: TemperatureToRegistersConversion");
        EXPECT_NE(e.description().find("not a number"), std::string::npos) << e.description();
        EXPECT_EQ(msb, 0xAB);
        EXPECT_EQ(lsb, 0xCD);
    }
}

struct Formatted {
    double value;
    const char* text;
};

// The separator is passed in, so the result does not hang on the locale.
TEST(TemperatureText, FollowsTheFourDecimalPatternWithTheGivenSeparator) {
    // -0.00004 rounds to zero and must lose its minus, while -0.00005001 lies just past the half
    // and keeps it. 1e20 must be written in full, without an exponent.
    const Formatted cases[] = {
        {0.0, "0,0"},
        {-0.0, "0,0"},
        {77.11250000000001, "77,1125"},
        {-0.00004, "0,0"},
        {-0.00005001, "-0,0001"},
        {1234.5, "1234,5"},
        {0.12345678, "0,1235"},
        {-198.4, "-198,4"},
        {1e20, "100000000000000000000,0"},
    };
    for (const Formatted& f : cases) {
        EXPECT_EQ(detail::formatTemperature(f.value, ","), f.text) << f.value;
    }
}

#if defined(_WIN32)
// The calling thread's C locale with a comma as the decimal separator, through the C runtime's
// per-thread locales (Windows has no uselocale()).
TEST(TemperatureText, UsesTheDecimalSeparatorOfTheCurrentLocale) {
    // Without this mode setlocale would change the locale of the whole process.
    const int previousMode = _configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
    // Copied, because a later setlocale may overwrite the string it returned.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // The locale goes back first, while the per-thread mode still confines the change to this
    // thread.
    auto restore = [&] {
        std::setlocale(LC_NUMERIC, previous.c_str());
        _configthreadlocale(previousMode);
    };
    if (std::setlocale(LC_NUMERIC, "de-DE") == nullptr ||
        std::string(std::localeconv()->decimal_point) != ",") {
        // The locale may have been set and only its separator be different, so it is undone before
        // skipping.
        restore();
        GTEST_SKIP() << "no locale with a comma as decimal separator is installed";
    }
    Temperature_structure t;
    t.bytRawTemperatureSensorRegister_MSB = 0xE6;
    t.bytRawTemperatureSensorRegister_LSB = 0x90;
    clsSupport_v100().TemperatureRegistersToStructureConversion(t);
    restore();
    EXPECT_EQ(t.strTemperature_degC, "-25,4375");
    EXPECT_EQ(t.strTemperature_degF, "-13,7875");
}
#else
// A thread-local C locale with a comma as the decimal separator, if the system has one.
locale_t newCommaLocale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8",
                             "nl_NL.UTF-8", "es_ES.UTF-8", "it_IT.UTF-8", "de_DE", "fr_FR"}) {
        // Only the numeric category is taken from the named locale; a null result means that it is
        // not installed.
        locale_t comma = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(0));
        if (comma == static_cast<locale_t>(0)) continue;
        // localeconv reports on the thread's current locale, so the candidate is installed for a
        // moment.
        locale_t previous = uselocale(comma);
        const bool isComma = std::string(std::localeconv()->decimal_point) == ",";
        // Must come before freelocale, as a locale in use may not be freed.
        uselocale(previous);
        // The caller now owns the locale and must free it.
        if (isComma) return comma;
        freelocale(comma);
    }
    return static_cast<locale_t>(0);
}

TEST(TemperatureText, UsesTheDecimalSeparatorOfTheCurrentLocale) {
    locale_t comma = newCommaLocale();
    if (comma == static_cast<locale_t>(0))
        GTEST_SKIP() << "no locale with a comma as decimal separator is installed";
    locale_t previous = uselocale(comma);
    Temperature_structure t;
    t.bytRawTemperatureSensorRegister_MSB = 0xE6;
    t.bytRawTemperatureSensorRegister_LSB = 0x90;
    clsSupport_v100().TemperatureRegistersToStructureConversion(t);
    // The thread's locale is put back before the comma locale is freed, and both before the
    // checks, so a failed check leaves nothing behind.
    uselocale(previous);
    freelocale(comma);
    EXPECT_EQ(t.strTemperature_degC, "-25,4375");
    EXPECT_EQ(t.strTemperature_degF, "-13,7875");
}
#endif

}  // namespace
}  // namespace kalo::test
