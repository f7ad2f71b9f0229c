// The ADS1100's configuration and result arithmetic, apart from the bus.

#include <gtest/gtest.h>

#include <cstdint>

#include "devices/ADS1100Configuration.h"

namespace kalo::test {
namespace {

namespace ads = detail::ads1100;

TEST(ADS1100Configuration, AWriteClearsBits6And5AndKeepsTheRest) {
    struct Case {
        std::uint8_t given, written;
    };
    const Case cases[] = {{0xFF, 0x9F}, {0x60, 0x00}, {0x40, 0x00}, {0x20, 0x00},
                          {0x80, 0x80}, {0x9C, 0x9C}, {0x1F, 0x1F}, {0x00, 0x00}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "given 0x" << std::hex << int(c.given));
        EXPECT_EQ(ads::configurationToWrite(c.given), c.written);
    }
}

TEST(ADS1100Configuration, GainReplacesBits1And0Only) {
    struct Case {
        std::uint8_t read;
        ADS1100_GAIN gain;
        std::uint8_t written;
    };
    const Case cases[] = {
        {0x0C, GAIN_IS_8, 0x0F}, {0x0C, GAIN_IS_1, 0x0C}, {0x8F, GAIN_IS_1, 0x8C},
        {0x8F, GAIN_IS_2, 0x8D}, {0x8F, GAIN_IS_4, 0x8E}, {0x00, GAIN_IS_4, 0x02},
        {0xFC, GAIN_IS_2, 0xFD}, {0x13, GAIN_IS_8, 0x13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "read 0x" << std::hex << int(c.read) << " gain " << int(c.gain));
        EXPECT_EQ(ads::withGain(c.read, c.gain), c.written);
    }
}

TEST(ADS1100Configuration, SamplingRateWritesThreeMinusTheValueIntoBits3And2) {
    struct Case {
        std::uint8_t read;
        ADS1100_SAMPLING_RATE rate;
        std::uint8_t written;
    };
    const Case cases[] = {
        {0x8C, SAMPLES_PER_SECOND_IS_128, 0x80}, {0x00, SAMPLES_PER_SECOND_IS_8, 0x0C},
        {0x00, SAMPLES_PER_SECOND_IS_16, 0x08},  {0x00, SAMPLES_PER_SECOND_IS_32, 0x04},
        {0xFF, SAMPLES_PER_SECOND_IS_32, 0xF7},  {0xFF, SAMPLES_PER_SECOND_IS_16, 0xFB},
        {0x93, SAMPLES_PER_SECOND_IS_8, 0x9F},   {0x9F, SAMPLES_PER_SECOND_IS_128, 0x93},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "read 0x" << std::hex << int(c.read) << " rate " << int(c.rate));
        EXPECT_EQ(ads::withSamplingRate(c.read, c.rate), c.written);
    }
}

TEST(ADS1100Configuration, OnlyTheFourDefinedValuesAreInRange) {
    for (std::int32_t v : {-1, 4, 255, -2147483647 - 1}) {
        EXPECT_FALSE(ads::isGain(v)) << v;
        EXPECT_FALSE(ads::isSamplingRate(v)) << v;
    }
    for (std::int32_t v = 0; v <= 3; ++v) {
        EXPECT_TRUE(ads::isGain(v)) << v;
        EXPECT_TRUE(ads::isSamplingRate(v)) << v;
    }
}

TEST(ADS1100Configuration, ModeAndBusyBitsAreReadFromBits4And7) {
    EXPECT_TRUE(ads::modeIsContinuousConversion(0x0C));
    EXPECT_FALSE(ads::modeIsContinuousConversion(0x1C));
    EXPECT_TRUE(ads::conversionIsInProgress(0x8C));
    EXPECT_FALSE(ads::conversionIsInProgress(0x0C));
    EXPECT_FALSE(ads::conversionIsInProgress(0x7F));
    EXPECT_TRUE(ads::modeIsContinuousConversion(0xEF));
}

TEST(ADS1100Configuration, TheResultIsNotSignExtended) {
    struct Case {
        std::uint8_t msb, lsb;
        std::int32_t result;
    };
    const Case cases[] = {{0x00, 0x00, 0},     {0x00, 0x01, 1},     {0x80, 0x00, 32768},
                          {0xFF, 0xFF, 65535}, {0x7F, 0xFF, 32767}, {0x12, 0x34, 0x1234}};
    for (const Case& c : cases) EXPECT_EQ(ads::outputResult(c.msb, c.lsb), c.result);
}

}  // namespace
}  // namespace kalo::test
