// DS3231 model: BCD time that ticks in chip time with its carries, alarms and their flags,
// control and status, the temperature registers, and the register pointer.

#include <gtest/gtest.h>

#include "RawClient.h"

namespace kalo::sim::testing {
namespace {

constexpr std::uint8_t kRtc = 0x68;

// Chip time held: a second passes when the test says so.
struct HeldClock {
    HeldClock() { bridge->holdTime(); }
    Ds3231Model& chip() { return bridge->chip<Ds3231Model>(kRtc); }
    Bytes read(std::uint8_t from, std::size_t n) { return client.readFrom(kRtc, {from}, n); }
    bool write(std::uint8_t at, Bytes bytes) {
        bytes.insert(bytes.begin(), at);
        return client.writeTo(kRtc, bytes);
    }

    std::unique_ptr<SimulatedBridge> bridge =
        SimulatedBridge::Builder().withChip<Ds3231Model>(kRtc).timeScale(1.0).build();
    RawClient client{bridge->devicePath()};
};

TEST(Ds3231, PowersUpAtTheDataSheetsResetValuesWithOsfSet) {
    HeldClock rtc;
    EXPECT_EQ(rtc.read(0x0F, 1), Bytes{0x8C}) << "BSY: the conversion at power-up";
    rtc.bridge->advanceTime(125ms);
    EXPECT_EQ(rtc.read(0x00, 7), (Bytes{0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00}));
    EXPECT_EQ(rtc.read(0x0E, 3), (Bytes{0x1C, 0x88, 0x00}));             // control, status, aging
    EXPECT_NEAR(rtc.chip().unixTime(), Ds3231Model::kFirstMoment, 0.5);  // 125 ms on

    // OSF stays until written 0; writing 1 to it leaves it; a power-up sets it again.
    ASSERT_TRUE(rtc.write(0x0F, {0x88}));
    EXPECT_EQ(rtc.read(0x0F, 1), Bytes{0x88});
    ASSERT_TRUE(rtc.write(0x0F, {0x08}));
    EXPECT_EQ(rtc.read(0x0F, 1), Bytes{0x08});
    rtc.chip().powerCycle();
    rtc.bridge->advanceTime(125ms);
    EXPECT_EQ(rtc.read(0x0F, 1), Bytes{0x88});
}

TEST(Ds3231, TheSensedTimeReadsInBcdAsTheDataSheetsExamples) {
    HeldClock rtc;
    // 2027-01-03T23:59:58Z: "23:59:58 -> 0x58, 0x59, 0x23".
    rtc.chip().sense("time", 1799020798);
    EXPECT_EQ(rtc.read(0x00, 7), (Bytes{0x58, 0x59, 0x23, 0x01, 0x03, 0x01, 0x27}));
    // 11 PM in 12-hour mode: 0x71 (0x40 | 0x20 | 0x11), and the clock counts on in that mode.
    ASSERT_TRUE(rtc.write(0x02, {0x71}));
    EXPECT_EQ(rtc.read(0x02, 1), Bytes{0x71});
    EXPECT_DOUBLE_EQ(rtc.chip().sensed()[0].value, 1799020798);
    // 2100-03-01T00:00:00Z: the century bit in the month register.
    rtc.chip().setUnixTime(4107542400);
    EXPECT_EQ(rtc.read(0x04, 3), (Bytes{0x01, 0x83, 0x00}));
    EXPECT_DOUBLE_EQ(rtc.chip().unixTime(), 4107542400);
}

TEST(Ds3231, EachSecondCarriesIntoMinutesHoursDaysMonthsAndYears) {
    struct Case {
        const char* name;
        Bytes before;  // 0x00..0x06 written
        Bytes after;   // read one second later
    };
    const Case cases[] = {
        {"a minute",
         {0x59, 0x00, 0x10, 0x02, 0x15, 0x06, 0x27},
         {0x00, 0x01, 0x10, 0x02, 0x15, 0x06, 0x27}},
        {"an hour",
         {0x59, 0x59, 0x09, 0x02, 0x15, 0x06, 0x27},
         {0x00, 0x00, 0x10, 0x02, 0x15, 0x06, 0x27}},
        {"into the leap day",
         {0x59, 0x59, 0x23, 0x03, 0x28, 0x02, 0x24},
         {0x00, 0x00, 0x00, 0x04, 0x29, 0x02, 0x24}},
        {"out of the leap day",
         {0x59, 0x59, 0x23, 0x04, 0x29, 0x02, 0x24},
         {0x00, 0x00, 0x00, 0x05, 0x01, 0x03, 0x24}},
        {"February of a common year",
         {0x59, 0x59, 0x23, 0x03, 0x28, 0x02, 0x23},
         {0x00, 0x00, 0x00, 0x04, 0x01, 0x03, 0x23}},
        {"a 30-day month",
         {0x59, 0x59, 0x23, 0x07, 0x30, 0x04, 0x27},
         {0x00, 0x00, 0x00, 0x01, 0x01, 0x05, 0x27}},
        {"the week round",
         {0x59, 0x59, 0x23, 0x07, 0x02, 0x01, 0x27},
         {0x00, 0x00, 0x00, 0x01, 0x03, 0x01, 0x27}},
        {"a year",
         {0x59, 0x59, 0x23, 0x05, 0x31, 0x12, 0x26},
         {0x00, 0x00, 0x00, 0x06, 0x01, 0x01, 0x27}},
        {"the century",
         {0x59, 0x59, 0x23, 0x05, 0x31, 0x12, 0x99},
         {0x00, 0x00, 0x00, 0x06, 0x01, 0x81, 0x00}},
        {"the century bit toggles back",
         {0x59, 0x59, 0x23, 0x05, 0x31, 0x92, 0x99},
         {0x00, 0x00, 0x00, 0x06, 0x01, 0x01, 0x00}},
        {"11:59:59 AM to 12 PM",
         {0x59, 0x59, 0x51, 0x02, 0x15, 0x06, 0x27},
         {0x00, 0x00, 0x72, 0x02, 0x15, 0x06, 0x27}},
        {"11:59:59 PM to 12 AM the next day",
         {0x59, 0x59, 0x71, 0x02, 0x15, 0x06, 0x27},
         {0x00, 0x00, 0x52, 0x03, 0x16, 0x06, 0x27}},
    };
    HeldClock rtc;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(rtc.write(0x00, c.before));  // writing the seconds restarts the countdown
        rtc.bridge->advanceTime(999ms);
        EXPECT_EQ(rtc.read(0x00, 7), c.before) << "within the second";
        rtc.bridge->advanceTime(1ms);
        EXPECT_EQ(rtc.read(0x00, 7), c.after);
    }
}

TEST(Ds3231, AlarmsSetTheirFlagsAsTheirMaskBitsSay) {
    struct Case {
        const char* name;
        std::uint8_t at;  // 0x07 alarm 1, 0x0B alarm 2
        Bytes alarm;
        std::uint8_t flag;
        int secondsToFire;  // from 2027-01-03 (Sunday, day 1 here) 12:00:00
    };
    const Case cases[] = {
        {"alarm 1 every second", 0x07, {0x80, 0x80, 0x80, 0x80}, 0x01, 1},
        {"alarm 1 when the seconds match", 0x07, {0x30, 0x80, 0x80, 0x80}, 0x01, 30},
        {"alarm 1 minutes and seconds", 0x07, {0x05, 0x01, 0x80, 0x80}, 0x01, 65},
        {"alarm 1 hours, minutes, seconds", 0x07, {0x00, 0x00, 0x13, 0x80}, 0x01, 3600},
        {"alarm 1 date and time", 0x07, {0x00, 0x00, 0x12, 0x04}, 0x01, 86400},
        {"alarm 1 weekday and time (12-hour alarm hours)",
         0x07,
         {0x00, 0x00, 0x72, 0x42},
         0x01,
         86400},
        {"alarm 2 every minute at 00", 0x0B, {0x80, 0x80, 0x80}, 0x02, 60},
        {"alarm 2 minutes", 0x0B, {0x02, 0x80, 0x80}, 0x02, 120},
        {"alarm 2 hours and minutes", 0x0B, {0x01, 0x13, 0x80}, 0x02, 3660},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldClock rtc;
        ASSERT_TRUE(rtc.write(0x00, {0x00, 0x00, 0x12, 0x01, 0x03, 0x01, 0x27}));
        ASSERT_TRUE(rtc.write(c.at, c.alarm));
        ASSERT_TRUE(rtc.write(0x0F, {0x08}));  // OSF cleared, no flags
        // Every second up to the one before is ticked and compared.
        rtc.bridge->advanceTime(std::chrono::seconds(c.secondsToFire - 1));
        EXPECT_EQ(rtc.read(0x0F, 1)[0] & 0x03, 0) << "up to a second before";
        rtc.bridge->advanceTime(1s);
        EXPECT_EQ(rtc.read(0x0F, 1)[0] & 0x03, c.flag);
        // A flag stays until written 0; a 1 leaves it.
        ASSERT_TRUE(rtc.write(0x0F, {0x0B}));
        EXPECT_EQ(rtc.read(0x0F, 1)[0] & 0x03, c.flag);
        ASSERT_TRUE(rtc.write(0x0F, {0x08}));
        EXPECT_EQ(rtc.read(0x0F, 1)[0] & 0x03, 0);
    }
}

TEST(Ds3231, TheTemperatureRegistersFollowAConversionInQuarterDegrees) {
    struct Case {
        double celsius;
        Bytes registers;  // the data sheet's examples
    };
    const Case cases[] = {{25.25, {0x19, 0x40}}, {-0.25, {0xFF, 0xC0}}, {-10.75, {0xF5, 0x40}}};
    HeldClock rtc;
    EXPECT_EQ(rtc.read(0x11, 2), (Bytes{0x19, 0x00})) << "converted at power-up, 25 degC";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.celsius);
        rtc.chip().sense("temperature", c.celsius);
        // Asked for: CONV and BSY read 1 while it runs (125 ms).
        ASSERT_TRUE(rtc.write(0x0E, {0x3C}));
        EXPECT_EQ(rtc.read(0x0E, 2), (Bytes{0x3C, 0x8C}));
        rtc.bridge->advanceTime(125ms);
        EXPECT_EQ(rtc.read(0x0E, 2), (Bytes{0x1C, 0x88}));
        EXPECT_EQ(rtc.read(0x11, 2), c.registers);
    }
    // Unasked, every 64 s.
    rtc.chip().sense("temperature", 30);
    rtc.bridge->advanceTime(std::chrono::seconds(10));
    EXPECT_EQ(rtc.read(0x11, 2), (Bytes{0xF5, 0x40})) << "before the next 64 s conversion";
    rtc.bridge->advanceTime(std::chrono::seconds(54));
    EXPECT_EQ(rtc.read(0x11, 2), (Bytes{0x1E, 0x00}));
}

TEST(Ds3231, ThePointerAdvancesWrapsAfter0x12AndIsKept) {
    HeldClock rtc;
    ASSERT_TRUE(rtc.write(0x10, {0x7F}));  // aging
    EXPECT_EQ(rtc.chip().pointer(), 0x11);
    const Bytes wrapped = rtc.read(0x10, 5);
    EXPECT_EQ(wrapped, (Bytes{0x7F, 0x19, 0x00, 0x00, 0x00})) << "aging, temperature, seconds..";
    EXPECT_EQ(rtc.client.readFrom(kRtc, {}, 1), Bytes{0x00}) << "the hours, at the pointer";
    EXPECT_FALSE(rtc.write(0x13, {})) << "no register 0x13";
    // Writes to the temperature registers are taken and change nothing.
    EXPECT_TRUE(rtc.write(0x11, {0x00, 0x00}));
    EXPECT_EQ(rtc.read(0x11, 2), (Bytes{0x19, 0x00}));
}

TEST(Ds3231, ABurstReadSeesTheTimeAsItWasAtItsStart) {
    HeldClock rtc;
    ASSERT_TRUE(rtc.write(0x00, {0x59, 0x59, 0x23, 0x01, 0x31, 0x12, 0x27}));
    rtc.bridge->advanceTime(999ms);
    auto& c = rtc.client;
    c.start();
    ASSERT_EQ(c.send(0xD0), 0x00);
    ASSERT_EQ(c.send(0x00), 0x00);
    c.restart();
    ASSERT_EQ(c.send(0xD1), 0x00);
    EXPECT_EQ(c.receive(true), 0x59);
    rtc.bridge->advanceTime(1ms);  // the clock turns the year mid-read
    Bytes rest;
    for (int i = 0; i < 5; ++i) rest.push_back(c.receive(true));
    rest.push_back(c.receive(false));
    c.stop();
    EXPECT_EQ(rest, (Bytes{0x59, 0x23, 0x01, 0x31, 0x12, 0x27}));
    EXPECT_EQ(rtc.read(0x00, 7), (Bytes{0x00, 0x00, 0x00, 0x02, 0x01, 0x01, 0x28}));
}

}  // namespace
}  // namespace kalo::sim::testing
