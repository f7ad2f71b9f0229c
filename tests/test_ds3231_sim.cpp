// The DS3231 driver and its chip type against the simulated bridge's DS3231 model: the sensed
// time and temperature read back, and the settings and commands change the model as the data
// sheet says.

#include <gtest/gtest.h>

#if KALO_HAVE_SIM

#include <kalo_sim/kalo_sim.h>

#include <chrono>

#include "kalo/Bridge.h"
#include "kalo/chips.h"

namespace kalo::test {
namespace {

using namespace kalo::chips;
using namespace std::chrono_literals;

constexpr std::uint8_t kRtc = 0x68;
constexpr double kSunday2027 = 1798977600;  // 2027-01-03T12:00:00Z

class Ds3231OnTheSimulatedBridge : public ::testing::Test {
  protected:
    Ds3231OnTheSimulatedBridge()
        : sim(sim::SimulatedBridge::Builder().withChip<sim::Ds3231Model>(kRtc).build()),
          bridge(sim->devicePath()) {}
    sim::Ds3231Model& model() { return sim->chip<sim::Ds3231Model>(kRtc); }
    Reading read() { return readChip(bridge, Ds3231::type(), kRtc); }

    std::unique_ptr<sim::SimulatedBridge> sim;
    Bridge bridge;
};

TEST_F(Ds3231OnTheSimulatedBridge, TheSensedTimeAndTemperatureReadBack) {
    sim->holdTime();
    model().sense("time", kSunday2027);
    model().sense("temperature", -10.75);
    Reading r = read();
    EXPECT_EQ(r.value("time"), kSunday2027);
    EXPECT_EQ(r.value("temperature"), 25.0) << "not converted since power-up";
    EXPECT_EQ(r.value("oscillator_stopped"), 1.0);
    EXPECT_NE(r.note.find("oscillator stopped"), std::string::npos) << r.note;
    EXPECT_EQ(timestampText(*r.value("time")), "2027-01-03T12:00:00Z");
    // The next conversion is at 64 s: the clock has ticked on as far.
    sim->advanceTime(64s);
    r = read();
    EXPECT_EQ(r.value("time"), kSunday2027 + 64);
    EXPECT_EQ(r.value("temperature"), -10.75);
    EXPECT_EQ(r.registerValue("temperature"), 0xF540u);
    EXPECT_EQ(Ds3231(bridge).time(), (Ds3231DateTime{2027, 1, 3, 1, 12, 1, 4}));
}

TEST_F(Ds3231OnTheSimulatedBridge, TheDriversTimeAndAlarmsAreTheModels) {
    sim->holdTime();
    Ds3231 rtc(bridge);
    rtc.setTime({2024, 2, 28, 4, 23, 59, 30}, true);
    EXPECT_EQ(model().registerAt(0x02), 0x71) << "11 PM in 12-hour mode";
    rtc.setAlarm1({.match = Ds3231AlarmMatch::Date, .day = 29, .hour = 0, .minute = 0});
    rtc.setAlarm2({.match = Ds3231AlarmMatch::Minutes, .minute = 1});
    rtc.clearAlarmFlags();
    sim->advanceTime(29s);
    EXPECT_EQ(read().value("alarm1"), 0.0);
    sim->advanceTime(1s);  // into the leap day
    Reading r = read();
    EXPECT_EQ(r.value("alarm1"), 1.0);
    EXPECT_EQ(r.value("alarm2"), 0.0);
    EXPECT_EQ(timestampText(*r.value("time")), "2024-02-29T00:00:00Z");
    sim->advanceTime(60s);
    EXPECT_EQ(read().value("alarm2"), 1.0);
    changeChip(bridge, Ds3231::type(), kRtc, Change::command("clear_alarms"));
    r = read();
    EXPECT_EQ(r.value("alarm1"), 0.0);
    EXPECT_EQ(r.value("alarm2"), 0.0);
    EXPECT_EQ(rtc.alarm2(), (Ds3231Alarm{.match = Ds3231AlarmMatch::Minutes, .minute = 1}));
}

TEST_F(Ds3231OnTheSimulatedBridge, CommandsAndFieldsChangeTheModel) {
    sim->holdTime();
    const ChipType& type = Ds3231::type();
    const auto before = std::chrono::system_clock::now();
    changeChip(bridge, type, kRtc, Change::command("set_time"));
    const auto after = std::chrono::system_clock::now();
    EXPECT_GE(model().unixTime() + 1,
              std::chrono::duration<double>(before.time_since_epoch()).count());
    EXPECT_LE(model().unixTime(), std::chrono::duration<double>(after.time_since_epoch()).count());
    EXPECT_EQ(model().registerAt(0x0F) & 0x80, 0) << "set_time clears OSF";

    changeChip(bridge, type, kRtc, Change::fieldValue("control", "intcn", 0));
    EXPECT_EQ(model().registerAt(0x0E), 0x18);
    changeChip(bridge, type, kRtc, Change::registerValue("aging", 0xFE));
    EXPECT_EQ(model().registerAt(0x10), 0xFE);
    EXPECT_EQ(read().registerValue("aging"), 0xFEu);
    EXPECT_THROW(checkChange(type, Change::registerValue("temperature", 0)), Error);

    // A conversion asked for waits on the chip's 125 ms: let time run.
    sim->runTime();
    model().sense("temperature", 31.25);
    changeChip(bridge, type, kRtc, Change::command("convert"));
    EXPECT_EQ(read().value("temperature"), 31.25);
}

}  // namespace
}  // namespace kalo::test

#endif
