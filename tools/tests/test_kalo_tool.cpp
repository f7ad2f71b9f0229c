// The kalo program end to end: against the in-process simulated bridge of --sim, and against a
// simulated bridge this test serves on a pseudo-terminal, whose chips the test sets and inspects.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "KaloOnBridge.h"
#include "kalo_sim/kalo_sim.h"

namespace kalo::tool::test {
namespace {

using nlohmann::json;
using sim::SimulatedBridge;

// ---- scan ---------------------------------------------------------------------------------

TEST(KaloSim, ScanFindsTheDefaultPopulation) {
    auto r = runKalo({"--sim", "--json", "scan"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> found;
    const json j = r.json();
    for (const auto& f : j["found"]) found.push_back(f["address"]);
    std::vector<std::string> expected{"0x20", "0x38", "0x48", "0x49", "0x4A", "0x50", "0x51",
                                      "0x52", "0x53", "0x54", "0x55", "0x56", "0x57"};
    EXPECT_EQ(found, expected);

    auto text = runKalo({"--sim", "scan"});
    ASSERT_EQ(text.exitCode, 0);
    EXPECT_NE(text.out.find("40: -- -- -- -- -- -- -- -- 48 49 4a -- -- -- -- --"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("20: 20 --"), std::string::npos);
    EXPECT_NE(text.out.find("70: -- -- -- -- -- -- -- --"), std::string::npos);

    // Each address with the catalog's types that may be there, the chip itself among them.
    const auto candidates = [&](std::size_t i) { return j["found"][i]["candidates"]; };
    for (const auto& [index, type] :
         {std::pair{0, "mcp23016"}, {2, "ds1631"}, {3, "ds1775"}, {4, "ads1100"}, {5, "24xx00"}}) {
        const auto listed = candidates(static_cast<std::size_t>(index));
        EXPECT_NE(std::find(listed.begin(), listed.end(), type), listed.end()) << listed;
    }
    auto identified = runKalo({"--sim", "scan", "--identify"});
    ASSERT_EQ(identified.exitCode, 0) << identified.err;
    EXPECT_NE(identified.out.find("  0x20  MCP23016 (no identifying read)\n"), std::string::npos)
        << identified.out;
}

// i2cdetect's probes: a receive byte (read address, one byte NACKed) where a quick write could
// change a chip or an EEPROM sits, at 0x30-0x37 and 0x50-0x5F; a quick write elsewhere.
TEST_F(KaloOnBridge, ScanProbesAsI2cdetectDoesReadingOnlyAtTheEepromAndWriteOnlyRanges) {
    // With the chip gone, 0x48 is a quick write that nobody acknowledges. Its bytes on the wire
    // must still be START, address, STOP, so the loop below needs no special case for it.
    bridge->removeChip(0x48);
    auto r = kalo({"--json", "scan"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    using Bytes = std::vector<std::uint8_t>;
    std::vector<Bytes> expected;
    for (int a = 0x08; a <= 0x77; ++a) {
        const bool receive = (a >= 0x30 && a <= 0x37) || (a >= 0x50 && a <= 0x5F);
        // The bridge's command bytes are 0x80 for START, 0x91 for a send whose ACK is checked,
        // 0xA2 for a receive answered with NACK, and 0x82 for STOP.
        expected.push_back({0x80});
        // The shift binds tighter than the OR, so the address moves up one bit and the low bit
        // becomes the direction: 0x48 is probed as 0x90 (write) and 0x50 as 0xA1 (read).
        expected.push_back({0x91, static_cast<std::uint8_t>(a << 1 | (receive ? 1 : 0))});
        // The data byte is read only after an acknowledged read address. At 0x30-0x37 no chip
        // answers, so those probes go straight from the address to the STOP.
        if (receive && a >= 0x50 && a <= 0x57) expected.push_back({0xA2});  // an EEPROM answered
        expected.push_back({0x82});
    }
    EXPECT_EQ(commands(), expected);
    const json j = r.json();
    // One fewer than the thirteen addresses of the default population, because 0x48 was removed.
    EXPECT_EQ(j["found"].size(), 12u);
    for (const auto& f : j["found"]) EXPECT_NE(f["address"], "0x48");
}

TEST_F(KaloOnBridge, ScanLimitsToTheRangeAsked) {
    auto r = kalo({"--json", "scan", "--first", "0x48", "--last", "0x4F"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Eight addresses, all outside the receive ranges, cost three commands each: START, address,
    // STOP. A scan that probed beyond the limits and merely hid the result would fail here.
    EXPECT_EQ(commands().size(), 3u * 8);
    EXPECT_EQ(r.json()["found"].size(), 3u);
}

TEST_F(KaloOnBridge, APipelineFromTheOptionOrTheEnvironmentReadsTheSameAndSaysItsDepth) {
    std::array<std::uint8_t, sim::Eeprom24xx00Model::kSize> contents{};
    for (std::size_t i = 0; i < contents.size(); ++i)
        contents[i] = static_cast<std::uint8_t>(i * 9);
    bridge->chip<sim::Eeprom24xx00Model>(0x50).setContents(contents);
    auto sequential = kalo({"dump", "0x50"});
    ASSERT_EQ(sequential.exitCode, 0) << sequential.err;
    auto pipelined = kalo({"--pipeline", "16", "--verbose", "dump", "0x50"});
    ASSERT_EQ(pipelined.exitCode, 0) << pipelined.err;
    EXPECT_EQ(pipelined.out, sequential.out);
    EXPECT_NE(pipelined.err.find("pipeline depth 16"), std::string::npos) << pipelined.err;
    // No probe has found what the bridge takes: bytes for chips go at most 2 deep, said once
    // without --verbose too.
    EXPECT_NE(pipelined.err.find("bytes for chips go at most 2 deep"), std::string::npos)
        << pipelined.err;
    auto held = kalo({"--pipeline", "16", "get", "0x50", "0x00"});
    EXPECT_EQ(held.exitCode, 0) << held.err;
    EXPECT_NE(held.err.find("--pipeline 16: bytes for chips go at most 2 deep"), std::string::npos)
        << held.err;

    auto probes = [&] {
        auto seen = commands();
        return std::count(seen.begin(), seen.end(), std::vector<std::uint8_t>{0xB0});
    };
    ::setenv("KALO_PIPELINE", "auto", 1);
    auto probed = kalo({"--verbose", "get", "0x50", "0x00"});
    EXPECT_EQ(probes(), 16) << "one burst as long as the common transactions";
    auto remembered = kalo({"--verbose", "get", "0x50", "0x00"});
    EXPECT_EQ(probes(), 0) << "the depth the first process found is remembered";
    auto overridden = kalo({"--verbose", "--pipeline", "1", "get", "0x50", "0x00"});
    ::setenv("KALO_PIPELINE", "lots", 1);
    auto badEnvironment = kalo({"get", "0x50", "0x00"});
    ::unsetenv("KALO_PIPELINE");
    EXPECT_EQ(probed.exitCode, 0) << probed.err;
    EXPECT_NE(probed.err.find("pipeline depth 16 (auto"), std::string::npos) << probed.err;
    EXPECT_NE(remembered.err.find("pipeline depth 16 (auto"), std::string::npos) << remembered.err;
    EXPECT_NE(overridden.err.find("pipeline depth 1 (one exchange at a time)"), std::string::npos)
        << overridden.err;
    EXPECT_EQ(badEnvironment.exitCode, 2);
    EXPECT_NE(badEnvironment.err.find("KALO_PIPELINE"), std::string::npos) << badEnvironment.err;
    auto known = kalo({"--pipeline", "16", "get", "0x50", "0x00"});
    EXPECT_EQ(known.err.find("bytes for chips"), std::string::npos)
        << "the bridge is known to take 16 now: " << known.err;
    for (const char* bad : {"0", "-3", "auto16", "300"}) {
        auto refused = kalo({"--pipeline", bad, "get", "0x50", "0x00"});
        EXPECT_EQ(refused.exitCode, 2) << bad;
        EXPECT_NE(refused.err.find("--pipeline"), std::string::npos) << refused.err;
    }
}

TEST_F(KaloOnBridge, KaloPortGivesTheDefaultPortWhichAnOptionOverrides) {
    ::setenv("KALO_PORT", bridge->devicePath().c_str(), 1);
    // No port is given on this command line, so the variable alone leads the tool to the bridge of
    // this test.
    auto fromEnvironment = runKalo({"--json", "scan", "--first", "0x48", "--last", "0x48"});
    // A port from the environment gives way to --sim without complaint, whereas --sim together
    // with an explicit --port is a usage error in the table of bad arguments below.
    auto simulated = runKalo({"--sim", "--json", "scan", "--first", "0x48", "--last", "0x48"});
    auto given = runKalo({"--json", "--port", "/dev/kalo-no-such-device", "scan"});
    ::unsetenv("KALO_PORT");
    // A failed ASSERT leaves the test at once, so the variable has to be unset before the first
    // one.
    ASSERT_EQ(fromEnvironment.exitCode, 0) << fromEnvironment.err;
    EXPECT_EQ(commands().size(), 3u);  // the bridge of KALO_PORT served the scan, and only it
    EXPECT_EQ(fromEnvironment.json()["found"].size(), 1u);
    EXPECT_EQ(simulated.exitCode, 0) << simulated.err;
    EXPECT_EQ(given.exitCode, 1);
    EXPECT_EQ(given.json()["error"]["number"], "0x80040307");
}

// ---- raw ----------------------------------------------------------------------------------

TEST_F(KaloOnBridge, RawRunsThePrimitivesInOrderAndPrintsEachResult) {
    // The register counts in 1/256 degree: 23.5 x 256 is 6016, or 0x1780, which is why the two
    // receives below give 0x17 and then 0x80.
    bridge->chip<sim::Ds1631Model>(0x48).setTemperature(23.5);
    auto start = kalo({"ds1631", "start"});
    ASSERT_EQ(start.exitCode, 0) << start.err;
    // The first conversion must be finished before the raw read, which would otherwise fetch the
    // power-up value 0xC400 instead of 0x1780.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // 0x90 and 0x91 are address 0x48 with the write and read bit, and 0xAA selects the temperature
    // register. 0x22 addresses 0x11, where no chip sits: its NACK must not stop the list, so the
    // final STOP still runs and frees the bus.
    auto r = kalo({"raw", "start", "send", "0x90", "send", "0xaa", "restart", "send", "0x91",
                   "recv-ack", "recv-nack", "stop", "start", "send", "0x22", "stop"});
    EXPECT_EQ(r.exitCode, 1) << "the NACK of 0x22 decides the exit status";
    EXPECT_EQ(r.out,
              "start             ok\n"
              "send 0x90         ACK\n"
              "send 0xAA         ACK\n"
              "restart           ok\n"
              "send 0x91         ACK\n"
              "recv-ack          0x17\n"
              "recv-nack         0x80\n"
              "stop              ok\n"
              "start             ok\n"
              "send 0x22         NACK\n"
              "stop              ok\n");
    std::vector<std::vector<std::uint8_t>> expected{
        {0x80}, {0x91, 0x90}, {0x91, 0xAA}, {0x81},       {0x91, 0x91}, {0xA1},
        {0xA2}, {0x82},       {0x80},       {0x91, 0x22}, {0x82}};
    // The list holds one command for each primitive and nothing from the earlier "ds1631 start",
    // so commands() covers only the latest run of the tool.
    EXPECT_EQ(commands(), expected);
}

TEST_F(KaloOnBridge, RawCoversEveryPrimitive) {
    // 0x71 is the PCF8574A at 0x38 with the read bit set. The STOP closes that transfer, which
    // makes the following unchecked send the one the bridge refuses.
    auto r = kalo({"--json", "raw", "start", "send", "0x71", "recv", "master-nack", "stop",
                   "send-nocheck", "0x00", "get-ack", "bus-reset", "wait", "1", "bridge-reset"});
    // The unchecked send with no transfer open is refused by the bridge: the error ends the run.
    auto j = r.json();
    EXPECT_EQ(r.exitCode, 1);
    // Only the five primitives that completed are listed. The refused one appears as the error,
    // and those after it never run.
    EXPECT_EQ(j["steps"].size(), 5u);
    EXPECT_EQ(j["steps"][2]["byte"], "0xFF");  // PCF8574A pins, all high
    EXPECT_EQ(j["error"]["number"], "0x80040206");
    EXPECT_EQ(j["error"]["source"], "Bridge: sendByteNoAckCheck");

    // The primitives that the error above cut off get a run of their own, in which they all
    // succeed without an open transfer.
    auto rest = kalo({"raw", "get-ack", "bus-reset", "wait", "1", "bridge-reset"});
    EXPECT_EQ(rest.exitCode, 0) << rest.err;
    // Four primitives give three commands: the wait happens in the tool and sends nothing to the
    // bridge.
    std::vector<std::vector<std::uint8_t>> expected{{0xB0}, {0xF0}, {0xF1}};
    EXPECT_EQ(commands(), expected);
}

// ---- chips --------------------------------------------------------------------------------

TEST_F(KaloOnBridge, Ds1631ReadsTheTemperatureAndSetsThresholdsAndConfiguration) {
    auto& chip = bridge->chip<sim::Ds1631Model>(0x48);
    chip.setTemperature(-10.25);
    auto r = kalo({"--json", "ds1631", "read"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto j = r.json();
    EXPECT_DOUBLE_EQ(j["temperature"]["celsius"].get<double>(), -10.25);
    // The register is two's complement in 1/256 degree: -10.25 x 256 is -2624, and 65536 - 2624 is
    // 62912, or 0xF5C0.
    EXPECT_EQ(j["temperature"]["register"], "0xF5C0");
    EXPECT_TRUE(j["started_conversions"].get<bool>());  // it had converted nothing

    ASSERT_EQ(kalo({"ds1631", "th", "28.5"}).exitCode, 0);
    // 28 is 0x1C in the high byte, and the half degree is 0x80 in the low byte.
    EXPECT_EQ(chip.thRegister(), 0x1C80);
    // The F suffix marks Fahrenheit: (50 - 32) x 5/9 is 10 degrees Celsius, stored as 0x0A00.
    ASSERT_EQ(kalo({"ds1631", "tl", "50F"}).exitCode, 0);
    EXPECT_EQ(chip.tlRegister(), 0x0A00);
    ASSERT_EQ(kalo({"ds1631", "resolution", "10"}).exitCode, 0);
    // Bits 3 and 2 hold the resolution as the number of bits less nine, so 10 bits is stored as 1.
    EXPECT_EQ((chip.configuration() >> 2) & 3, 1);  // 10 bits
    ASSERT_EQ(kalo({"ds1631", "mode", "one-shot"}).exitCode, 0);
    EXPECT_EQ(chip.configuration() & 0x01, 0x01);
    ASSERT_EQ(kalo({"ds1631", "polarity", "high"}).exitCode, 0);
    EXPECT_EQ(chip.configuration() & 0x02, 0x02);

    // The conversion the read started ends now that the chip is in one-shot mode; a quick
    // start of the tool can ask before it has.
    for (int i = 0; i < 400 && chip.converting(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The wait above is bounded at 400 polls of 5 ms, about two seconds, so a conversion that
    // never ended would show up as a failed "done" check rather than a hang.
    auto status = kalo({"--json", "ds1631", "status"});
    ASSERT_EQ(status.exitCode, 0) << status.err;
    auto s = status.json();
    EXPECT_EQ(s["th"]["register"], "0x1C80");
    EXPECT_EQ(s["tl"]["register"], "0x0A00");
    // The configuration decoded as the chip layer's table names its fields and values.
    EXPECT_EQ(s["configuration"]["resolution"], json({{"value", 1}, {"text", "10 bits"}}));
    EXPECT_EQ(s["configuration"]["one_shot"]["text"], "one-shot");
    EXPECT_EQ(s["configuration"]["polarity"]["text"], "active high");
    EXPECT_EQ(s["configuration"]["done"]["value"], 1);
}

TEST_F(KaloOnBridge, Ds1631AtItsPowerUpValueIsExplained) {
    // The status must be taken before any read, because a read starts conversions and so removes
    // the state being tested. 0xC400 would otherwise pass for a plausible -60 degrees.
    auto status = kalo({"ds1631", "status"});
    ASSERT_EQ(status.exitCode, 0) << status.err;
    EXPECT_NE(status.out.find("register 0xC400)\n            the power-up value: conversions "
                              "never started"),
              std::string::npos)
        << status.out;
    // Asking a second time shows that a status neither starts a conversion nor clears the power-up
    // value.
    EXPECT_TRUE(kalo({"--json", "ds1631", "status"}).json()["power_up_value"].get<bool>());
    auto read = kalo({"ds1631", "read"});
    EXPECT_NE(read.out.find("still held its power-up value, register 0xC400"), std::string::npos)
        << read.out;
    // The read reports the value it found and also starts the conversions. It must have waited for
    // the first result too, since the status right after it no longer sees the power-up value.
    EXPECT_FALSE(kalo({"--json", "ds1631", "status"}).json()["power_up_value"].get<bool>());
}

TEST_F(KaloOnBridge, Ds1631AtAnotherAddress) {
    bridge->addChip(std::make_shared<sim::Ds1631Model>(), 0x4C);
    bridge->chip<sim::Ds1631Model>(0x4C).setTemperature(30.0);
    // The new chip has converted nothing and the test does not sleep, so the 30 degrees can only
    // come from the conversion this command makes and waits for.
    auto r = kalo({"--json", "ds1631", "--address", "0x4C", "read", "--convert"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_DOUBLE_EQ(r.json()["temperature"]["celsius"].get<double>(), 30.0);
    EXPECT_EQ(r.json()["address"], "0x4C");
}

TEST_F(KaloOnBridge, Ds1775ReadsAndSets) {
    auto& chip = bridge->chip<sim::Ds1775Model>(0x49);
    chip.setTemperature(21.5);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a conversion of 9 bits
    auto r = kalo({"--json", "ds1775"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_DOUBLE_EQ(r.json()["temperature"]["celsius"].get<double>(), 21.5);

    ASSERT_EQ(kalo({"ds1775", "tos", "90"}).exitCode, 0);
    // Whole degrees sit in the high byte: 90 is 0x5A here, and 85 is 0x55 in the hysteresis
    // register below.
    EXPECT_EQ(chip.tOsRegister(), 0x5A00);
    ASSERT_EQ(kalo({"ds1775", "thyst", "85"}).exitCode, 0);
    EXPECT_EQ(chip.tHystRegister(), 0x5500);
    ASSERT_EQ(kalo({"ds1775", "resolution", "12"}).exitCode, 0);
    EXPECT_EQ((chip.configuration() >> 5) & 3, 3);  // 12 bits
    ASSERT_EQ(kalo({"ds1775", "faults", "4"}).exitCode, 0);
    // The fault count is stored as a code in bits 4 and 3, with 4 faults as code 2. A count
    // without a code, such as 3, is refused as a usage error.
    EXPECT_EQ((chip.configuration() >> 3) & 3, 2);
    ASSERT_EQ(kalo({"ds1775", "mode", "interrupt"}).exitCode, 0);
    ASSERT_EQ(kalo({"ds1775", "polarity", "high"}).exitCode, 0);
    ASSERT_EQ(kalo({"ds1775", "shutdown", "on"}).exitCode, 0);
    // The resolution gives 0x60, the fault count 0x10, the polarity 0x04, interrupt mode 0x02 and
    // shutdown 0x01, together 0x77. The sum comes out only if each setting keeps the bits that the
    // earlier commands wrote.
    EXPECT_EQ(chip.configuration(), 0x60 | 0x10 | 0x04 | 0x02 | 0x01);
    // Unlike the single settings, "config" replaces the whole byte, so a zero clears all five at
    // once and the chip converts again.
    auto c = kalo({"--json", "ds1775", "config", "0x00"});
    ASSERT_EQ(c.exitCode, 0) << c.err;
    EXPECT_EQ(chip.configuration(), 0x00);
    EXPECT_EQ(c.json()["configuration"]["shutdown"], json({{"value", 0}, {"text", "converting"}}));
}

TEST_F(KaloOnBridge, Ads1100ReadsTheCodeAndTheVoltageAndSetsGainRateAndMode) {
    auto& chip = bridge->chip<sim::Ads1100Model>(0x4A);
    chip.setInputVoltage(1.25);
    // In continuous mode the chip goes on offering its last result, so the test has to give it
    // time to convert the new input before reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    auto r = kalo({"--json", "ads1100", "read", "--vref", "5"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto j = r.json();
    EXPECT_EQ(j["code"], 8192);  // 16 bits at 8 SPS: 1.25 V of 5 V is a quarter of 32768
    // The tolerance is the width of one code, 5 V / 32768, or about 0.15 mV.
    EXPECT_NEAR(j["volts"].get<double>(), 1.25, 5.0 / 32768);

    chip.setInputVoltage(-0.5);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    auto negative = kalo({"--json", "ads1100", "read"});
    // -0.5 V of 5 V is -3276.8 codes, rounded to the nearest, so a conversion that truncated
    // towards zero would give -3276 and fail.
    EXPECT_EQ(negative.json()["code"], -3277);

    ASSERT_EQ(kalo({"ads1100", "gain", "4"}).exitCode, 0);
    // Gain is stored as its power of two in bits 1 and 0: 4 is 2 squared, so the code is 2. A gain
    // of 3 has no code and is refused.
    EXPECT_EQ(chip.configuration() & 0x03, 0x02);
    ASSERT_EQ(kalo({"ads1100", "rate", "128"}).exitCode, 0);
    EXPECT_EQ((chip.configuration() >> 2) & 0x03, 0x00);
    ASSERT_EQ(kalo({"ads1100", "mode", "single"}).exitCode, 0);
    EXPECT_EQ(chip.configuration() & 0x10, 0x10);

    chip.setInputVoltage(0.25);
    // In single mode the chip converts only on request, so --convert takes the place of the sleeps
    // above. Without it the read would return a result from before the input changed.
    auto single = kalo({"--json", "ads1100", "read", "--convert", "--vref", "5"});
    ASSERT_EQ(single.exitCode, 0) << single.err;
    EXPECT_EQ(single.json()["code"], chip.expectedCode());
    // At 128 SPS the result has 12 bits, so half the range is 2048 codes. With a gain of 4, one
    // code is 5 / (2048 x 4), about 0.61 mV at the input, and that is the tolerance.
    EXPECT_NEAR(single.json()["volts"].get<double>(), 0.25, 5.0 / (2048 * 4));
}

TEST_F(KaloOnBridge, Mcp23016GetsAndSetsRegistersAndBits) {
    auto& chip = bridge->chip<sim::Mcp23016Model>(0x20);
    // This makes pins 0 to 3 inputs and 4 to 7 outputs. The later writes go to the output half,
    // and the external levels are set on the input half.
    ASSERT_EQ(kalo({"mcp23016", "set", "iodir0", "0x0F"}).exitCode, 0);
    EXPECT_EQ(chip.reg(0x06), 0x0F);
    ASSERT_EQ(kalo({"mcp23016", "set", "gp0", "0xA0"}).exitCode, 0);
    EXPECT_EQ(chip.reg(0x02), 0xA0);  // GP writes the latch
    ASSERT_EQ(kalo({"mcp23016", "bit", "gp0", "4", "1"}).exitCode, 0);
    // Setting bit 4 turns 0xA0 into 0xB0, and clearing bit 7 through the latch register then gives
    // 0x30. In both cases the other seven bits must survive.
    EXPECT_EQ(chip.reg(0x02), 0xB0);
    ASSERT_EQ(kalo({"mcp23016", "bit", "olat0", "7", "off"}).exitCode, 0);
    EXPECT_EQ(chip.reg(0x02), 0x30);

    chip.setExternalLevels(0, 0x05);
    chip.setExternalLevels(1, 0x3C);
    auto get = kalo({"--json", "mcp23016", "get", "GP0"});
    ASSERT_EQ(get.exitCode, 0) << get.err;
    // Port 0 mixes outputs driven by the latch with inputs driven from outside, so the expected
    // value is taken from the model's pins. The upper-case name in the command also shows that
    // register names ignore case.
    EXPECT_EQ(get.json()["value"], hexText(chip.pinLevels(0)));
    // Without a value the "bit" command reads instead of writing. Bit 2 is an input and is set in
    // the external 0x05.
    auto bit = kalo({"--json", "mcp23016", "bit", "gp0", "2"});
    EXPECT_EQ(bit.json()["bit_value"], 1);
    auto read = kalo({"--json", "mcp23016"});
    // Port 1 was never configured and is still all inputs, as the 0xFF of iodir1 below confirms,
    // so it shows the external levels unchanged.
    EXPECT_EQ(read.json()["gp1"], "0x3C");

    auto dump = kalo({"--json", "mcp23016", "dump"});
    ASSERT_EQ(dump.exitCode, 0);
    EXPECT_EQ(dump.json()["registers"].size(), 12u);
    EXPECT_EQ(dump.json()["registers"]["iodir0"]["value"], "0x0F");
    EXPECT_EQ(dump.json()["registers"]["iodir1"]["value"], "0xFF");

    // A read-only register is refused as a usage error, status 2, not as a failure on the bus,
    // which would be 1.
    auto readOnly = kalo({"mcp23016", "set", "intcap0", "1"});
    EXPECT_EQ(readOnly.exitCode, 2);
}

TEST_F(KaloOnBridge, Pcf8574aReadsPinsAndWritesTheLatch) {
    auto& chip = bridge->chip<sim::Pcf8574aModel>(0x38);
    chip.setExternalLevels(0x7F);
    auto r = kalo({"--json", "pcf8574a", "read"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.json()["port"], "0x7F");
    ASSERT_EQ(kalo({"pcf8574a", "write", "0xF0"}).exitCode, 0);
    EXPECT_EQ(chip.latch(), 0xF0);
    ASSERT_EQ(kalo({"pcf8574a", "bit", "0", "1"}).exitCode, 0);
    // A pin is high only if both the latch and the outside leave it high: 0xF0 & 0x7F reads as
    // 0x70, and setting bit 0 gives 0x71. Bit 7 of the latch is therefore lost by changing another
    // bit.
    EXPECT_EQ(chip.latch(), 0x71);  // written as read: P7 was held low
    auto bit = kalo({"--json", "pcf8574a", "bit", "0"});
    EXPECT_EQ(bit.json()["bit_value"], 1);
}

TEST_F(KaloOnBridge, EepromRoundTripsAFile) {
    auto& chip = bridge->chip<sim::Eeprom24xx00Model>(0x50);
    std::array<std::uint8_t, 16> original{};
    // The values 0x03, 0x13 up to 0xF3 are all different and none is 0xFF, so each differs from an
    // erased byte. The count of written bytes below depends on that.
    for (int i = 0; i < 16; ++i) original[i] = static_cast<std::uint8_t>(0x10 * i + 3);
    chip.setContents(original);

    const std::string file = temporaryFile("eeprom.bin");
    auto saved = kalo({"eeprom", "save", file});
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    std::ifstream in(file, std::ios::binary);
    // The parentheses around the first iterator are needed: without them the line would declare a
    // function named bytes.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 16u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<std::uint8_t>(bytes[i]), original[i]);

    auto verified = kalo({"eeprom", "verify", file});
    EXPECT_EQ(verified.exitCode, 0) << verified.err;

    // A fresh chip, loaded from the file: only differing bytes are written.
    std::array<std::uint8_t, 16> blank;
    blank.fill(0xFF);
    // One byte already matches the file, so a load that skips equal bytes writes 15 of the 16.
    blank[1] = original[1];
    chip.setContents(blank);
    // The model's counter is cumulative, so only the difference across the load is meaningful. It
    // checks the tool's own count of 15 against what the chip really did.
    int cyclesBefore = chip.writeCycles();
    auto loaded = kalo({"--json", "eeprom", "load", file});
    ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
    EXPECT_EQ(chip.contents(), original);
    EXPECT_EQ(loaded.json()["written"], 15);
    EXPECT_EQ(chip.writeCycles() - cyclesBefore, 15);

    chip.setByte(0x0C, 0x00);
    auto differs = kalo({"--json", "eeprom", "verify", file});
    // A mismatch is a result of the comparison, so the status is 1, and 2 stays reserved for bad
    // arguments.
    EXPECT_EQ(differs.exitCode, 1);
    ASSERT_EQ(differs.json()["differences"].size(), 1u);
    EXPECT_EQ(differs.json()["differences"][0]["address"], "0x0C");
    std::remove(file.c_str());
}

TEST_F(KaloOnBridge, EepromReadsWritesAndDumps) {
    auto& chip = bridge->chip<sim::Eeprom24xx00Model>(0x50);
    ASSERT_EQ(kalo({"eeprom", "write", "0x0E", "0xDE", "0xAD"}).exitCode, 0);
    EXPECT_EQ(chip.byteAt(0x0E), 0xDE);
    EXPECT_EQ(chip.byteAt(0x0F), 0xAD);
    // The read starts one byte before the two just written, so its first value, still 0xFF, shows
    // that the write did not touch its neighbour.
    auto read = kalo({"--json", "eeprom", "read", "0x0D", "3"});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.json()["bytes"][0]["value"], "0xFF");
    EXPECT_EQ(read.json()["bytes"][2]["value"], "0xAD");
    auto dump = kalo({"eeprom"});
    EXPECT_NE(dump.out.find("00: ff ff ff ff ff ff ff ff ff ff ff ff ff ff de ad"),
              std::string::npos)
        << dump.out;
    EXPECT_EQ(kalo({"eeprom", "write", "0x0F", "1", "2"}).exitCode, 2);  // past the end
}

// ---- errors -------------------------------------------------------------------------------

TEST_F(KaloOnBridge, AMissingChipGivesTheNackErrorAndExitsNonZero) {
    auto r = kalo({"ds1631", "--address", "0x4F", "read"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("the DS1631 at 0x4F did not acknowledge (error 0x80040401)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("`kalo scan`"), std::string::npos) << r.err;
    // The bus is left with a STOP after the NACK.
    std::vector<std::vector<std::uint8_t>> expected{{0x80}, {0x91, 0x9E}, {0x82}};
    // 0x9E is address 0x4F with the write bit. Nothing follows its NACK except the STOP, so the
    // register number is never sent to a chip that is not there.
    EXPECT_EQ(commands(), expected);

    auto verbose = kalo({"--verbose", "ds1631", "--address", "0x4F", "read"});
    EXPECT_NE(verbose.err.find("error 0x80040401 from Ds1631: "), std::string::npos) << verbose.err;

    auto j = kalo({"--json", "pcf8574a", "-a", "0x3F"});
    EXPECT_EQ(j.exitCode, 1);
    auto e = j.json();
    EXPECT_FALSE(e["ok"].get<bool>());
    EXPECT_EQ(e["error"]["number"], "0x80040401");
    // The same number is also given as a signed 32-bit value, where the top bit makes it negative:
    // 0x80040401 becomes -2147220479.
    EXPECT_EQ(e["error"]["number_value"], static_cast<std::int32_t>(0x80040401u));
    EXPECT_EQ(e["error"]["source"], "Pcf8574a: port");
    EXPECT_NE(e["error"]["description"].get<std::string>().find("0x3F"), std::string::npos);
}

TEST_F(KaloOnBridge, ABridgeThatFailsAStatusIsReportedWithItsNumber) {
    // The next START is answered with status 0x02, which the tool reports as 0x80040200 plus that
    // status. The scan must end there instead of going on to the next address.
    bridge->inject(sim::Fault::failStatus(0x80, 0x02));
    auto r = kalo({"--json", "--trace", "scan"});
    EXPECT_EQ(r.exitCode, 1);
    auto j = r.json();
    EXPECT_EQ(j["error"]["number"], "0x80040202");
    EXPECT_EQ(j["error"]["source"], "Bridge: scan");
    // The Bridge's policy after a failure: a STOP, which leaves the bus idle.
    ASSERT_EQ(j["trace"].size(), 2u) << j["trace"].dump();
    EXPECT_EQ(j["trace"][0]["bus"],
              "S FAILED: status 0x02 (0x80040202 I2C/SMBus START condition failed)");
    EXPECT_EQ(j["trace"][1]["bus"], "P");
}

TEST(KaloUsage, BadArgumentsExitTwoWithAUsageLine) {
    // Each row must fail on its arguments alone: missing words, values just outside a range (a
    // resolution of 13, bit 8, byte 256, EEPROM address 16), values between permitted steps, and
    // conflicting or absent ports. The bare "scan" counts as bad only while KALO_PORT is unset.
    const std::vector<std::vector<std::string>> cases{
        {},
        {"bogus"},
        {"--sim", "raw"},
        {"--sim", "raw", "jump"},
        {"--sim", "raw", "send"},
        {"--sim", "raw", "send", "0x1FF"},
        {"--sim", "raw", "send", "ten"},
        {"--sim", "scan", "--first", "0x03"},
        {"--sim", "scan", "--first", "0x50", "--last", "0x40"},
        {"--sim", "ds1631", "--address", "0x47", "read"},
        {"--sim", "ds1631", "resolution", "13"},
        {"--sim", "ds1631", "mode", "sometimes"},
        {"--sim", "ds1775", "faults", "3"},
        {"--sim", "ads1100", "gain", "3"},
        {"--sim", "ads1100", "rate", "64"},
        {"--sim", "mcp23016", "get", "gp2"},
        {"--sim", "mcp23016", "bit", "gp0", "8"},
        {"--sim", "pcf8574a", "write", "256"},
        {"--sim", "eeprom", "read", "16"},
        {"--sim", "--port", "3", "scan"},
        {"--port", "0", "scan"},
        {"scan"},
        {"--sim", "ds1631", "read", "--watch", "-1"},
        {"--unknown-option", "scan"},
    };
    for (const auto& args : cases) {
        std::string line;
        for (const auto& a : args) line += a + ' ';
        auto r = runKalo(args);
        // EXPECT lets the loop go on after a failure, and the joined arguments in the message tell
        // which row it was.
        EXPECT_EQ(r.exitCode, 2) << line << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find("usage: kalo"), std::string::npos) << line << "\n" << r.err;
    }
}

TEST(KaloUsage, UsageErrorsInJsonModeAreJsonToo) {
    // The command word is wrong only after --json has been seen, so the error has to be delivered
    // in the format already asked for, with "usage" set to tell it from a failure at run time.
    auto r = runKalo({"--json", "--sim", "raw", "jump"});
    EXPECT_EQ(r.exitCode, 2);
    auto j = r.json();
    EXPECT_FALSE(j["ok"].get<bool>());
    EXPECT_TRUE(j["error"]["usage"].get<bool>());
    auto unknown = runKalo({"--json", "bogus"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_TRUE(unknown.json()["error"]["usage"].get<bool>());
}

TEST(KaloUsage, HelpListsTheCommandsInGroupsAndExitsZero) {
    auto help = runKalo({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    // From finding the bus, through the chips, to the bus by hand and the tour.
    std::size_t previous = 0;
    for (const char* command :
         {"Find the bridge and the chips:", "  ports ", "  scan ", "Chips:", "  ds1631 ",
          "  ds1775 ", "  ads1100 ", "  mcp23016 ", "  pcf8574a ", "  eeprom ",
          "The bus by hand:", "  get ", "  set ", "  dump ", "  transfer ", "  raw ",
          "About and tour:", "  demo ", "  info "}) {
        std::size_t at = help.out.find(command);
        // This check must come first: npos is larger than any position, so a missing entry would
        // pass the order check below. The spaces around the names make them match entries of the
        // list rather than words in a sentence.
        ASSERT_NE(at, std::string::npos) << command << '\n' << help.out;
        EXPECT_GT(at, previous) << command << '\n' << help.out;
        previous = at;
    }
    EXPECT_EQ(runKalo({"ds1631", "--help"}).exitCode, 0);
    EXPECT_EQ(runKalo({"--version"}).exitCode, 0);
}

TEST(KaloUsage, HelpAndMistakesSayWhatWasMeant) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> said;  // in standard output, then standard error
    };
    const std::vector<Case> cases {
        // Each command's help ends with the exit statuses, those with a footer of their own too.
        {{"log", "--help"}, 0, {"Ctrl-C ends the log.", "Exit status: 0 success"}},
            {{"plot", "--help"}, 0, {"Exit status: 0 success"}},
#if !defined(_WIN32)
            // Poll rates in seconds, the reference as --vref, as elsewhere; the first spellings
            // work.
            {{"serve", "--help"},
             0,
             {"--vref VOLTS", "--poll-interval SECONDS", "--http-poll-interval SECONDS",
              "Exit status: 0 success"}},
            {{"serve", "--ads1100-supply", "3.3", "--http-poll", "5", "--help"}, 0, {}},
            {{"serve", "--http-poll", "50"}, 2, {"--http-poll: outside 0.02..20 per second"}},
#endif
            {{"ds1631", "--help"}, 0, {"Exit status: 0 success"}},
            // A command's usage line names the commands above it.
            {{"ds1631", "resolution", "--help"}, 0, {"Usage: kalo ds1631 resolution [OPTIONS]"}},
            // An option that needs another says so apart from its text.
            {{"ds1631", "read", "--help"},
             0,
             {"-n,--count N                Stop after N readings (needs --watch)"}},
            // Mistyped commands and options get the likely one.
            {{"ds1361"}, 2, {"unknown command 'ds1361' (did you mean ds1631?"}},
            {{"--prot", "/dev/ttyUSB0", "scan"},
             2,
             {"unknown option '--prot' (did you mean --port?)"}},
            {{"--sim", "ds1631", "read", "--wacth", "1"}, 2, {"(did you mean --watch?)"}},
            {{"fnord"}, 2, {"unknown command 'fnord' (kalo --help lists them)"}},
            // A reserved address: the commands with -a say that it allows them.
            {{"--sim", "get", "-y", "0x03", "0x00"}, 2, {"0x03 is outside 0x08-0x77", "-a allows"}},
            // Singular and plural.
            {{"--sim", "transfer", "w1@0x50"}, 2, {"needs 1 data byte, 0 given"}},
            {{"--sim", "eeprom", "read", "0x0f", "2"}, 2, {"0x0F is the last byte"}},
            {{"--sim", "ds1631", "read", "--watch", "0.01", "--count", "1"}, 0, {"[1 reading,"}},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + ' ';
        auto r = runKalo(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << line << "\n" << r.out << r.err;
        for (const std::string& text : c.said)
            EXPECT_NE((r.out + r.err).find(text), std::string::npos) << line << ": " << text << "\n"
                                                                     << r.out << r.err;
    }
}

TEST(KaloSim, InfoShowsTheIdentityAndThePlatformFieldsWithAll) {
    // Neither --sim nor --port is given, so this command has to work with no bridge at all.
    auto info = runKalo({"info"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("Version                   1.0.0"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("LegalCopyright"), std::string::npos) << info.out;
    EXPECT_EQ(info.out.find("ThreadID"), std::string::npos) << info.out;
    auto all = runKalo({"info", "--all"});
    EXPECT_NE(all.out.find("ThreadID"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("OleServerBusyTimeout"), std::string::npos) << all.out;
    EXPECT_FALSE(runKalo({"--json", "info"}).json()["library"].contains("hInstance"));
    EXPECT_TRUE(runKalo({"--json", "info", "--all"}).json()["library"].contains("hInstance"));
}

TEST(KaloUsage, AMissingPortIsAFailureWithTheSerialError) {
    auto r = runKalo({"--json", "--port", "/dev/kalo-no-such-device", "scan"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.json()["error"]["number"], "0x80040307");
    // Where to look for the bridges there are.
    EXPECT_NE(r.json()["error"]["description"].get<std::string>().find("kalo ports"),
              std::string::npos)
        << r.out;
}

// ---- JSON, trace, watch -------------------------------------------------------------------

TEST(KaloSim, JsonParsesForEveryReadingCommand) {
    const std::vector<std::vector<std::string>> cases{
        {"ports"},
        {"info"},
        {"scan"},
        {"ds1631", "status"},
        {"ds1775", "status"},
        {"ads1100", "config"},
        {"mcp23016", "dump"},
        {"pcf8574a"},
        {"eeprom", "dump"},
        {"raw", "start", "send", "0x70", "stop"},
    };
    for (const auto& args : cases) {
        // The global options have to stand before the command, so they are put in front of each
        // row.
        auto r = runKalo(concat({"--sim", "--json"}, args));
        ASSERT_EQ(r.exitCode, 0) << args[0] << '\n' << r.out << r.err;
        // It is declared outside the assertion because the macro runs its statement in a block of
        // its own, where a variable declared there would end.
        json j;
        ASSERT_NO_THROW(j = r.json()) << r.out;
        EXPECT_TRUE(j["ok"].get<bool>());
        EXPECT_FALSE(j.contains("trace"));
    }
    auto info = runKalo({"--json", "info"}).json();
    EXPECT_EQ(info["library"]["Title"], "KALO");
    EXPECT_EQ(info["library"]["Version"], "1.0.0");
}

TEST_F(KaloOnBridge, TraceShowsTheTransactionOfATemperatureRead) {
    bridge->chip<sim::Ds1631Model>(0x48).setTemperature(23.5);
    ASSERT_EQ(kalo({"ds1631", "start"}).exitCode, 0);
    // The read must find a finished conversion. If it had to start one itself, the trace would
    // hold more than the single transaction expected below.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto r = kalo({"--trace", "ds1631", "read"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("temperature 23.5"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("  S 0x48 W ACK 0xAA ACK Sr 0x48 R ACK 0x17 ACK 0x80 NACK P    ("),
              std::string::npos)
        << r.err;

    auto bytes = kalo({"--trace-bytes", "ds1631", "read"});
    // In a reply the first byte is the status and the second the result: 00 for the ACK of the
    // address here, and 80, the low byte of the temperature, for the receive below.
    EXPECT_NE(bytes.err.find("91 90 -> 00 00"), std::string::npos) << bytes.err;
    EXPECT_NE(bytes.err.find("A2 -> 00 80"), std::string::npos) << bytes.err;

    auto j = kalo({"--json", "--trace", "ds1631", "read"}).json();
    ASSERT_EQ(j["trace"].size(), 1u);
    EXPECT_EQ(j["trace"][0]["bus"], "S 0x48 W ACK 0xAA ACK Sr 0x48 R ACK 0x17 ACK 0x80 NACK P");
    // The eight are START, address, register, repeated START, read address, two receives and STOP,
    // so index 1 is the send of 0x90.
    EXPECT_EQ(j["trace"][0]["exchanges"].size(), 8u);
    EXPECT_EQ(j["trace"][0]["exchanges"][1]["command"], "0x91");
    EXPECT_EQ(j["trace"][0]["exchanges"][1]["data"], "0x90");
    EXPECT_FALSE(j["trace"][0]["failed"].get<bool>());
}

TEST_F(KaloOnBridge, TraceShowsANackAndTheStopThatEndsIt) {
    auto r = kalo({"--trace", "ds1775", "-a", "0x4E", "read"});
    EXPECT_EQ(r.exitCode, 1);
    // A NACK is an ordinary answer from the bus, so the STOP belongs to the same transaction.
    // After a failed exchange, as in the next test, it is traced as a separate one.
    EXPECT_NE(r.err.find("  S 0x4E W NACK P    ("), std::string::npos) << r.err;
}

TEST_F(KaloOnBridge, TraceShowsAReplyThatStopsHalfway) {
    // The bridge sends the status of the receive but not the data byte, so the tool has to give up
    // by timeout instead of taking the 0x00 for the reading.
    bridge->inject(sim::Fault::cutReply(0xA2));
    auto j = kalo({"--json", "--trace", "pcf8574a"}).json();
    EXPECT_EQ(j["error"]["number"], "0x80040201");
    ASSERT_EQ(j["trace"].size(), 2u);
    EXPECT_EQ(j["trace"][0]["bus"],
              "S 0x38 R ACK read FAILED: reply 0x00 then nothing (0x80040201 Serial "
              "communication timeout)");
    EXPECT_TRUE(j["trace"][0]["failed"].get<bool>());
    EXPECT_EQ(j["trace"][1]["bus"], "P");  // the bus is left stopped after the failure
}

TEST_F(KaloOnBridge, WatchRepeatsTheReadingWithItsTrend) {
    auto& chip = bridge->chip<sim::Pcf8574aModel>(0x38);
    chip.setExternalLevels(0x10);
    auto r = kalo({"--json", "pcf8574a", "read", "--watch", "0.01", "--count", "3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // A watch prints one JSON document per reading, so the output is parsed line by line and not
    // as a single document.
    auto lines = r.jsonLines();
    ASSERT_EQ(lines.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i]["reading"], i + 1);
        EXPECT_EQ(lines[i]["port"], "0x10");
    }
    // A trend needs an earlier reading to compare with, so the second one is checked, and the pins
    // have not changed.
    EXPECT_EQ(lines[1]["trend"], "steady");

    auto text = kalo({"ds1775", "read", "--watch", "0.01", "--count", "2"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("[2 readings"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("2 readings, from"), std::string::npos) << text.out;
}

TEST(KaloSim, DemoToursEveryChip) {
    auto r = runKalo({"demo"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const char* step : {"$ kalo scan", "$ kalo ds1631 read", "$ kalo ds1775 status",
                             "$ kalo ads1100 read --vref 5", "$ kalo mcp23016 dump",
                             "$ kalo pcf8574a read", "$ kalo eeprom dump", "$ kalo raw start"})
        EXPECT_NE(r.out.find(step), std::string::npos) << step;
    // The exit status alone might hide a step that went wrong within the tour, so the text is
    // searched for the word as well.
    EXPECT_EQ(r.out.find("failed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("temperature 23.5"), std::string::npos);
    EXPECT_NE(r.out.find("= 1.250000 V"), std::string::npos);
}

}  // namespace
}  // namespace kalo::tool::test
