// kalo::chips::Ds1775 on a kalo::Bridge, byte for byte against a scripted bridge.

#include <gtest/gtest.h>

#include "kalo/chips/Ds1775.h"
#include "support/ChipCases.h"
#include "support/ThermometerScripts.h"

namespace kalo::test {
namespace {

using chips::Ds1775;
using chips::Resolution;

// Exercises the DS1775 driver against scripted I2C traffic: temperature, two thresholds and the
// configuration byte, each selected by a pointer byte. Setters for a single configuration field
// read the byte, change their own bits and write it back, whereas a whole configuration value is
// written without a read. Arguments the chip cannot represent are refused before that first read,
// which the empty scripts demand. The bit arithmetic is checked again without a bridge in the last
// test.
std::string none() {
    return {};
}

const ChipCase<Ds1775> kCases[] = {
    {"the temperature through pointer 0x00", 0x48,
     [](Ds1775& d) { return numberText(d.temperature()); },
     [](ScriptedBridge& w) { twoByteRead(w, 0x00, 0xE6, 0x90); }, "-25.4375"},
    {"T_OS = 80 degC through pointer 0x03, no pause", 0x48,
     [](Ds1775& d) {
         // 80 * 256 = 20480 = 0x5000, so the whole degrees are the MSB and the fraction is the
         // LSB.
         d.tOs(80);
         return none();
     },
     [](ScriptedBridge& w) { twoByteWrite(w, 0x03, 0x50, 0x00); }, ""},
    {"T_HYST = 75 degC through pointer 0x02", 0x48,
     [](Ds1775& d) {
         d.tHyst(75);
         return none();
     },
     [](ScriptedBridge& w) { twoByteWrite(w, 0x02, 0x4B, 0x00); }, ""},
    {"T_OS read", 0x48, [](Ds1775& d) { return numberText(d.tOs()); },
     [](ScriptedBridge& w) { twoByteRead(w, 0x03, 0x50, 0x00); }, "80"},
    {"a threshold above 125 degC is refused before any traffic", 0x48,
     [](Ds1775& d) {
         d.tOs(130);
         return none();
     },
     [](ScriptedBridge&) {}, "", CHIP_VALUE_OUT_OF_RANGE, "Ds1775: tOs"},
    {"the configuration through pointer 0x01", 0x4F,
     [](Ds1775& d) { return hexText(d.configurationByte()); },
     [](ScriptedBridge& w) {
         // 0x4F gives 0x9E to write the pointer and 0x9F to read. One byte is read, so that byte
         // is already the last and gets the NACK.
         w.start().send(0x9E).send(0x01).restart().send(0x9F).receiveNack(0x78).stop();
     },
     "0x78"},
    {"the configuration decoded", 0x48,
     [](Ds1775& d) {
         auto c = d.configuration();
         // 0x78 is 0111 1000: code 3 in bits 6..5 means 12 bits, and code 3 in bits 4..3 means 6
         // faults. The cast prints the enumerator's value, which is the bit count itself.
         return std::to_string(static_cast<int>(c.resolution)) + " bits, " +
                std::to_string(c.faultTolerance) + " faults";
     },
     [](ScriptedBridge& w) { oneByteRead(w, 0x01, 0x78); }, "12 bits, 6 faults"},
    {"12-bit resolution: a read-modify-write of bits 6..5", 0x48,
     [](Ds1775& d) {
         d.resolution(Resolution::Bits12);
         return none();
     },
     [](ScriptedBridge& w) {
         oneByteRead(w, 0x01, 0x00);
         oneByteWrite(w, 0x01, 0x60);
     },
     ""},
    {"9-bit resolution keeps every other bit", 0x48,
     [](Ds1775& d) {
         d.resolution(Resolution::Bits9);
         return none();
     },
     [](ScriptedBridge& w) {
         // Starting with all seven lower bits set shows any bit cleared by mistake: 0x7F without
         // bits 6..5 is 0x1F.
         oneByteRead(w, 0x01, 0x7F);
         oneByteWrite(w, 0x01, 0x1F);
     },
     ""},
    {"an illegal resolution is refused before any traffic", 0x48,
     [](Ds1775& d) {
         // Only the cast can produce this value; 8 is one below the smallest resolution.
         d.resolution(static_cast<Resolution>(8));
         return none();
     },
     [](ScriptedBridge&) {}, "", ILLEGAL_CONVERSION_RESOLUTION, "Ds1775: resolution"},
    {"six faults", 0x48,
     [](Ds1775& d) {
         d.faultTolerance(6);
         return none();
     },
     [](ScriptedBridge& w) {
         oneByteRead(w, 0x01, 0x00);
         // Six faults is code 3 in bits 4..3, that is 3 << 3 = 0x18.
         oneByteWrite(w, 0x01, 0x18);
     },
     ""},
    {"a fault count the chip lacks is refused before any traffic", 0x48,
     [](Ds1775& d) {
         // The count is an actual number of faults, and only 1, 2, 4 and 6 have a code; 3 is not
         // rounded to a neighbour.
         d.faultTolerance(3);
         return none();
     },
     [](ScriptedBridge&) {}, "", ILLEGAL_FAULT_TOLERANCE_COUNT, "Ds1775: faultTolerance"},
    {"shutdown sets SD", 0x48,
     [](Ds1775& d) {
         d.shutdown(true);
         return none();
     },
     [](ScriptedBridge& w) {
         oneByteRead(w, 0x01, 0x60);
         // SD is bit 0, so 0x60 becomes 0x61 and the 12-bit resolution stays.
         oneByteWrite(w, 0x01, 0x61);
     },
     ""},
    {"a configuration value is written whole", 0x48,
     [](Ds1775& d) {
         // 0x56 is 0101 0110: resolution code 2, fault code 2, polarity in bit 2, interrupt mode
         // in bit 1 and shutdown clear in bit 0.
         d.configuration(chips::Ds1775Configuration{.resolution = Resolution::Bits11,
                                                    .faultTolerance = 4,
                                                    .polarityHigh = true,
                                                    .interruptMode = true,
                                                    .shutdown = false});
         return none();
     },
     [](ScriptedBridge& w) { oneByteWrite(w, 0x01, 0x56); }, ""},
    {"a NACK of the pointer stops the read", 0x48,
     [](Ds1775& d) { return numberText(d.temperature()); },
     [](ScriptedBridge& w) { w.start().send(0x90).sendNack(0x00).stop(); }, "", TRANSFER_DATA_NACK,
     "Ds1775: temperature"},
};

TEST(ChipDs1775, OperationsOnTheWire) {
    runChipCases<Ds1775>(kCases);
}

TEST(ChipDs1775, FieldHelpers) {
    // Code 0 stands for one fault: 0x7F with bits 4..3 cleared is 0x67. Two faults is code 1,
    // which turns 0x18 into 0x08.
    EXPECT_EQ(Ds1775::withFaultTolerance(0x7F, 1), 0x67);
    EXPECT_EQ(Ds1775::withFaultTolerance(0x18, 2), 0x08);
    EXPECT_TRUE(raises([] { Ds1775::withFaultTolerance(0, 5); }, ILLEGAL_FAULT_TOLERANCE_COUNT,
                       "Ds1775: withFaultTolerance"));
    // Only values with bit 7 clear are required to round-trip.
    for (unsigned b = 0; b < 128; ++b)
        EXPECT_EQ(chips::Ds1775Configuration::fromByte(static_cast<std::uint8_t>(b)).toByte(), b);
    // Twice the 750 ms that the DS1631 is given for the same 12 bits.
    EXPECT_EQ(Ds1775::conversionTime(Resolution::Bits12), std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace kalo::test
