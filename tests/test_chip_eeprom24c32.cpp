// kalo::chips::Eeprom24c32 on a kalo::Bridge, byte for byte against a scripted bridge: the
// two-byte word address, writes split at page ends, each page's write cycle polled.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "kalo/chips/Eeprom24c32.h"
#include "support/ChipCases.h"

namespace kalo::test {
namespace {

using chips::Eeprom24c32;

void quickWrite(ScriptedBridge& w, std::uint8_t address, std::uint8_t ack) {
    w.start().send(address, ack).stop();
}

std::string bytesText(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (auto b : bytes) text += hexText(b);
    return text;
}

const ChipCase<Eeprom24c32> kCases[] = {
    {"a random read behind a two-byte word address, high byte first", 0x50,
     [](Eeprom24c32& e) {
         std::array<std::uint8_t, 2> b{};
         e.read(0x0123, b);
         return bytesText(b);
     },
     [](ScriptedBridge& w) {
         w.start()
             .send(0xA0)
             .send(0x01)
             .send(0x23)
             .restart()
             .send(0xA1)
             .receiveAck(0x11)
             .receiveNack(0x22)
             .stop();
     },
     "0x110x22"},
    {"a read past the last byte is one read: the chip's counter rolls over", 0x50,
     [](Eeprom24c32& e) {
         std::array<std::uint8_t, 3> b{};
         e.read(0x0FFF, b);
         return bytesText(b);
     },
     [](ScriptedBridge& w) {
         w.start()
             .send(0xA0)
             .send(0x0F)
             .send(0xFF)
             .restart()
             .send(0xA1)
             .receiveAck(1)
             .receiveAck(2)
             .receiveNack(3)
             .stop();
     },
     "0x010x020x03"},
    {"four bytes across a page end: two page writes, each polled", 0x57,
     [](Eeprom24c32& e) {
         const std::uint8_t bytes[] = {0xA1, 0xA2, 0xA3, 0xA4};
         e.write(0x001E, bytes);
         return std::string();
     },
     [](ScriptedBridge& w) {
         w.start().send(0xAE).send(0x00).send(0x1E).send(0xA1).send(0xA2).stop();
         quickWrite(w, 0xAE, NACK);
         quickWrite(w, 0xAE, ACK);
         w.start().send(0xAE).send(0x00).send(0x20).send(0xA3).send(0xA4).stop();
         quickWrite(w, 0xAE, ACK);
     },
     ""},
    {"the last byte", 0x50,
     [](Eeprom24c32& e) {
         e.write(0x0FFF, 0x5A);
         return std::string();
     },
     [](ScriptedBridge& w) {
         w.start().send(0xA0).send(0x0F).send(0xFF).send(0x5A).stop();
         quickWrite(w, 0xA0, ACK);
     },
     ""},
    {"no byte beyond 0xFFF", 0x50, [](Eeprom24c32& e) { return hexText(e.read(0x1000)); },
     [](ScriptedBridge&) {}, "", CHIP_VALUE_OUT_OF_RANGE, "Eeprom24c32: read"},
    {"a write running past 0xFFF is refused before the bus", 0x50,
     [](Eeprom24c32& e) {
         const std::uint8_t bytes[] = {1, 2};
         e.write(0x0FFF, bytes);
         return std::string();
     },
     [](ScriptedBridge&) {}, "", CHIP_VALUE_OUT_OF_RANGE, "Eeprom24c32: write"},
    {"a NACK of a data byte stops the write, unpolled", 0x50,
     [](Eeprom24c32& e) {
         const std::uint8_t bytes[] = {1, 2};
         e.write(0x0010, bytes);
         return std::string();
     },
     [](ScriptedBridge& w) { w.start().send(0xA0).send(0x00).send(0x10).sendNack(1).stop(); }, "",
     TRANSFER_DATA_NACK, "Eeprom24c32: write"},
};

TEST(ChipEeprom24c32, OperationsOnTheWire) {
    runChipCases<Eeprom24c32>(kCases);
}

TEST(ChipEeprom24c32, WritesAreSplitAtEveryPageEnd) {
    using Piece = Eeprom24c32::Piece;
    struct Case {
        std::uint16_t first;
        std::size_t count;
        std::vector<std::pair<int, int>> pieces;
    };
    const Case cases[] = {
        {0x0000, 0, {}},
        {0x0005, 1, {{0x05, 1}}},
        {0x0000, 32, {{0x00, 32}}},
        {0x001E, 4, {{0x1E, 2}, {0x20, 2}}},
        {0x0010, 70, {{0x10, 16}, {0x20, 32}, {0x40, 22}}},
        {0x0FE0, 32, {{0xFE0, 32}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        std::vector<std::pair<int, int>> got;
        for (const Piece& p : Eeprom24c32::pagePieces(c.first, c.count))
            got.emplace_back(p.first, p.length);
        EXPECT_EQ(got, c.pieces);
    }
}

}  // namespace
}  // namespace kalo::test
