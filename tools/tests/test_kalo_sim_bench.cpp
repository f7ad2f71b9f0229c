// kalo --sim's own bench: --sim-chip TYPE@ADDR in place of the default chips (behind a
// multiplexer's channel too) and --sim-sense ADDR:QUANTITY=VALUE, as kalo-sim's --chip and --sense
// take them.

#include <gtest/gtest.h>

#include "RunTool.h"

namespace kalo::tool::test {
namespace {

TEST(KaloSimBench, SimChipAndSimSenseMakeTheBench) {
    struct Case {
        std::vector<std::string> args;
        std::string out;  // the whole standard output
    };
    for (const Case& c : std::vector<Case>{
             {{"--sim", "--sim-chip", "ds1775@0x4b", "--sim-sense", "0x4b:temperature=30", "ds1775",
               "--address", "0x4b", "read"},
              "temperature 30 °C  (86 °F, register 0x1E00)\n"},
             // The default bench, one value changed.
             {{"--sim", "--sim-sense", "0x49:temperature=-10.5", "ds1775", "read"},
              "temperature -10.5 °C  (13.1 °F, register 0xF580)\n"},
             {{"--sim", "--sim-sense=0x38:pins=0x0f", "--sim-sense", "0x38:pins=0x3c", "pcf8574a",
               "read"},
              "port 0x3C 0b0011_1100\n"},
             // After the command, as every global option may be; the chips replace the default
             // ones.
             {{"scan", "--sim", "--sim-chip", "pcf8574a@0x3f", "--sim-chip=24xx00@0x50"},
              "... 9 acknowledged:\n  0x3F  PCF8574A\n  0x50  24xx00 or 24C32\n..."},
             // Behind a multiplexer: silent until its channel is selected.
             {{"--sim", "--sim-chip", "tca9548a@0x70", "--sim-chip", "ds1775@0x70/1/0x49",
               "--sim-sense", "0x70/1/0x49:temperature=30", "scan"},
              // (the chip types 0x70 may hold follow it)
              "... 1 acknowledged:\n  0x70 \n..."},
         }) {
        std::string line = "kalo";
        for (const auto& a : c.args) line += " " + a;
        const RunResult ran = runKalo(c.args);
        EXPECT_EQ(ran.exitCode, 0) << line << ": " << ran.err;
        if (c.out.rfind("... ", 0) == 0) {
            // The scan's grid first; then its list.
            const std::string list = c.out.substr(4, c.out.find("\n...") - 4);
            EXPECT_NE(ran.out.find(list), std::string::npos) << line << ": " << ran.out;
        } else {
            EXPECT_EQ(ran.out, c.out) << line;
        }
    }
}

TEST(KaloSimBench, BadSimChipsAndSensesExitTwoSayingWhy) {
    struct Case {
        std::vector<std::string> args;
        std::string message;  // part of standard error
    };
    for (const Case& c : std::vector<Case>{
             {{"--sim-chip", "ds1775@0x49", "scan"},
              "kalo: --sim-chip is for the simulated bridge: add --sim"},
             {{"--port", "/dev/null", "--sim-sense", "0x49:temperature=1", "scan"},
              "kalo: --sim-sense is for the simulated bridge: add --sim"},
             {{"--sim", "--sim-chip", "lm75@0x49", "scan"},
              "--sim-chip: unknown chip type \"lm75\" (known: ds1631, "},
             {{"--sim", "--sim-chip", "ds1775:0x49", "scan"}, "--sim-chip: takes TYPE@ADDR"},
             {{"--sim", "--sim-chip", "ds1775@0x70/8/0x49", "scan"},
              "bad channel \"8\" in \"0x70/8/0x49\" (0..7)"},
             {{"--sim", "--sim-chip", "ds1775@072", "scan"}, "leading 0"},
             {{"--sim", "--sim-chip", "ds1775@0x20", "scan"},
              "--sim-chip: cannot place ds1775@0x20: a ds1775 answers at 0x48..0x4F"},
             {{"--sim", "--sim-chip", "ds1775@0x70/1/0x49", "scan"},
              "--sim-chip: cannot place ds1775@0x70/1/0x49: no multiplexer at 0x70"},
             {{"--sim", "--sim-chip", "pcf8574a@0x38", "--sim-chip", "ds1775@0x38/1/0x49", "scan"},
              "the pcf8574a at 0x38 is no multiplexer"},
             {{"--sim", "--sim-sense", "0x49", "scan"}, "--sim-sense: takes ADDR:QUANTITY=VALUE"},
             {{"--sim", "--sim-sense", "0x49:temperature=300", "scan"},
              "--sim-sense 0x49:temperature=300: temperature: 300 is outside what the chip "
              "senses, -55..125 degC"},
             {{"--sim", "--sim-sense", "0x49:humidity=3", "scan"},
              "ds1775@0x49 senses no humidity (it senses temperature)"},
             {{"--sim", "--sim-sense", "0x70/1/0x49:temperature=3", "scan"},
              "--sim-sense 0x70/1/0x49:temperature=3: no chip at 0x70/1/0x49"},
         }) {
        std::string line = "kalo";
        for (const auto& a : c.args) line += " " + a;
        const RunResult ran = runKalo(c.args);
        EXPECT_EQ(ran.exitCode, 2) << line << ": " << ran.err;
        EXPECT_NE(ran.err.find(c.message), std::string::npos) << line << ": " << ran.err;
        EXPECT_EQ(ran.out, "") << line;
    }
}

}  // namespace
}  // namespace kalo::tool::test
