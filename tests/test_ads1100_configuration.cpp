// The ADS1100's configuration and result arithmetic, apart from the bus: the chip layer's
// fields and value type, which the legacy class's read-modify-writes go through.

#include <gtest/gtest.h>

#include <cstdint>

#include "kalo/chips/Ads1100.h"

namespace kalo::test {
namespace {

using chips::Ads1100;
using chips::Ads1100Configuration;

// Looks a field up by name in the chip layer's register table, so the tests below use the table's
// own definitions. The name must exist in the "configuration" register, since the pointers from
// both lookups are dereferenced directly.
const chips::Field& field(std::string_view name) {
    const chips::Register* configuration =
        chips::findRegister(Ads1100::registers(), "configuration");
    return *chips::findField(*configuration, name);
}

// The old code is cleared before the new one goes in: 0x8F with code 1 becomes 0x8C, then 0x8D.
// Bits 6 and 5 stay as read here (0xFC gives 0xFD); clearing them belongs to the driver's write.
TEST(ADS1100Configuration, GainReplacesBits1And0Only) {
    struct Case {
        std::uint8_t read;
        std::uint32_t gainCode;
        std::uint8_t written;
    };
    const Case cases[] = {
        {0x0C, 3, 0x0F}, {0x0C, 0, 0x0C}, {0x8F, 0, 0x8C}, {0x8F, 1, 0x8D},
        {0x8F, 2, 0x8E}, {0x00, 2, 0x02}, {0xFC, 1, 0xFD}, {0x13, 3, 0x13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "read 0x" << std::hex << int(c.read) << " gain code " << c.gainCode);
        EXPECT_EQ(field("gain").with(c.read, c.gainCode), c.written);
    }
}

// For example, 0x93 at 8 SPS takes code 3, so bits 3 and 2 are both set and the result is 0x9F.
TEST(ADS1100Configuration, DataRateIsTheCodeInBits3And2) {
    struct Case {
        std::uint8_t read;
        std::uint32_t samplesPerSecond;
        std::uint8_t written;
    };
    const Case cases[] = {
        {0x8C, 128, 0x80}, {0x00, 8, 0x0C},  {0x00, 16, 0x08}, {0x00, 32, 0x04},
        {0xFF, 32, 0xF7},  {0xFF, 16, 0xFB}, {0x93, 8, 0x9F},  {0x9F, 128, 0x93},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "read 0x" << std::hex << int(c.read) << " rate " << c.samplesPerSecond);
        Ads1100Configuration wanted;
        wanted.samplesPerSecond = static_cast<std::uint8_t>(c.samplesPerSecond);
        // The rate is encoded by the value type and its code is then cut out by the field, so a
        // disagreement between the two on the bit position or the codes fails here.
        const std::uint32_t code = field("data_rate").of(wanted.toByte());
        EXPECT_EQ(field("data_rate").with(c.read, code), c.written);
    }
}

// Too large a value must throw, not be masked to two bits: 4 would otherwise pass as code 0, and
// 255 as code 3.
TEST(ADS1100Configuration, OnlyTheFourDefinedCodesAreInRange) {
    for (std::uint32_t v : {4u, 255u, 0xFFFFFFFFu}) {
        EXPECT_THROW(chips::checkFieldValue(field("gain"), v), Error) << v;
        EXPECT_THROW(chips::checkFieldValue(field("data_rate"), v), Error) << v;
    }
    for (std::uint32_t v = 0; v <= 3; ++v) {
        EXPECT_NO_THROW(chips::checkFieldValue(field("gain"), v)) << v;
        EXPECT_NO_THROW(chips::checkFieldValue(field("data_rate"), v)) << v;
    }
}

// 0x7F and 0xEF have every bit set but the one asked about, so a neighbouring bit cannot stand in
// for it.
TEST(ADS1100Configuration, ModeAndBusyBitsAreReadFromBits4And7) {
    EXPECT_FALSE(Ads1100Configuration::fromByte(0x0C).singleConversion);
    EXPECT_TRUE(Ads1100Configuration::fromByte(0x1C).singleConversion);
    EXPECT_TRUE(Ads1100Configuration::fromByte(0x8C).busy);
    EXPECT_FALSE(Ads1100Configuration::fromByte(0x0C).busy);
    EXPECT_FALSE(Ads1100Configuration::fromByte(0x7F).busy);
    EXPECT_FALSE(Ads1100Configuration::fromByte(0xEF).singleConversion);
    // 0x8C is 1000 1100: busy, continuous, rate code 3 (8 SPS), gain code 0 (gain 1).
    const auto c = Ads1100Configuration::fromByte(0x8C);
    EXPECT_EQ(c.samplesPerSecond, 8);
    EXPECT_EQ(c.gain, 1);
}

}  // namespace
}  // namespace kalo::test
