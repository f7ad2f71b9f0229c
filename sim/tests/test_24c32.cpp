// 24C32 model: the two-byte word address, page writes that wrap within their page, sequential
// reads across the whole array, the write cycle's NACKs and the WP pin.

#include <gtest/gtest.h>

#include "RawClient.h"

namespace kalo::sim::testing {
namespace {

constexpr std::uint8_t kEeprom = 0x50;

struct Eeprom {
    explicit Eeprom(double timeScale = 1.0)
        : bridge(SimulatedBridge::Builder()
                     .withChip<Eeprom24c32Model>(kEeprom)
                     .timeScale(timeScale)
                     .build()),
          client(bridge->devicePath()) {}
    Eeprom24c32Model& chip() { return bridge->chip<Eeprom24c32Model>(kEeprom); }
    // A write, then the write cycle let run out in held chip time.
    bool writeAndWait(const Bytes& bytes) {
        const bool acknowledged = client.writeTo(kEeprom, bytes);
        bridge->advanceTime(5ms);
        return acknowledged;
    }

    std::unique_ptr<SimulatedBridge> bridge;
    RawClient client;
};

TEST(Eeprom24c32, PageWritesWrapWithinTheirPage) {
    struct Case {
        const char* name;
        Bytes write;  // word address high, low, data...
        std::uint16_t first;
        Bytes expected;  // from `first` afterwards
    };
    const Case cases[] = {
        {"a byte", {0x01, 0x23, 0x5A}, 0x0122, {0xFF, 0x5A, 0xFF}},
        {"a page from its start", {0x00, 0x40, 1, 2, 3}, 0x0040, {1, 2, 3, 0xFF}},
        // Four bytes from 0x01E: two fit the page, two wrap to its start; 0x020 is untouched.
        {"past the page's end", {0x00, 0x1E, 0xA1, 0xA2, 0xA3, 0xA4}, 0x0000, {0xA3, 0xA4, 0xFF}},
        {"the page's end itself", {0x00, 0x1E, 0xA1, 0xA2, 0xA3, 0xA4}, 0x001E, {0xA1, 0xA2, 0xFF}},
        // 33 bytes into one page: the 33rd overwrites the first.
        {"more than a page",
         [] {
             Bytes b{0x0F, 0xE0};
             for (int i = 0; i < 33; ++i) b.push_back(static_cast<std::uint8_t>(i));
             return b;
         }(),
         0x0FE0,
         {32, 1, 2}},
        {"the top four address bits are ignored", {0xF1, 0x23, 0x77}, 0x0123, {0x77}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Eeprom e;
        e.bridge->holdTime();
        ASSERT_TRUE(e.writeAndWait(c.write));
        EXPECT_EQ(e.chip().writeCycles(), 1);
        EXPECT_EQ(e.client.readFrom(
                      kEeprom,
                      {static_cast<std::uint8_t>(c.first >> 8), static_cast<std::uint8_t>(c.first)},
                      c.expected.size()),
                  c.expected);
    }
}

TEST(Eeprom24c32, ReadsRunAcrossPagesAndRollOverAtTheEnd) {
    Eeprom e;
    std::vector<std::uint8_t> bytes(Eeprom24c32Model::kSize);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    e.chip().setContents(bytes);
    EXPECT_EQ(e.client.readFrom(kEeprom, {0x01, 0x1F}, 3),
              (Bytes{bytes[0x11F], bytes[0x120], bytes[0x121]}));
    EXPECT_EQ(e.client.readFrom(kEeprom, {0x0F, 0xFE}, 4),
              (Bytes{bytes[0xFFE], bytes[0xFFF], bytes[0x000], bytes[0x001]}));
    EXPECT_EQ(e.client.readFrom(kEeprom, {}, 2), (Bytes{bytes[2], bytes[3]})) << "the counter";
    // After a write the counter stands past the last byte written, within its page.
    e.bridge->holdTime();
    ASSERT_TRUE(e.writeAndWait({0x00, 0x3F, 0x11}));
    EXPECT_EQ(e.chip().counter(), 0x0020);
}

TEST(Eeprom24c32, TheWriteCycleRefusesEveryAddressUntilItEnds) {
    Eeprom e;
    e.bridge->holdTime();
    ASSERT_TRUE(e.client.writeTo(kEeprom, {0x02, 0x00, 0x42}));
    EXPECT_TRUE(e.chip().busy());
    EXPECT_FALSE(e.client.probe(kEeprom)) << "write address";
    e.client.start();
    EXPECT_EQ(e.client.send(0xA1), 0x01) << "read address";
    e.client.stop();
    e.bridge->advanceTime(4900us);
    EXPECT_FALSE(e.client.probe(kEeprom)) << "just before its end";
    e.bridge->advanceTime(100us);
    EXPECT_TRUE(e.client.probe(kEeprom));
    EXPECT_EQ(e.chip().byteAt(0x200), 0x42);
}

TEST(Eeprom24c32, AWriteNotEndedByAStopWritesNothing) {
    Eeprom e;
    auto& c = e.client;
    c.start();
    ASSERT_EQ(c.send(0xA0), 0x00);
    ASSERT_EQ(c.send(0x00), 0x00);
    ASSERT_EQ(c.send(0x10), 0x00);
    ASSERT_EQ(c.send(0x99), 0x00);
    c.restart();
    ASSERT_EQ(c.send(0xA1), 0x00);
    EXPECT_EQ(c.receive(false), 0xFF);
    c.stop();
    EXPECT_EQ(e.chip().byteAt(0x10), 0xFF);
    EXPECT_EQ(e.chip().writeCycles(), 0);
}

TEST(Eeprom24c32, WriteProtectKeepsTheArrayAndItsContentsOutlastPower) {
    Eeprom e;
    e.bridge->holdTime();
    ASSERT_TRUE(e.writeAndWait({0x00, 0x05, 0x12}));
    e.chip().sense("write_protect", 1);
    EXPECT_TRUE(e.chip().writeProtected());
    EXPECT_TRUE(e.client.writeTo(kEeprom, {0x00, 0x05, 0x34, 0x56})) << "acknowledged";
    EXPECT_FALSE(e.chip().busy()) << "no write cycle";
    EXPECT_EQ(e.client.readFrom(kEeprom, {0x00, 0x05}, 2), (Bytes{0x12, 0xFF}));
    e.chip().setWriteProtect(false);
    EXPECT_DOUBLE_EQ(e.chip().sensed()[0].value, 0);
    EXPECT_THROW(e.chip().sense("write_protect", 0.5), std::invalid_argument);

    e.chip().powerCycle();
    EXPECT_EQ(e.chip().counter(), 0);
    EXPECT_EQ(e.client.readFrom(kEeprom, {0x00, 0x05}, 1), Bytes{0x12});
}

}  // namespace
}  // namespace kalo::sim::testing
