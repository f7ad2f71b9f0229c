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

TEST(ProgramSensedValues, RefusesSettingsThatDoNotFitTheChip) {
    for (const std::string setting :
         {"--temperature=0x49=126", "--temperature=0x49=nan", "--temperature=0x4A=20",
          "--temperature=0x40=20", "--voltage=0x4A=11", "--voltage=0x38=1", "--pins=0x38=0x100",
          "--pins=0x20=-1", "--pins=0x20", "--temperature=x=1"}) {
        SimProgram program({setting});
        EXPECT_EQ(program.wait(), 2) << setting;
    }
}

}  // namespace
}  // namespace kalo::sim::testing
