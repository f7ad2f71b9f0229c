// `kalo chip TYPE@ADDR ...`: any chip of the catalog read, watched, set and commanded from what its
// type declares, against the simulated bench.

#include "KaloOnBridge.h"

namespace kalo::tool::test {
namespace {

TEST_F(KaloOnBridge, ChipReadsEveryValueItsTypeDeclares) {
    bridge->chip<sim::Ds1631Model>(0x48).setTemperature(23.5);
    bridge->chip<sim::Ads1100Model>(0x4A).setVdd(3.3);
    bridge->chip<sim::Ads1100Model>(0x4A).setInputVoltage(1.65);
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;                      // each found in the text
        std::vector<std::pair<std::string, double>> values;  // in the JSON
    };
    const Case cases[] = {
        {{"ds1631@0x48"},
         {"temperature  23.5 °C", "th           15 °C", "it had converted nothing"},
         {{"temperature", 23.5}, {"th", 15}, {"tl", 10}}},
        {{"ds1775@73", "read"}, {"t_os         80 °C"}, {{"temperature", 25}, {"t_hyst", 75}}},
        {{"ads1100@0x4a", "read", "--convert", "--setting", "supply=3.3"},
         {"volts  1.65"},
         {{"code", 16384}}},
        {{"mcp23016@0x20"}, {"pins     0xFFFF", "outputs  0x0000"}, {{"pins", 0xFFFF}}},
        {{"pcf8574a@0x38"}, {"pins  0xFF 0b1111_1111"}, {{"pins", 0xFF}}},
        {{"24xx00@0x50"}, {"00: ff ff ff ff"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        auto text = kalo(concat({"chip"}, c.args));
        ASSERT_EQ(text.exitCode, 0) << text.err;
        for (const auto& line : c.lines)
            EXPECT_NE(text.out.find(line), std::string::npos) << text.out;
        auto j = kalo(concat({"--json", "chip"}, c.args)).json();
        for (const auto& [name, value] : c.values)
            EXPECT_NEAR(j["values"][name]["value"].get<double>(), value, 0.01) << j.dump();
    }
}

// A clock and an EEPROM of 4 KiB on a bench of their own (the default bench's 24xx00 answers at
// every address of the 24C32's range).
class KaloOnClockAndEeprom : public ::testing::Test {
  protected:
    RunResult kalo(const std::vector<std::string>& args) {
        return runKalo(concat({"--port", bridge->devicePath()}, args));
    }
    sim::Ds3231Model& clock() { return bridge->chip<sim::Ds3231Model>(0x68); }
    sim::Eeprom24c32Model& eeprom() { return bridge->chip<sim::Eeprom24c32Model>(0x52); }

    std::unique_ptr<SimulatedBridge> bridge = SimulatedBridge::Builder()
                                                  .withChip<sim::Ds3231Model>(0x68)
                                                  .withChip<sim::Eeprom24c32Model>(0x52)
                                                  .timeScale(0.05)
                                                  .build();
};

TEST_F(KaloOnClockAndEeprom, TheClocksTimeShowsAsADateAndItsCommandsRun) {
    bridge->holdTime();
    clock().sense("time", 1798977600);  // 2027-01-03T12:00:00Z
    auto text = kalo({"chip", "ds3231@0x68"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("time                2027-01-03T12:00:00Z (1798977600 s)"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("oscillator_stopped  1"), std::string::npos) << text.out;
    auto j = kalo({"--json", "chip", "ds3231@0x68"}).json();
    EXPECT_EQ(j["values"]["time"]["value"], 1798977600.0);
    EXPECT_EQ(j["values"]["time"]["unit"], "s");
    ASSERT_EQ(kalo({"chip", "ds3231@0x68", "run", "clear_osf"}).exitCode, 0);
    EXPECT_EQ(clock().registerAt(0x0F) & 0x80, 0);
    ASSERT_EQ(kalo({"chip", "ds3231@0x68", "set", "alarm1_seconds.a1m1", "1"}).exitCode, 0);
    EXPECT_EQ(clock().registerAt(0x07), 0x80);
}

TEST_F(KaloOnClockAndEeprom, EepromCommandsTakeAChipWithTwoByteAddresses) {
    ASSERT_EQ(kalo({"eeprom", "--chip", "24c32@0x52", "write", "0x0FFE", "0xDE", "0xAD"}).exitCode,
              0);
    EXPECT_EQ(eeprom().byteAt(0x0FFE), 0xDE);
    EXPECT_EQ(eeprom().byteAt(0x0FFF), 0xAD);
    auto read = kalo({"--json", "eeprom", "--chip", "24c32@0x52", "read", "0x0FFD", "3"});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.json()["bytes"][0]["address"], "0x0FFD");
    EXPECT_EQ(read.json()["bytes"][2]["value"], "0xAD");
    auto dump = kalo({"eeprom", "--chip", "24c32@0x52"});
    EXPECT_NE(dump.out.find("ff0: ff ff ff ff ff ff ff ff ff ff ff ff ff ff de ad"),
              std::string::npos)
        << dump.out;
    auto past = kalo({"eeprom", "--chip", "24c32@0x52", "write", "0x0FFF", "1", "2"});
    EXPECT_EQ(past.exitCode, 2);
    EXPECT_NE(past.err.find("run past the end (0x0FFF)"), std::string::npos) << past.err;
    auto noMemory = kalo({"eeprom", "--chip", "ds3231@0x68"});
    EXPECT_EQ(noMemory.exitCode, 2);
    EXPECT_NE(noMemory.err.find("the DS3231 holds no memory"), std::string::npos) << noMemory.err;
}

TEST_F(KaloOnBridge, ChipSetsAndRunsWhatItsTypeTakes) {
    struct Case {
        std::vector<std::string> args;
        std::function<bool()> done;
    };
    const Case cases[] = {
        {{"ds1631@0x48", "set", "th", "28.5"},
         [&] { return bridge->chip<sim::Ds1631Model>(0x48).thRegister() == 0x1C80; }},
        {{"ds1631@0x48", "set", "resolution", "10"},
         [&] { return (bridge->chip<sim::Ds1631Model>(0x48).configuration() & 0x0C) == 0x04; }},
        {{"ds1775@0x49", "set", "configuration.fault_tolerance", "4"},
         [&] { return bridge->chip<sim::Ds1775Model>(0x49).configuration() == 0x10; }},
        {{"mcp23016@0x20", "set", "iodir0", "0x0F"},
         [&] { return bridge->chip<sim::Mcp23016Model>(0x20).reg(0x06) == 0x0F; }},
        {{"pcf8574a@0x38", "set", "pin3", "off"},
         [&] { return bridge->chip<sim::Pcf8574aModel>(0x38).latch() == 0xF7; }},
        {{"pcf8574a@0x38", "set", "port", "0x0F"},
         [&] { return bridge->chip<sim::Pcf8574aModel>(0x38).latch() == 0x0F; }},
        {{"24xx00@0x50", "set", "cell_05", "0xA5"},
         [&] { return bridge->chip<sim::Eeprom24xx00Model>(0x50).byteAt(5) == 0xA5; }},
        {{"ds1631@0x48", "run", "start"},
         [&] { return bridge->chip<sim::Ds1631Model>(0x48).converting(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
        auto r = kalo(concat({"chip"}, c.args));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(c.done()) << r.out;
    }
}

TEST_F(KaloOnBridge, ChipRefusesWhatItsTypeDoesNotTakeBeforeTheBus) {
    struct Case {
        std::vector<std::string> args;
        const char* words;
    };
    const Case cases[] = {
        {{"pcf8574a@072"}, "'072' has a leading 0, which i2c-tools reads as octal"},
        {{"pcf8574a@0x48"}, "a pcf8574a answers at 0x38..0x3F"},
        {{"lm75@0x48"}, "no such chip"},
        {{"ds1631@0x48", "set", "th", "200"}, "th: The temperature 200.0 degC is outside"},
        {{"ds1631@0x48", "set", "th", "030"}, "th: '030' has a leading 0"},
        {{"ds1631@0x48", "set", "temperature", "20"}, "register temperature is read-only"},
        {{"ds1631@0x48", "set", "speed", "1"}, "has no limit, register, field or pin"},
        {{"ds1631@0x48", "set", "resolution", "13"}, "is not one of 9 bits, 10 bits"},
        {{"ds1631@0x48", "run", "launch"}, "takes no command 'launch' (start, stop, reset)"},
        {{"ads1100@0x4A", "read", "--setting", "supply=9"}, "outside 2.7..5.5 V"},
        {{"ads1100@0x4A", "read", "--setting", "gain=2"}, "no NAME=VALUE of the ADS1100's"},
        {{"pcf8574a@0x38", "set", "pin8", "on"}, "has pins 0 to 7, not 8"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + ' ';
        SCOPED_TRACE(line);
        auto r = kalo(concat({"chip"}, c.args));
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
        EXPECT_TRUE(commands().empty()) << "the bridge was used";
    }
    EXPECT_EQ(bridge->chip<sim::Ds1631Model>(0x48).thRegister(), 0x0F00);
}

TEST_F(KaloOnBridge, ChipWatchRepeatsTheReading) {
    auto r = kalo({"--json", "chip", "pcf8574a@0x38", "watch", "--watch", "0.01", "--count", "3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.jsonLines().size(), 3u);
}

}  // namespace
}  // namespace kalo::tool::test
