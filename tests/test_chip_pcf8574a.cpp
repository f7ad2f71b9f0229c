// kalo::chips::Pcf8574a on a kalo::Bridge, byte for byte against a scripted bridge.

#include <gtest/gtest.h>

#include "kalo/chips/Pcf8574a.h"
#include "support/ChipCases.h"

namespace kalo::test {
namespace {

using chips::Pcf8574a;

// Checks that the PCF8574A driver reads and writes its port as one bare byte after the address,
// with no register number, and that a missing chip or an address outside the range raises the
// right error.
const ChipCase<Pcf8574a> kCases[] = {
    {"the pins: read address, one byte", 0x38, [](Pcf8574a& p) { return hexText(p.port()); },
     [](ScriptedBridge& w) { w.start().send(0x71).receiveNack(0xA5).stop(); }, "0xa5"},
    {"the latch, unmasked", 0x3F,
     [](Pcf8574a& p) {
         // All eight ones must reach the wire unchanged. Address 0x3F gives the write byte 0x7E,
         // while reads at 0x38 use 0x71.
         p.port(0xFF);
         return std::string();
     },
     [](ScriptedBridge& w) { w.start().send(0x7E).send(0xFF).stop(); }, ""},
    {"no chip", 0x38, [](Pcf8574a& p) { return hexText(p.port()); },
     [](ScriptedBridge& w) { w.start().sendNack(0x71).stop(); }, "", TRANSFER_ADDRESS_NACK,
     "Pcf8574a: port"},
    {"an address outside 0x38..0x3F", 0x40, [](Pcf8574a& p) { return hexText(p.port()); },
     [](ScriptedBridge&) {}, "", ILLEGAL_DEVICE_ADDRESS, "Pcf8574a"},
};

TEST(ChipPcf8574a, OperationsOnTheWire) {
    runChipCases<Pcf8574a>(kCases);
}

}  // namespace
}  // namespace kalo::test
