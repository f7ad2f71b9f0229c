// The kalo-sim program, run as a child process.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "RawClient.h"
#include "SimProgram.h"
#include "kalo/Version.h"

namespace kalo::sim::testing {
namespace {

// --help (or -h) anywhere shows the help, whatever else the command line holds.
TEST(Program, HelpDescribesTheOptions) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                                 {"-h"},
                                                 {"--pace", "--help"},
                                                 {"--bogus", "-h"},
                                                 {"--time-scale", "0", "--help"}}) {
        const std::string help = args.front() + " " + args.back();
        SimProgram program(args);
        const std::string text = program.rest();
        EXPECT_EQ(program.wait(), 0) << help;
        EXPECT_EQ(text.find("/dev/pts/"), std::string::npos) << help << ": nothing is served";
        for (const char* option :
             {"--chip", "--sense", "--link", "--pace", "--time-scale", "--trace", "--rx-buffer",
              "--bus-time", "--latency", "--commands", "--temperature", "--voltage", "--pins",
              "--help", "MUX/CHANNEL/ADDR", "What each chip type senses"}) {
            EXPECT_NE(text.find(option), std::string::npos) << help << ": " << option;
        }
    }
}

// The table of what each type senses, which --help makes from the models, is the one the
// documentation shows: a type added, or a default changed, shows in both.
TEST(Program, HelpsQuantityTableIsTheDocumentations) {
    SimProgram program({"--help"});
    std::istringstream help(program.rest());
    EXPECT_EQ(program.wait(), 0);
    std::string table;
    for (std::string line; std::getline(help, line);) {
        if (line.rfind("What each chip type senses", 0) == 0)
            table = line + "\n";
        else if (!table.empty() && line.rfind("  ", 0) == 0)
            table += line + "\n";
        else if (!table.empty())
            break;
    }
    ASSERT_NE(table, "");
    std::ifstream doc(KALO_SIMULATOR_DOC);
    std::stringstream page;
    page << doc.rdbuf();
    EXPECT_NE(page.str().find("```text\n" + table + "```\n"), std::string::npos)
        << "docs/simulator.md should show, in a ```text block:\n"
        << table;
}

// The package's version, as the kalo tool prints its own.
TEST(Program, PrintsItsVersion) {
    SimProgram program({"--version"});
    EXPECT_EQ(program.rest(), "kalo-sim " KALO_VERSION_STRING "\n");
    EXPECT_EQ(program.wait(), 0);
}

// A bad command line ends the program with status 2 before it serves, and says why on standard
// error, pointing to --help.
TEST(Program, RefusesBadArguments) {
    for (std::vector<std::string> args : {std::vector<std::string>{"--chip", "lm75@0x48"},
                                          {"--chip", "ds1631"},
                                          {"--chip", "ds1631@0x99"},
                                          {"--chip", "ds1631@"},
                                          {"--chip", "registers@128"},
                                          {"--chip", "ds1631@0x48", "ds1775@0x49"},
                                          {"--chip"},
                                          {"--time-scale", "-1"},
                                          {"--time-scale", "0"},
                                          {"--time-scale", "inf"},
                                          {"--time-scale", "nan"},
                                          {"--time-scale", "0.5x"},
                                          {"--time-scale"},
                                          {"--time-scale", "0", "--time-scale", "2"},
                                          {"--time-scale", "2", "--time-scale", "0"},
                                          {"--rx-buffer", "-1"},
                                          {"--rx-buffer", "2.5"},
                                          {"--rx-buffer", "lots"},
                                          {"--rx-buffer", "1048577"},
                                          {"--bus-time", "-5"},
                                          {"--bus-time", "1000001"},
                                          {"--bus-time", "nan"},
                                          {"--latency", "1e9"},
                                          {"--latency", "10001"},
                                          {"--latency", ""},
                                          {"--latency="},
                                          {"--link"},
                                          {"--link", ""},
                                          {"--link="},
                                          {"--temperature"},
                                          {"--temperature", "0x49"},
                                          {"--temperature", "0x70/8/0x49=20"},
                                          {"--chip", "ds1631@0x70/8/0x48"},
                                          {"--chip", "ds1631@0x70/1"},
                                          {"--chip", "ds1631@0x70/1/0x48/0"},
                                          {"--chip", "ds1631@0x70//0x48"},
                                          {"--chip", "ds1631@0x80/1/0x48"},
                                          {"--sense"},
                                          {"--sense", "0x48"},
                                          {"--sense", "0x48=30"},
                                          {"--sense", "0x48:temperature"},
                                          {"--sense", "0x48:=30"},
                                          {"--sense", ":temperature=30"},
                                          {"--sense", "0x70/x/0x48:temperature=30"},
                                          {"--bogus"},
                                          {"--bogus=1"},
                                          {"-x"},
                                          {"serve"},
                                          {"--pace", "--bogus", "--trace"}}) {
        std::string line;
        for (const auto& arg : args) line += " " + arg;
        SimProgram program(args, SimProgram::Errors::Captured);
        const std::string errors = program.errors();
        EXPECT_EQ(program.wait(), 2) << line;
        EXPECT_EQ(errors.rfind("kalo-sim: ", 0), 0u) << line << ": " << errors;
        EXPECT_NE(errors.find("kalo-sim --help"), std::string::npos) << line << ": " << errors;
        EXPECT_EQ(program.rest(), "") << line << ": nothing is served";
    }
    // Numbers as every program of the project reads them: a leading 0 is refused, not octal.
    for (std::vector<std::string> args : {std::vector<std::string>{"--chip", "pcf8574a@072"},
                                          {"--time-scale", "05"},
                                          {"--temperature", "0x48=025"},
                                          {"--bus-time", "1e3"}}) {
        SimProgram program(args, SimProgram::Errors::Captured);
        const std::string errors = program.errors();
        EXPECT_EQ(program.wait(), 2) << args[1];
        EXPECT_TRUE(errors.find("has a leading 0") != std::string::npos ||
                    errors.find("is not a decimal number") != std::string::npos)
            << args[1] << ": " << errors;
    }
    // A chip that cannot sit where it is given: the bridge cannot be served (status 1), and the
    // bus says why.
    struct Unplaceable {
        std::vector<std::string> args;
        const char* message;
    };
    for (const Unplaceable& u : std::vector<Unplaceable>{
             {{"--chip", "ds1631@0x20"},
              "cannot place ds1631@0x20: a ds1631 answers at 0x48..0x4F"},
             {{"--chip", "ds1631@0x70/1/0x48"},
              "cannot place ds1631@0x70/1/0x48: no multiplexer at 0x70"},
             {{"--chip", "pcf8574a@0x38", "--chip", "ds1631@0x38/1/0x48"},
              "the pcf8574a at 0x38 is no multiplexer"},
             {{"--chip", "tca9548a@0x70", "--chip", "ds1631@0x70/1/0x48", "--chip",
               "ds1775@0x70/1/0x48"},
              "address 0x48 is taken by the ds1631"},
             {{"--chip", "tca9548a@0x70", "--chip", "tca9548a@0x70/1/0x71"},
              "a multiplexer sits on the bridge's own segment"},
         }) {
        SimProgram program(u.args, SimProgram::Errors::Captured);
        const std::string errors = program.errors();
        EXPECT_EQ(program.wait(), 1) << u.args.back();
        EXPECT_EQ(errors.rfind("kalo-sim: cannot place ", 0), 0u) << errors;
        EXPECT_NE(errors.find(u.message), std::string::npos) << errors;
    }
}

// Each option, in each of its spellings, as the program reports what it serves (with --trace, on
// standard error): "serving on PATH" and then the settings that are not the defaults.
TEST(Program, TakesEachOption) {
    const auto link =
        std::filesystem::temp_directory_path() / ("kalo-sim-link-" + std::to_string(::getpid()));
    const std::string defaultChips =
        "; chips: mcp23016@0x20 pcf8574a@0x38 ds1631@0x48 ds1775@0x49 ads1100@0x4A 24xx00@0x50";
    struct Case {
        std::vector<std::string> args;
        std::string reported;  // what follows "serving on PATH"
    };
    for (const Case& c : std::vector<Case>{
             {{}, defaultChips},
             {{"--pace"}, ", paced at 115200 baud" + defaultChips},
             {{"--rx-buffer", "16"}, ", receive buffer 16 bytes" + defaultChips},
             {{"--rx-buffer=0x10"}, ", receive buffer 16 bytes" + defaultChips},
             {{"--rx-buffer", "1000"}, ", receive buffer 1000 bytes" + defaultChips},
             {{"--rx-buffer", "1048576"}, ", receive buffer 1048576 bytes" + defaultChips},
             {{"--rx-buffer", "0"}, defaultChips},
             {{"--bus-time", "2000"}, ", 2000 us a command" + defaultChips},
             {{"--bus-time=2.6"}, ", 3 us a command" + defaultChips},
             {{"--bus-time", "1000000"}, ", 1000000 us a command" + defaultChips},
             {{"--latency", "0.5"}, ", latency 0.5 ms" + defaultChips},
             {{"--latency=10000"}, ", latency 10000 ms" + defaultChips},
             {{"--latency", "1", "--latency", "2"}, ", latency 2 ms" + defaultChips},
             {{"--link", link.string()}, " (linked at " + link.string() + ")" + defaultChips},
             {{"--link=" + link.string()}, " (linked at " + link.string() + ")" + defaultChips},
             {{"--chip", "ds1775@0x4f", "--chip=registers@0", "--chip", "ds1631@72"},
              "; chips: registers@0x00 ds1631@0x48 ds1775@0x4F"},
             {{"--chip", "ds1631@0x70/1/0x48", "--chip=tca9548a@0x77", "--chip", "ds1775@0x48",
               "--chip", "ds1775@0x70/0/0x48", "--chip", "tca9548a@0x70", "--chip",
               "24xx00@112/0x7/0x50", "--sense", "0x70/1/0x48:temperature=30",
               "--sense=0x48:"
               "temperature=-1"},
              "; chips: ds1775@0x48 tca9548a@0x70 ds1775@0x70/0/0x48 ds1631@0x70/1/0x48 "
              "24xx00@0x70/7/0x50 tca9548a@0x77"},
             {{"--chip", "registers@127", "--pace", "--rx-buffer", "8", "--bus-time", "10",
               "--latency", "1", "--time-scale", "0.5", "--commands"},
              ", paced at 115200 baud, receive buffer 8 bytes, 10 us a command, latency 1 ms; "
              "chips: registers@0x7F"},
         }) {
        std::vector<std::string> args = c.args;
        args.push_back("--trace");
        std::string line;
        for (const auto& arg : args) line += " " + arg;
        SimProgram program(args, SimProgram::Errors::Captured);
        const std::string path = program.line();
        ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << line << ": " << path;
        EXPECT_EQ(program.errorLine(), "kalo-sim: serving on " + path + c.reported) << line;
        EXPECT_EQ(program.signalAndWait(SIGTERM), 0) << line;
    }
    EXPECT_FALSE(std::filesystem::is_symlink(link));
}

// The time scale stretches the chips' own times: a DS1775 reads 0 until its first conversion
// (187.5 ms at power-up's 9 bits) is over.
TEST(Program, TimeScaleStretchesTheChipsTimes) {
    struct Case {
        std::vector<std::string> args;
        std::chrono::milliseconds stillConverting;  // its first conversion is not over yet
    };
    for (const Case& c : std::vector<Case>{
             {{"--time-scale", "1000"}, 500ms}, {{"--time-scale=100"}, 100ms}, {{}, 20ms}}) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--chip", "ds1775@0x49", "--temperature", "0x49=30.5"});
        SimProgram program(args);
        RawClient client(program.line());
        std::this_thread::sleep_for(c.stillConverting);
        EXPECT_EQ(client.readFrom(0x49, {0x00}, 2), (Bytes{0x00, 0x00})) << args.front();
        EXPECT_EQ(program.signalAndWait(SIGTERM), 0);
    }
    SimProgram quick(
        {"--time-scale", "0.001", "--chip", "ds1775@0x49", "--temperature", "0x49=30.5"});
    RawClient client(quick.line());
    Bytes reading;
    for (int i = 0; i < 500 && reading != Bytes{0x1E, 0x80}; ++i) {
        std::this_thread::sleep_for(10ms);
        reading = client.readFrom(0x49, {0x00}, 2);
    }
    EXPECT_EQ(reading, (Bytes{0x1E, 0x80})) << "30.5 degC, converted within 5 s at 0.001";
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
