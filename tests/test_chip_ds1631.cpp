// kalo::chips::Ds1631 on a kalo::Bridge, byte for byte against a scripted bridge.

#include <gtest/gtest.h>

#include <cmath>

#include "kalo/chips/Ds1631.h"
#include "support/ChipCases.h"
#include "support/ThermometerScripts.h"

namespace kalo::test {
namespace {

using chips::Ds1631;

// Drives the DS1631 driver through scripted I2C traffic and compares bytes, results and errors.
// Commands are a single byte after the address, while registers are reached through a command byte
// followed by data or by a repeated START and a read. The longer cases fix an order of steps: a
// configuration write looks at 1SHOT first and may wrap itself in stop and start, and measure may
// start a conversion and poll for DONE. A separate test measures the pause after EEPROM writes,
// since a script fixes only the order of steps.
void commandAt48(ScriptedBridge& w, std::uint8_t command) {
    w.start().send(0x90).send(command).stop();
}

const ChipCase<Ds1631> kCases[] = {
    {"start is the command 0x51", 0x48,
     [](Ds1631& d) {
         d.start();
         return std::string();
     },
     [](ScriptedBridge& w) { commandAt48(w, 0x51); }, ""},
    {"stop is the command 0x22", 0x48,
     [](Ds1631& d) {
         d.stop();
         return std::string();
     },
     [](ScriptedBridge& w) { commandAt48(w, 0x22); }, ""},
    {"a software reset's command byte may go unacknowledged", 0x48,
     [](Ds1631& d) {
         d.softwareReset();
         return std::string();
     },
     [](ScriptedBridge& w) { w.start().send(0x90).sendNack(0x54).stop(); }, ""},
    {"a software reset's address must be acknowledged", 0x48,
     [](Ds1631& d) {
         d.softwareReset();
         return std::string();
     },
     [](ScriptedBridge& w) { w.start().sendNack(0x90).stop(); }, "", TRANSFER_ADDRESS_NACK,
     "Ds1631: softwareReset"},
    {"the configuration at another address", 0x4F,
     [](Ds1631& d) { return hexText(d.configurationByte()); },
     [](ScriptedBridge& w) {
         // 0x4F shifted left by one gives 0x9E for writing the command byte and 0x9F for reading
         // after the repeated START.
         w.start().send(0x9E).send(0xAC).restart().send(0x9F).receiveNack(0x8C).stop();
     },
     "0x8c"},
    {"the temperature register decoded", 0x48,
     [](Ds1631& d) { return numberText(d.temperature()); },
     [](ScriptedBridge& w) { twoByteRead(w, 0xAA, 0x19, 0x10); }, "25.0625"},
    {"a negative temperature rounds down to the sixteenth", 0x48,
     [](Ds1631& d) { return numberText(d.temperature()); },
     [](ScriptedBridge& w) { twoByteRead(w, 0xAA, 0xFF, 0xF8); }, "-0.0625"},
    {"TH = 25.03 degC is 0x1908 (1/256 degC, half to even)", 0x48,
     [](Ds1631& d) {
         // 25.03 * 256 = 6407.68, rounded to 6408 = 0x1908, sent MSB first.
         d.th(25.03);
         return std::string();
     },
     [](ScriptedBridge& w) { twoByteWrite(w, 0xA1, 0x19, 0x08); }, ""},
    {"TL = -10.5 degC", 0x48,
     [](Ds1631& d) {
         // -10.5 * 256 = -2688, which is 0xF580 in two's complement.
         d.tl(-10.5);
         return std::string();
     },
     [](ScriptedBridge& w) { twoByteWrite(w, 0xA2, 0xF5, 0x80); }, ""},
    {"TH read", 0x48, [](Ds1631& d) { return numberText(d.th()); },
     [](ScriptedBridge& w) { twoByteRead(w, 0xA1, 0x1E, 0x00); }, "30"},
    {"a threshold outside -55..125 degC is refused before any traffic", 0x48,
     [](Ds1631& d) {
         // -60 can be read from the temperature register, but as a threshold it lies below the -55
         // limit.
         d.th(-60);
         return std::string();
     },
     [](ScriptedBridge&) {}, "", CHIP_VALUE_OUT_OF_RANGE, "Ds1631: th"},
    {"a threshold that is not a number is refused", 0x48,
     [](Ds1631& d) {
         d.tl(std::nan(""));
         return std::string();
     },
     [](ScriptedBridge&) {}, "", RUNTIME_NOT_A_NUMBER, "Ds1631: tl"},
    {"a NACK of a threshold's LSB ends the write with a STOP", 0x48,
     [](Ds1631& d) {
         // The raw setter takes the register value unconverted, yet reports its errors under the
         // same source name as th.
         d.thRegister(0x1900);
         return std::string();
     },
     [](ScriptedBridge& w) { w.start().send(0x90).send(0xA1).send(0x19).sendNack(0x00).stop(); },
     "", TRANSFER_DATA_NACK, "Ds1631: th"},
    {"a configuration write in continuous mode: read, write, no commands", 0x48,
     [](Ds1631& d) {
         d.configuration(std::uint8_t{0x0C});
         return std::string();
     },
     [](ScriptedBridge& w) {
         // The read is there to learn the present mode: bit 0 (1SHOT) of 0x8C is clear, so the
         // byte can be written without stopping the chip.
         oneByteRead(w, 0xAC, 0x8C);
         oneByteWrite(w, 0xAC, 0x0C);
     },
     ""},
    {"a configuration write with 1SHOT set: stop, write, start", 0x48,
     [](Ds1631& d) {
         d.configuration(chips::Ds1631Configuration{.resolution = chips::Resolution::Bits9});
         return std::string();
     },
     [](ScriptedBridge& w) {
         // Bit 0 of 0x0D is set, so the write is framed by stop and start. The old byte decides
         // this, not the new one: 0x80 has 1SHOT clear and the start command is still sent.
         oneByteRead(w, 0xAC, 0x0D);
         commandAt48(w, 0x22);
         oneByteWrite(w, 0xAC, 0x80);
         commandAt48(w, 0x51);
     },
     ""},
    {"a failed stop command leaves the configuration unwritten", 0x48,
     [](Ds1631& d) {
         d.configuration(std::uint8_t{0x0C});
         return std::string();
     },
     [](ScriptedBridge& w) {
         // With 1SHOT set the stop command must come first. Its failure ends the call, so neither
         // the write nor the start command appears in the script.
         oneByteRead(w, 0xAC, 0x01);
         w.start().sendNack(0x90).stop();
     },
     "", TRANSFER_ADDRESS_NACK, "Ds1631: configuration"},
    {"the resolution is a read-modify-write of R1 R0", 0x48,
     [](Ds1631& d) {
         d.resolution(chips::Resolution::Bits10);
         return std::string();
     },
     [](ScriptedBridge& w) {
         // Two reads are expected: one supplies the byte to modify, the other is the 1SHOT check
         // that a configuration write makes. Bits 3..2 go from 11 to 01, so 0x8C becomes 0x84.
         oneByteRead(w, 0xAC, 0x8C);
         oneByteRead(w, 0xAC, 0x8C);
         oneByteWrite(w, 0xAC, 0x84);
     },
     ""},
    {"an illegal resolution is refused before any traffic", 0x48,
     [](Ds1631& d) {
         // The enumerators carry the number of bits as their value, so the cast yields a
         // resolution just above the largest one.
         d.resolution(static_cast<chips::Resolution>(13));
         return std::string();
     },
     [](ScriptedBridge&) {}, "", ILLEGAL_CONVERSION_RESOLUTION, "Ds1631: resolution"},
    {"measure reads a converted temperature at once", 0x48,
     [](Ds1631& d) { return numberText(d.measure()); },
     [](ScriptedBridge& w) { twoByteRead(w, 0xAA, 0x16, 0x80); }, "22.5"},
    {"measure starts a chip that has converted nothing and waits for DONE", 0x48,
     [](Ds1631& d) { return numberText(d.measure()); },
     [](ScriptedBridge& w) {
         // 0xC400 is -60 degC, the power-up value, taken as a sign that nothing has been converted
         // yet. The driver then sends start, polls until bit 7 (DONE) is set, as in 0x8C, and
         // reads the temperature again.
         twoByteRead(w, 0xAA, 0xC4, 0x00);
         oneByteRead(w, 0xAC, 0x0C);
         commandAt48(w, 0x51);
         oneByteRead(w, 0xAC, 0x8C);
         twoByteRead(w, 0xAA, 0x19, 0x00);
     },
     "25"},
    {"measure(true) converts first, whatever the register holds", 0x48,
     [](Ds1631& d) { return numberText(d.measure(true)); },
     [](ScriptedBridge& w) {
         // DONE is already set in this first 0x8D, but it belongs to an earlier conversion, so the
         // start command is sent all the same and DONE is read anew.
         oneByteRead(w, 0xAC, 0x8D);
         commandAt48(w, 0x51);
         oneByteRead(w, 0xAC, 0x8D);
         twoByteRead(w, 0xAA, 0x17, 0x00);
     },
     "23"},
    {"a chip still at its power-up value after converting is an error, not -60 degC", 0x48,
     [](Ds1631& d) { return numberText(d.measure()); },
     [](ScriptedBridge& w) {
         // The same sequence as the successful case up to the last read. A second 0xC400 raises
         // CHIP_NO_RESULT, so callers never get -60 from measure here.
         twoByteRead(w, 0xAA, 0xC4, 0x00);
         oneByteRead(w, 0xAC, 0x0C);
         commandAt48(w, 0x51);
         oneByteRead(w, 0xAC, 0x8C);
         twoByteRead(w, 0xAA, 0xC4, 0x00);
     },
     "", CHIP_NO_RESULT, "Ds1631: measure"},
    {"a START the bridge fails is reported as it is, and a STOP follows", 0x48,
     [](Ds1631& d) { return numberText(d.temperature()); },
     [](ScriptedBridge& w) { w.start(0x01).stop(); }, "", START_CONDITION_FAILED,
     "Ds1631: temperature"},
    {"an address outside 0x48..0x4F is refused", 0x50,
     [](Ds1631& d) {
         // The source is the bare class name, without an operation, unlike the errors of the other
         // cases.
         d.start();
         return std::string();
     },
     [](ScriptedBridge&) {}, "", ILLEGAL_DEVICE_ADDRESS, "Ds1631"},
};

TEST(ChipDs1631, OperationsOnTheWire) {
    runChipCases<Ds1631>(kCases);
}

TEST(ChipDs1631, EepromWritesAreGivenTheirPause) {
    ScriptedBridge wire;
    Bridge bridge(wire.path());
    Ds1631 chip(bridge, 0x48);
    oneByteRead(wire, 0xAC, 0x01);
    commandAt48(wire, 0x22);
    oneByteWrite(wire, 0xAC, 0x01);
    commandAt48(wire, 0x51);
    chip.configuration(std::uint8_t{0x01});
    // The step numbers below mean something only if the whole script was played, so a failure ends
    // the test here.
    ASSERT_TRUE(wire.finish());
    // The pause lies between the write's STOP (steps: a read of 7, a stop command of 4, the
    // write of 5) and the start command.
    EXPECT_GE(wire.requestArrivedAt(16) - wire.replySentAt(15), std::chrono::milliseconds(100));

    twoByteWrite(wire, 0xA2, 0x0A, 0x00);
    // No traffic follows a threshold write, so the pause can only be seen as time spent inside the
    // call.
    const auto began = Clock::now();
    chip.tl(10.0);
    EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(100));
    EXPECT_TRUE(wire.finish());
}

TEST(ChipDs1631, ConfigurationValuesRoundTrip) {
    // Every one of the 256 byte values must survive, status bits included, because
    // read-modify-write passes through this conversion.
    for (unsigned b = 0; b < 256; ++b)
        EXPECT_EQ(chips::Ds1631Configuration::fromByte(static_cast<std::uint8_t>(b)).toByte(), b);
    // Each added bit doubles the time: 93.75 ms at 9 bits, times 8, is 750 ms at 12 bits.
    EXPECT_EQ(Ds1631::conversionTime(chips::Resolution::Bits9), std::chrono::microseconds(93750));
    EXPECT_EQ(Ds1631::conversionTime(chips::Resolution::Bits12), std::chrono::milliseconds(750));
}

}  // namespace
}  // namespace kalo::test
