// The kalo-sim program, run as a child process.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "RawClient.h"
#include "SimProgram.h"

namespace kalo::sim::testing {
namespace {

// Starts kalo-sim as a child through SimProgram, feeds it options, and judges it by its standard
// output and exit status. Help and a stop by signal end with 0, refused arguments with 2, and a
// chip at an address it cannot have with 1. When the program serves, its first line is the path of
// its terminal, so a test has to read that line before it can open a RawClient. Trace lines follow
// on the same stream and are compared in the order they were printed.
TEST(Program, HelpDescribesTheOptions) {
    SimProgram program({"--help"});
    const std::string text = program.rest();
    EXPECT_EQ(program.wait(), 0);
    for (const char* option : {"--chip", "--link", "--pace", "--time-scale", "--trace",
                               "--rx-buffer", "--bus-time", "--latency"}) {
        EXPECT_NE(text.find(option), std::string::npos) << option;
    }
}

TEST(Program, RefusesBadArguments) {
    for (std::vector<std::string> args : {std::vector<std::string>{"--chip", "lm75@0x48"},
                                          {"--chip", "ds1631"},
                                          {"--chip", "ds1631@0x99"},
                                          {"--time-scale", "-1"},
                                          {"--time-scale", "0"},
                                          {"--time-scale", "inf"},
                                          {"--time-scale", "nan"},
                                          {"--rx-buffer", "-1"},
                                          {"--rx-buffer", "2.5"},
                                          {"--rx-buffer", "lots"},
                                          {"--bus-time", "-5"},
                                          {"--latency", "1e9"},
                                          {"--latency", ""},
                                          {"--bogus"}}) {
        SimProgram program(args);
        // The --bogus case has no second argument, so the size is checked before args[1] is
        // printed.
        EXPECT_EQ(program.wait(), 2) << args.front() << " " << (args.size() > 1 ? args[1] : "");
    }
    // Unlike 0x99, 0x20 is a valid 7-bit address, so the arguments parse and the refusal comes
    // later, with status 1 instead of 2.
    SimProgram outOfRange({"--chip", "ds1631@0x20"});
    EXPECT_EQ(outOfRange.wait(), 1);
}

TEST(Program, ServesTheChosenPopulationUntilTerminated) {
    // The process id keeps the link names of test runs going on at the same time apart.
    const auto link =
        std::filesystem::temp_directory_path() / ("kalo-sim-test-" + std::to_string(::getpid()));
    SimProgram program({"--chip", "ds1775@0x4f", "--chip=pcf8574a@0x3f", "--link", link.string(),
                        "--trace", "--time-scale", "0.01"});
    const std::string path = program.line();
    // Searching from position 0 can match only at the very start, so a result of 0 means the line
    // begins with /dev/pts/.
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), path);
    {
        RawClient client(link.string());
        EXPECT_TRUE(client.probe(0x4F));
        EXPECT_TRUE(client.probe(0x3F));
        EXPECT_FALSE(client.probe(0x48)) << "the default population is replaced";
    }
    EXPECT_EQ(program.line(), "80 -> 00  START");
    // The address byte is the 7-bit address shifted left with a write bit of 0: 0x4F becomes 0x9E.
    EXPECT_EQ(program.line(), "91 9E -> 00 00  send 0x9E: ACK (ds1775@0x4F write)");
    EXPECT_EQ(program.signalAndWait(SIGTERM), 0);
    // is_symlink looks at the link itself, so a leftover link to a vanished terminal would still
    // fail here.
    EXPECT_FALSE(std::filesystem::is_symlink(link)) << "the link is removed at the end";
}

TEST(Program, TakesTheLineLimits) {
    SimProgram program({"--rx-buffer", "2", "--bus-time=2000", "--latency", "0.5", "--trace"});
    const std::string path = program.line();
    {
        RawClient client(path);
        // One command is taken at once, two wait in the buffer, the rest of the burst is lost.
        client.write(Bytes(6, 0xB0));
        // Asks for all six replies, so the read runs to its 300 ms timeout and shows that only 1 +
        // 2 = 3 come.
        EXPECT_EQ(client.read(6, 300ms).size(), 3u);
    }
    EXPECT_EQ(program.line(), "B0 -> 01  slave acknowledge status: NACK");
    // The loss is traced second, ahead of the replies to the two commands still waiting in the
    // buffer.
    EXPECT_EQ(program.line(), "B0 -> (nothing)  lost: the receive buffer was full (2 bytes)");
    EXPECT_EQ(program.signalAndWait(SIGTERM), 0);
}

TEST(Program, StopsOnInterrupt) {
    SimProgram program({"--pace"});
    const std::string path = program.line();
    {
        RawClient client(path);
        EXPECT_TRUE(client.probe(0x48));
    }
    EXPECT_EQ(program.signalAndWait(SIGINT), 0);
}

}  // namespace
}  // namespace kalo::sim::testing
