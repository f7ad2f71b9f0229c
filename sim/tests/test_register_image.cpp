// A registers chip loaded with an image: i2cdump's grids as it prints them (bytes, words, XX
// cells, -r ranges), binary images of bytes and words, and malformed files refused by line.

#include <gtest/gtest.h>

#include "RawClient.h"

namespace kalo::sim::testing {
namespace {

constexpr std::uint8_t kChip = 0x50;

// As i2cdump -y -r 0x00-0x1f 1 0x50 b printed it, a failed read at 0x03.
constexpr const char* kByteDump =
    "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n"
    "00: 41 42 00 XX 10 11 12 13 14 15 16 17 18 19 1a 1b    AB.X............\n"
    "10: ff fe fd fc fb fa f9 f8 f7 f6 f5 f4 f3 f2 f1 f0    ................\n";

// As i2cdump -y -r 0x00-0x0a 1 0x48 w printed it.
constexpr const char* kWordDump =
    "     0,8  1,9  2,a  3,b  4,c  5,d  6,e  7,f\n"
    "00: 1980 0102 XXXX 0304 0506 0708 090a 0b0c \n"
    "08: abcd 1234 5678                          \n";

struct Loaded {
    std::shared_ptr<RegisterChipModel> chip = std::make_shared<RegisterChipModel>();
    std::unique_ptr<SimulatedBridge> bridge;
    std::unique_ptr<RawClient> client;
    void start() {
        bridge = SimulatedBridge::Builder().withChip(chip, kChip).build();
        client = std::make_unique<RawClient>(bridge->devicePath());
    }
    // Read byte data / read word data as i2cget does them; nullopt when the read failed.
    std::optional<Bytes> read(std::uint8_t reg, std::size_t n) {
        client->start();
        bool acked = client->send(kChip << 1) == 0 && client->send(reg) == 0;
        if (acked) {
            client->restart();
            acked = client->send(kChip << 1 | 1) == 0;
        }
        Bytes got;
        for (std::size_t i = 0; acked && i < n; ++i) got.push_back(client->receive(i + 1 < n));
        client->stop();
        if (!acked) return std::nullopt;
        return got;
    }
};

TEST(RegisterImage, AByteDumpReadsBackAsDumpedAndItsXxFails) {
    Loaded l;
    loadRegisterImageText(*l.chip, kByteDump, "dump.txt", "");
    l.start();
    EXPECT_EQ(l.read(0x00, 1), (Bytes{0x41}));
    EXPECT_EQ(l.read(0x1f, 1), (Bytes{0xf0}));
    EXPECT_EQ(l.read(0x04, 3), (Bytes{0x10, 0x11, 0x12})) << "the pointer moves on as a chip's";
    EXPECT_EQ(l.read(0x03, 1), std::nullopt) << "XX: the read fails as it did when dumped";
    EXPECT_EQ(l.read(0x20, 1), (Bytes{0x00})) << "outside the dump";
}

TEST(RegisterImage, AWordDumpGivesWordRegistersThatAnswerAsDumped) {
    for (const char* order : {"", "le", "be"}) {
        SCOPED_TRACE(order);
        Loaded l;
        loadRegisterImageText(*l.chip, kWordDump, "dump.txt", order);
        l.start();
        // An SMBus word read: the low byte first, as i2cdump took it.
        EXPECT_EQ(l.read(0x00, 2), (Bytes{0x80, 0x19}));
        EXPECT_EQ(l.read(0x08, 4), (Bytes{0xcd, 0xab, 0x34, 0x12})) << "word after word";
        EXPECT_EQ(l.read(0x02, 2), std::nullopt);
        EXPECT_EQ(l.chip->wordRegister(0x09), std::string(order) == "be" ? 0x3412 : 0x1234);
    }
}

TEST(RegisterImage, BinaryImagesOfBytesAndWords) {
    Loaded bytes;
    loadRegisterImageText(*bytes.chip, std::string("\x01\x02\x00\xff", 4), "image.bin", "");
    EXPECT_EQ(bytes.chip->reg(0x03), 0xff);
    EXPECT_EQ(bytes.chip->reg(0x02), 0x00);
    Loaded words;
    loadRegisterImageText(*words.chip, std::string("\x12\x34\x56\x78", 4), "image.bin", "be");
    EXPECT_EQ(words.chip->wordRegister(0x00), 0x1234);
    EXPECT_EQ(words.chip->wordRegister(0x01), 0x5678);
    words.start();
    EXPECT_EQ(words.read(0x01, 2), (Bytes{0x56, 0x78})) << "sent in the image's order";
    ASSERT_TRUE(words.client->writeTo(kChip, {0x01, 0xAA, 0xBB}));
    EXPECT_EQ(words.chip->wordRegister(0x01), 0xAABB);
}

TEST(RegisterImage, AMalformedImageIsRefusedWithItsLine) {
    const std::string header = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n";
    struct Case {
        std::string contents;
        const char* words;
        const char* message;
    };
    const Case cases[] = {
        {"hello\nworld\n", "", "dump.txt line 1: not the header of an i2cdump grid"},
        {"\n\n" + header + "00: 41 4g\n", "", "dump.txt line 4: cell 1 \"4g\" is no hex number"},
        {header + "00: 41\n05: 00\n", "", "dump.txt line 3: a row of register 05, not the start"},
        {header + "10: 41\n00: 00\n", "", "dump.txt line 3: a row of register 00 after a later"},
        {header + "zz\n", "", "dump.txt line 2: not a row of i2cdump"},
        {header + "00: 411 00\n", "", "dump.txt line 2: cell 0 is not 2 hex digits"},
        {header + "00: 41\n", "be", "words=be takes a dump of words"},
        {header + "00: 41\n", "xy", "the word order is be or le"},
        {std::string(300, '\0'), "", "nor a binary image of at most 256 bytes (it has 300)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        RegisterChipModel chip;
        try {
            loadRegisterImageText(chip, c.contents, "dump.txt", c.words);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace kalo::sim::testing
