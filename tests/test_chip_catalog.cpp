// The chip catalog, the register tables, the one field check and the temperature conversions
// that every front end uses.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "kalo/chips.h"
#include "support/Expectations.h"

namespace kalo::test {
namespace {

using namespace kalo::chips;

TEST(ChipCatalog, ListsEveryChipWithItsRangeAndTheLegacyDefault) {
    struct Expected {
        const char* name;
        std::uint8_t first, last, defaultAddress;
    };
    const Expected expected[] = {{"ds1631", 0x48, 0x4F, 0x48},   {"ds1775", 0x48, 0x4F, 0x48},
                                 {"ads1100", 0x48, 0x4F, 0x48},  {"mcp23016", 0x20, 0x27, 0x20},
                                 {"pcf8574a", 0x38, 0x3F, 0x38}, {"24xx00", 0x50, 0x57, 0x50},
                                 {"ina219", 0x40, 0x4F, 0x40},   {"ads1115", 0x48, 0x4B, 0x48},
                                 {"sht31", 0x44, 0x45, 0x44},    {"tca9548a", 0x70, 0x77, 0x70},
                                 {"pct2075", 0x28, 0x77, 0x37},  {"bme280", 0x76, 0x77, 0x76},
                                 {"24c32", 0x50, 0x57, 0x50},    {"ds3231", 0x68, 0x68, 0x68}};
    ASSERT_EQ(chipCatalog().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const ChipType& t = chipCatalog()[i];
        SCOPED_TRACE(t.name);
        EXPECT_EQ(t.name, expected[i].name);
        EXPECT_EQ(t.firstAddress, expected[i].first);
        EXPECT_EQ(t.lastAddress, expected[i].last);
        EXPECT_EQ(t.defaultAddress, expected[i].defaultAddress);
        EXPECT_TRUE(t.answersAt(t.defaultAddress));
        EXPECT_FALSE(t.title.empty());
        EXPECT_EQ(findChipType(std::string(t.name)), &t);
        // Names are unique within a chip, sizes 1 or 2, fields within their register and apart.
        std::set<std::string_view> names;
        for (const Register& r : t.registers) {
            EXPECT_TRUE(names.insert(r.name).second) << r.name;
            EXPECT_TRUE(r.size == 1 || r.size == 2) << r.name;
            EXPECT_EQ(findRegister(t.registers, r.name), &r);
            std::uint32_t used = 0;
            for (const Field& f : r.fields) {
                EXPECT_EQ(r.encoding, Encoding::Fields);
                EXPECT_LE(f.shift + f.width, r.size * 8) << f.name;
                EXPECT_EQ(used & f.mask(), 0u) << f.name << " overlaps";
                used |= f.mask();
                EXPECT_EQ(findField(r, f.name), &f);
                for (const FieldValue& v : f.values) EXPECT_LT(v.value, 1u << f.width);
            }
        }
    }
    EXPECT_EQ(findChipType("DS1631"), &chipCatalog()[0]);
    EXPECT_EQ(findChipType("lm75"), nullptr);
}

TEST(ChipCatalog, FieldValuesAreCheckedInOnePlace) {
    const Register* configuration = findRegister(Ds1775::registers(), "configuration");
    ASSERT_NE(configuration, nullptr);
    const Field* resolution = findField(*configuration, "resolution");
    ASSERT_NE(resolution, nullptr);
    // The field is bits 6..5: filling them in 0x9F (1001 1111) gives 0xFF, and 0x40 holds binary
    // 10 there, which is 2.
    EXPECT_EQ(resolution->with(0x9F, 3), 0xFFu);
    EXPECT_EQ(resolution->of(0x40), 2u);
    EXPECT_EQ(fieldValueName(*resolution, 3), "12 bits");

    const Field* gain = findField(*findRegister(Ads1100::registers(), "configuration"), "gain");
    const Field* done = findField(*findRegister(Ds1631::registers(), "configuration"), "done");
    const Field* iares = findField(*findRegister(Mcp23016::registers(), "iocon0"), "iares");
    ASSERT_TRUE(gain && done && iares);
    struct Case {
        const Field* field;
        std::uint32_t value;
        std::int32_t error;  // 0: allowed
    };
    // These are raw field codes, not physical quantities: gain code 3 passes here although a gain
    // of 3 is illegal. A refusal carries the field's own error number where it has one, otherwise
    // CHIP_VALUE_OUT_OF_RANGE.
    const Case cases[] = {
        {resolution, 0, 0},
        {resolution, 3, 0},
        {resolution, 4, ILLEGAL_CONVERSION_RESOLUTION},
        {gain, 3, 0},
        {gain, 4, ILLEGAL_GAIN},
        {done, 1, CHIP_VALUE_OUT_OF_RANGE},
        {iares, 1, 0},
        {iares, 2, CHIP_VALUE_OUT_OF_RANGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field->name) + " " + std::to_string(c.value));
        // Stays 0 when nothing is thrown, so the single comparison below covers allowed and
        // refused values alike.
        std::int32_t got = 0;
        try {
            checkFieldValue(*c.field, c.value);
        } catch (const Error& e) {
            got = e.number();
            EXPECT_FALSE(e.description().empty());
        }
        EXPECT_EQ(hexNumber(got), hexNumber(c.error));
    }
}

TEST(ChipTemperature, RegistersAndDegrees) {
    struct Case {
        double celsius;
        std::uint16_t raw;
    };
    // Encoding keeps 1/256 degC, a half going to the even neighbour.
    const Case encoded[] = {{25.03, 0x1908},       {25.3, 0x194D},        {-10.5, 0xF580},
                            {125, 0x7D00},         {-55, 0xC900},         {0.001953125, 0x0000},
                            {0.005859375, 0x0002}, {-0.001953125, 0x0000}};
    // 25.03 * 256 = 6407.68 rounds to 6408, 0x1908. The ties are 0.5, which goes to 0, and 1.5,
    // which goes to 2.
    for (const Case& c : encoded) EXPECT_EQ(registerFromCelsius(c.celsius), c.raw) << c.celsius;
    // Decoding keeps the upper twelve bits: a negative value rounds down to the sixteenth.
    const Case decoded[] = {{25.0625, 0x1910},  {25.25, 0x194D}, {-0.0625, 0xFFF8},
                            {-25.4375, 0xE690}, {-128, 0x8000},  {127.9375, 0x7FFF},
                            {-60, 0xC400}};
    // 0x194D loses its low four bits and becomes 0x1940, 6464 / 256 = 25.25. Sixteenths are exact
    // in a double, so plain equality is enough.
    for (const Case& c : decoded) EXPECT_EQ(celsiusFromRegister(c.raw), c.celsius) << c.raw;
    // A register that truncates to zero must give +0.0; EXPECT_EQ could not tell it from -0.0.
    EXPECT_FALSE(std::signbit(celsiusFromRegister(0x000F)));

    for (double outside : {125.01, -55.01, std::numeric_limits<double>::infinity()})
        EXPECT_TRUE(raises([&] { registerFromCelsius(outside); }, CHIP_VALUE_OUT_OF_RANGE,
                           "registerFromCelsius"))
            << outside;
    // NaN compares false with both limits, so it needs a check of its own and has its own error
    // number.
    EXPECT_TRUE(raises([] { registerFromCelsius(std::nan("")); }, RUNTIME_NOT_A_NUMBER,
                       "registerFromCelsius"));
    EXPECT_DOUBLE_EQ(fahrenheitFromCelsius(25.0625), 77.1125);
    EXPECT_DOUBLE_EQ(celsiusFromFahrenheit(-40), -40);
}

}  // namespace
}  // namespace kalo::test
