// kalo::chips::Ads1100 on a kalo::Bridge, byte for byte against a scripted bridge.

#include <gtest/gtest.h>

#include "kalo/chips/Ads1100.h"
#include "support/ChipCases.h"

namespace kalo::test {
namespace {

using chips::Ads1100;

// Checks which bytes the ADS1100 driver puts on the I2C wire and what it makes of the replies.
// Each table entry pairs one call on the chip with the bridge steps it must cause and with the
// expected text, or with an error number and its source. The table is run through runChipCases,
// and an entry with an empty script expects the call to be refused before the bridge sees
// anything. Voltage scaling and the configuration's byte conversion need no bridge and are tested
// on their own.
std::string none() {
    return {};
}

// One read of all three bytes at 0x48: the output's MSB and LSB, then the configuration.
void readAll(ScriptedBridge& w, std::uint8_t msb, std::uint8_t lsb, std::uint8_t configuration) {
    // The address byte is 0x48 shifted left by one with the read bit set, 0x91. The NACK after the
    // third byte tells the chip that the read is over.
    w.start().send(0x91).receiveAck(msb).receiveAck(lsb).receiveNack(configuration).stop();
}

// The value follows the address byte directly, with no register number between them.
void writeConfiguration(ScriptedBridge& w, std::uint8_t value) {
    w.start().send(0x90).send(value).stop();
}

const ChipCase<Ads1100> kCases[] = {
    {"the code is two's complement", 0x48, [](Ads1100& a) { return std::to_string(a.code()); },
     [](ScriptedBridge& w) { readAll(w, 0xFF, 0xFF, 0x8C); }, "-1"},
    {"the most negative code", 0x48, [](Ads1100& a) { return std::to_string(a.code()); },
     [](ScriptedBridge& w) { readAll(w, 0x80, 0x00, 0x8C); }, "-32768"},
    {"one read gives the code and the configuration", 0x4F,
     [](Ads1100& a) {
         auto r = a.read();
         return std::to_string(r.code) + " " + hexText(r.configuration);
     },
     [](ScriptedBridge& w) {
         // Spelled out because readAll is fixed to address 0x48; 0x4F gives the read address 0x9F.
         // The MSB comes first, so 0x01, 0x00 is 256.
         w.start().send(0x9F).receiveAck(0x01).receiveAck(0x00).receiveNack(0x0C).stop();
     },
     "256 0x0c"},
    {"a configuration byte loses bits 6 and 5", 0x48,
     [](Ads1100& a) {
         a.configuration(std::uint8_t{0xFF});
         return none();
     },
     [](ScriptedBridge& w) { writeConfiguration(w, 0x9F); }, ""},
    {"128 SPS clears the rate field", 0x48,
     [](Ads1100& a) {
         a.samplesPerSecond(128);
         return none();
     },
     [](ScriptedBridge& w) {
         // The rate sits in bits 3..2, so the driver reads first to keep the rest: 0x8C with those
         // bits cleared is 0x80.
         readAll(w, 0, 0, 0x8C);
         writeConfiguration(w, 0x80);
     },
     ""},
    {"gain 8", 0x48,
     [](Ads1100& a) {
         a.gain(8);
         return none();
     },
     [](ScriptedBridge& w) {
         readAll(w, 0, 0, 0x0C);
         // Gain 8 is code 3 in bits 1..0: 0x0C | 0x03 = 0x0F.
         writeConfiguration(w, 0x0F);
     },
     ""},
    {"an illegal gain is refused before any traffic", 0x48,
     [](Ads1100& a) {
         a.gain(3);
         return none();
     },
     [](ScriptedBridge&) {}, "", ILLEGAL_GAIN, "Ads1100: gain"},
    {"an illegal rate is refused before any traffic", 0x48,
     [](Ads1100& a) {
         a.samplesPerSecond(64);
         return none();
     },
     [](ScriptedBridge&) {}, "", ILLEGAL_SAMPLE_RATE, "Ads1100: samplesPerSecond"},
    {"a conversion starts by ST/BSY, every other bit as read", 0x48,
     [](Ads1100& a) {
         a.startConversion();
         return none();
     },
     [](ScriptedBridge& w) {
         readAll(w, 0, 0, 0x1C);
         writeConfiguration(w, 0x9C);
     },
     ""},
    {"converting reads ST/BSY", 0x48, [](Ads1100& a) { return std::to_string(a.converting()); },
     [](ScriptedBridge& w) { readAll(w, 0, 0, 0x9C); }, "1"},
    {"a whole configuration value", 0x48,
     [](Ads1100& a) {
         // 0x99 is 1001 1001: busy in bit 7, single conversion in bit 4, rate code 2 in bits 3..2
         // and gain code 1 in bits 1..0. A whole value needs no read first.
         a.configuration(chips::Ads1100Configuration{
             .busy = true, .singleConversion = true, .samplesPerSecond = 16, .gain = 2});
         return none();
     },
     [](ScriptedBridge& w) { writeConfiguration(w, 0x99); }, ""},
    {"no chip at the address", 0x48, [](Ads1100& a) { return std::to_string(a.code()); },
     [](ScriptedBridge& w) { w.start().sendNack(0x91).stop(); }, "", TRANSFER_ADDRESS_NACK,
     "Ads1100: read"},
};

TEST(ChipAds1100, OperationsOnTheWire) {
    runChipCases<Ads1100>(kCases);
}

TEST(ChipAds1100, VoltsFromCodes) {
    chips::Ads1100Configuration c;  // 8 SPS: 16 bits; gain 1
    // At 16 bits full scale is 32768 codes: 16384 / 32768 * 5.0 = 2.5.
    EXPECT_DOUBLE_EQ(chips::ads1100Volts(16384, c, 5.0), 2.5);
    c.samplesPerSecond = 128;  // 12 bits
    c.gain = 2;
    // At 12 bits full scale is 2048 codes, and the gain divides the result: -2048 / 2048 * 5.0 / 2
    // = -2.5.
    EXPECT_DOUBLE_EQ(chips::ads1100Volts(-2048, c, 5.0), -2.5);
    for (unsigned b = 0; b < 256; ++b) {
        if (b & 0x60) continue;  // reserved bits are never kept
        EXPECT_EQ(chips::Ads1100Configuration::fromByte(static_cast<std::uint8_t>(b)).toByte(), b);
    }
}

}  // namespace
}  // namespace kalo::test
