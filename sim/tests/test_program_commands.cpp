// What the chips of the kalo-sim program sense: set by options at start and by commands on its
// standard input while it serves, and read back over its pseudo-terminal.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "RawClient.h"
#include "SimProgram.h"

namespace kalo::sim::testing {
namespace {

// The DS1775's temperature register in degrees, once a conversion of what it senses has had time
// to finish (it converts continuously; 1.5 s of chip time at most, at a scale of 0.01).
double ds1775Degrees(RawClient& client) {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const Bytes reg = client.readFrom(0x49, {0x00}, 2);
    return static_cast<std::int16_t>((reg.at(0) << 8) | reg.at(1)) / 256.0;
}

TEST(ProgramSensedValues, SetAtStartAndChangedByCommandsWhileServing) {
    SimProgram program({"--commands", "--time-scale", "0.01", "--temperature", "0x49=30.5",
                        "--pins", "0x38=0x0F", "--pins=0x20=0x1234", "--voltage", "0x4A=-1.5"});
    const std::string path = program.line();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    RawClient client(path);
    EXPECT_EQ(ds1775Degrees(client), 30.5);
    EXPECT_EQ(client.readFrom(0x38, {}, 1), Bytes{0x0F});

    ASSERT_TRUE(program.command("show"));
    EXPECT_EQ(program.line(), "mcp23016@0x20 pins 0x1234");
    EXPECT_EQ(program.line(), "pcf8574a@0x38 pins 0x0F");
    EXPECT_EQ(program.line(), "ds1631@0x48 temperature 25 degC");
    EXPECT_EQ(program.line(), "ds1775@0x49 temperature 30.5 degC");
    EXPECT_EQ(program.line(), "ads1100@0x4A voltage -1.5 V");

    // A command that cannot be carried out is answered on standard error and changes nothing;
    // the next one is carried out.
    ASSERT_TRUE(program.command("set 0x49 voltage 1"));
    ASSERT_TRUE(program.command("set 0x49 temperature 126"));
    ASSERT_TRUE(program.command("bogus"));
    ASSERT_TRUE(program.command("set 0x49 temperature -10.5"));
    EXPECT_EQ(program.line(), "ds1775@0x49 temperature -10.5 degC");
    EXPECT_EQ(ds1775Degrees(client), -10.5);
    ASSERT_TRUE(program.command("set 0x38 pins 0xA0"));
    EXPECT_EQ(program.line(), "pcf8574a@0x38 pins 0xA0");
    EXPECT_EQ(client.readFrom(0x38, {}, 1), Bytes{0xA0});

    // Unplugged and plugged back in: on a new terminal.
    ASSERT_TRUE(program.command("hangup"));
    EXPECT_EQ(program.line(), "hung up");
    ASSERT_TRUE(program.command("reconnect"));
    const std::string again = program.line();
    ASSERT_EQ(again.rfind("reconnected on /dev/pts/", 0), 0u) << again;
    RawClient second(again.substr(std::string("reconnected on ").size()));
    EXPECT_EQ(second.readFrom(0x38, {}, 1), Bytes{0xA0});
    EXPECT_EQ(program.signalAndWait(SIGTERM), 0);
}

// Two DS1775 at 0x49 behind channels 0 and 1 of a multiplexer, each sensing its own value, set
// by --sense and --temperature at start and by set while serving; each read through its channel.
TEST(ProgramSensedValues, ChipsBehindAMultiplexerSenseTheirOwnValues) {
    SimProgram program({"--commands", "--time-scale", "0.01", "--chip", "tca9548a@0x70", "--chip",
                        "ds1775@0x70/0/0x49", "--chip", "ds1775@0x70/1/0x49", "--chip",
                        "ds1631@0x48", "--sense", "0x70/0/0x49:temperature=30.5", "--temperature",
                        "0x70/1/0x49=-10"});
    const std::string path = program.line();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    RawClient client(path);
    ASSERT_TRUE(client.writeTo(0x70, {0x01}));
    EXPECT_EQ(ds1775Degrees(client), 30.5);
    ASSERT_TRUE(client.writeTo(0x70, {0x02}));
    EXPECT_EQ(ds1775Degrees(client), -10);

    ASSERT_TRUE(program.command("show"));
    EXPECT_EQ(program.line(), "ds1631@0x48 temperature 25 degC");
    EXPECT_EQ(program.line(), "ds1775@0x70/0/0x49 temperature 30.5 degC");
    EXPECT_EQ(program.line(), "ds1775@0x70/1/0x49 temperature -10 degC");
    // Refused (on standard error) and nothing changed; then one that is carried out.
    for (const char* bad :
         {"set 0x70/2/0x49 temperature 1", "set 0x70 temperature 1", "set 0x70/1/0x49 pins 1",
          "set 0x70/9/0x49 temperature 1", "set 0x70/1/0x49 temperature 126"})
        ASSERT_TRUE(program.command(bad));
    ASSERT_TRUE(program.command("set 0x70/1/0x49 temperature 21.5"));
    EXPECT_EQ(program.line(), "ds1775@0x70/1/0x49 temperature 21.5 degC");
    EXPECT_EQ(ds1775Degrees(client), 21.5);
    ASSERT_TRUE(client.writeTo(0x70, {0x01}));
    EXPECT_EQ(ds1775Degrees(client), 30.5);
    EXPECT_EQ(program.signalAndWait(SIGTERM), 0);
}

TEST(ProgramSensedValues, RefusesSettingsThatDoNotFitTheChip) {
    struct Case {
        std::vector<std::string> args;
        std::string message;  // after "kalo-sim: "
    };
    const std::vector<std::string> muxed{"--chip", "tca9548a@0x70", "--chip", "ds1775@0x70/1/0x49"};
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.begin(), muxed.begin(), muxed.end());
        return args;
    };
    for (const Case& c : std::vector<Case>{
             {{"--temperature=0x49=126"},
              "--temperature 0x49=126: temperature: 126 is outside what the chip senses, "
              "-55..125 degC"},
             {{"--temperature=0x49=nan"}, "--temperature 0x49=nan: temperature: "},
             {{"--temperature=0x4A=20"},
              "--temperature 0x4A=20: ads1100@0x4A senses no temperature (it senses voltage)"},
             {{"--temperature=0x40=20"}, "--temperature 0x40=20: no chip at 0x40"},
             {{"--voltage=0x4A=11"}, "--voltage 0x4A=11: voltage: 11 is outside"},
             {{"--voltage=0x38=1"}, "--voltage 0x38=1: pcf8574a@0x38 senses no voltage"},
             {{"--pins=0x38=0x100"}, "--pins 0x38=0x100: pins: 0x100 is outside"},
             {{"--pins=0x20=-1"}, "--pins 0x20=-1: pins: -1 is outside"},
             {{"--pins=0x20"}, "--pins: takes ADDR=VALUE"},
             {{"--temperature=x=1"}, "--temperature: "},
             {{"--sense", "0x49:temperature=126"},
              "--sense 0x49:temperature=126: temperature: 126 is outside"},
             {{"--sense", "0x49:humidity=50"},
              "--sense 0x49:humidity=50: ds1775@0x49 senses no humidity (it senses temperature)"},
             {with({"--sense", "0x70/0/0x49:temperature=20"}),
              "--sense 0x70/0/0x49:temperature=20: no chip at 0x70/0/0x49"},
             {with({"--sense", "0x70:temperature=20"}),
              "--sense 0x70:temperature=20: tca9548a@0x70 senses no temperature (it senses "
              "nothing)"},
             {with({"--sense", "0x49:temperature=20"}),
              "--sense 0x49:temperature=20: no chip at 0x49"},
         }) {
        SimProgram program(c.args, SimProgram::Errors::Captured);
        const std::string errors = program.errors();
        EXPECT_EQ(program.wait(), 2) << c.message;
        EXPECT_EQ(errors.rfind("kalo-sim: " + c.message, 0), 0u) << errors;
    }
}

}  // namespace
}  // namespace kalo::sim::testing
