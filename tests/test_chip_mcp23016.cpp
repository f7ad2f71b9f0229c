// kalo::chips::Mcp23016 on a kalo::Bridge, byte for byte against a scripted bridge.

#include <gtest/gtest.h>

#include "kalo/chips/Mcp23016.h"
#include "support/ChipCases.h"

namespace kalo::test {
namespace {

using chips::Mcp23016;

// Tests the MCP23016 driver's register access on a scripted bridge. A register number follows the
// write address, and reads turn the bus round with a repeated START. The calls that handle 16 bits
// move both ports in one transaction, with port 0 in the low byte and first on the wire. Register
// numbers and addresses that are not allowed must fail with no traffic.
std::string none() {
    return {};
}

const ChipCase<Mcp23016> kCases[] = {
    {"one register: write address, register, REPEATED START, one byte", 0x20,
     [](Mcp23016& m) { return hexText(m.readRegister(Mcp23016::GP1)); },
     [](ScriptedBridge& w) {
         w.start().send(0x40).send(0x01).restart().send(0x41).receiveNack(0x5A).stop();
     },
     "0x5a"},
    {"a register write", 0x27,
     [](Mcp23016& m) {
         m.writeRegister(Mcp23016::IODIR0, 0xF0);
         return none();
     },
     [](ScriptedBridge& w) { w.start().send(0x4E).send(0x06).send(0xF0).stop(); }, ""},
    {"both ports' pins in one transaction, port 1 high", 0x20,
     [](Mcp23016& m) { return hexText(m.pins()); },
     [](ScriptedBridge& w) {
         // One register number, 0x00, serves both bytes. Port 0 arrives first: 0x34 is the low
         // byte and 0x12 the high byte of 0x1234.
         w.start()
             .send(0x40)
             .send(0x00)
             .restart()
             .send(0x41)
             .receiveAck(0x34)
             .receiveNack(0x12)
             .stop();
     },
     "0x1234"},
    {"both latches through GP in one transaction", 0x20,
     [](Mcp23016& m) {
         // 0xABCD is split with the low byte first, so port 0 gets 0xCD and port 1 gets 0xAB.
         m.outputs(0xABCD);
         return none();
     },
     [](ScriptedBridge& w) { w.start().send(0x40).send(0x00).send(0xCD).send(0xAB).stop(); }, ""},
    {"both directions", 0x20,
     [](Mcp23016& m) {
         // The pair starts at register 0x06, IODIR0, and the low byte 0xFF goes to port 0.
         m.directions(0x00FF);
         return none();
     },
     [](ScriptedBridge& w) { w.start().send(0x40).send(0x06).send(0xFF).send(0x00).stop(); }, ""},
    {"INTCAP is read-only", 0x20,
     [](Mcp23016& m) {
         // The register exists, so this is refused for being read-only and not for its number.
         m.writeRegister(Mcp23016::INTCAP0, 1);
         return none();
     },
     [](ScriptedBridge&) {}, "", CHIP_VALUE_OUT_OF_RANGE, "Mcp23016: writeRegister"},
    {"no register beyond IOCON1", 0x20, [](Mcp23016& m) { return hexText(m.readRegister(12)); },
     [](ScriptedBridge&) {}, "", CHIP_VALUE_OUT_OF_RANGE, "Mcp23016: readRegister"},
    {"a NACK of the data byte", 0x20,
     [](Mcp23016& m) {
         // The address and register number were acknowledged; the error is a data NACK and STOP
         // still ends the transaction.
         m.writeRegister(Mcp23016::OLAT0, 0x55);
         return none();
     },
     [](ScriptedBridge& w) { w.start().send(0x40).send(0x02).sendNack(0x55).stop(); }, "",
     TRANSFER_DATA_NACK, "Mcp23016: writeRegister"},
    {"an address outside 0x20..0x27", 0x28, [](Mcp23016& m) { return hexText(m.pins()); },
     [](ScriptedBridge&) {}, "", ILLEGAL_DEVICE_ADDRESS, "Mcp23016"},
};

TEST(ChipMcp23016, OperationsOnTheWire) {
    runChipCases<Mcp23016>(kCases);
}

}  // namespace
}  // namespace kalo::test
