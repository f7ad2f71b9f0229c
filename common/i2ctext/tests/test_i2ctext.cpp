// The i2c-tools text every front end shares: numbers, chip addresses, modes and i2ctransfer's
// syntax, each as a table of what is taken and what is refused with which words; and the grids.

#include <gtest/gtest.h>

#include <optional>

#include "kalo_i2ctext/Grids.h"
#include "kalo_i2ctext/Modes.h"
#include "kalo_i2ctext/Numbers.h"
#include "kalo_i2ctext/TransferSyntax.h"

namespace kalo::i2ctext {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The error's text when `parse` throws ParseError, nothing when it does not.
template <class Parse>
std::optional<std::string> refusal(Parse&& parse) {
    try {
        parse();
        return std::nullopt;
    } catch (const ParseError& e) {
        return e.what();
    }
}

void expectRefused(const std::optional<std::string>& error, const std::string& words,
                   const std::string& input) {
    ASSERT_TRUE(error.has_value()) << "'" << input << "' was taken";
    EXPECT_NE(error->find(words), std::string::npos) << input << ": " << *error;
}

TEST(I2cTextNumbers, HexAndDecimalAreTakenLeadingZerosAndFloatsAreNot) {
    struct Case {
        const char* text;
        std::optional<long long> value;
        const char* refusedWith;
    };
    const Case cases[] = {
        {"0x4a", 0x4A, ""},
        {"0X4A", 0x4A, ""},
        {"74", 74, ""},
        {"0", 0, ""},
        {"0b101", 5, ""},
        {"-1", -1, ""},
        {"+7", std::nullopt, "plus sign"},
        {"-0", std::nullopt, "negative zero"},
        {"-0x0", std::nullopt, "negative zero"},
        {"010", std::nullopt, "octal"},  // i2c-tools would read 8
        {"00", std::nullopt, "octal"},
        {"3.9", std::nullopt, "not a number"},
        {"1e2", std::nullopt, "not a number"},
        {"0x", std::nullopt, "not a number"},
        {"0xg", std::nullopt, "not a number"},
        {"", std::nullopt, "not a number"},
        {" 1", std::nullopt, "not a number"},
        {"1 ", std::nullopt, "not a number"},
        {"--5", std::nullopt, "not a number"},
        {"0x-5", std::nullopt, "not a number"},
        {"0b102", std::nullopt, "not a number"},
        {"99999999999999999999", std::nullopt, "too large"},
    };
    for (const auto& c : cases) {
        if (c.value) {
            EXPECT_EQ(parseNumber(c.text, "n"), *c.value) << c.text;
        } else {
            expectRefused(refusal([&] { parseNumber(c.text, "the count"); }), c.refusedWith,
                          c.text);
            expectRefused(refusal([&] { parseNumber(c.text, "the count"); }), "the count", c.text);
        }
    }
    EXPECT_EQ(parseByte("0xff", "b"), 0xFF);
    expectRefused(refusal([] { parseByte("0x100", "value"); }), "not a byte", "0x100");
    expectRefused(refusal([] { parseByte("-1", "value"); }), "not a byte", "-1");
    EXPECT_EQ(parseNumberIn("32", 1, 32, "length"), 32);
    expectRefused(refusal([] { parseNumberIn("33", 1, 32, "length"); }), "outside 1-32", "33");
}

TEST(I2cTextNumbers, DecimalsArePlainDigitsAndAPoint) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"25", 25},
        {"-10.5", -10.5},
        {"0.0625", 0.0625},
        {"125", 125},
        {"0", 0},
        // What strtod takes and a person does not write.
        {"0x1e", std::nullopt},
        {"0x1.8p5", std::nullopt},
        {"1e2", std::nullopt},
        {"4.9e-324", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"+5", std::nullopt},
        {"-0", std::nullopt},
        {"-0.0", std::nullopt},
        {"010", std::nullopt},
        {".5", std::nullopt},
        {"5.", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1234567890123456789012345678901234", std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.value)
            EXPECT_EQ(parseDecimal(c.text, "TH"), *c.value) << c.text;
        else
            expectRefused(refusal([&] { parseDecimal(c.text, "TH"); }), "TH: '", c.text);
    }
}

TEST(I2cTextAddresses, OrdinaryChipsOnlyUnlessAllAreAllowed) {
    struct Case {
        const char* text;
        bool allAddresses;
        std::optional<int> address;
    };
    const Case cases[] = {
        {"0x08", false, 0x08},         {"0x77", false, 0x77},         {"72", false, 0x48},
        {"0x07", false, std::nullopt},  // reserved: CBUS, other buses, high-speed masters
        {"0x03", false, std::nullopt}, {"0x00", false, std::nullopt},  // the general call
        {"0x78", false, std::nullopt},                                 // 10-bit addressing
        {"0x7f", false, std::nullopt}, {"0x00", true, 0x00},          {"0x7f", true, 0x7F},
        {"0x80", true, std::nullopt},  {"3.9", false, std::nullopt},  {"1e2", false, std::nullopt},
        {"010", false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto taken = [&] { return parseChipAddress(c.text, c.allAddresses); };
        if (c.address) {
            EXPECT_EQ(taken(), *c.address) << c.text;
        } else {
            EXPECT_TRUE(refusal(taken).has_value()) << c.text;
        }
    }
    expectRefused(refusal([] { parseChipAddress("0x03"); }), "outside 0x08-0x77", "0x03");
    // A reserved address apart from others: a front end with a way to allow them says which.
    EXPECT_THROW(parseChipAddress("0x78"), ReservedAddressError);
    EXPECT_THROW(checkChipAddress(0x02), ReservedAddressError);
    try {
        parseChipAddress("0x80");
        ADD_FAILURE() << "0x80 taken";
    } catch (const ReservedAddressError&) {
        ADD_FAILURE() << "0x80 is no address at all";
    } catch (const ParseError&) {
    }
    // The same rule for a number that came as a number.
    EXPECT_EQ(checkChipAddress(0x48), 0x48);
    EXPECT_TRUE(refusal([] { checkChipAddress(0x03); }).has_value());
    EXPECT_TRUE(refusal([] { checkChipAddress(0x78); }).has_value());
    EXPECT_EQ(checkChipAddress(0x03, true), 0x03);
}

TEST(I2cTextModes, EachProgramsLettersWithPecWhereItApplies) {
    struct Case {
        const char* text;
        const ModeSet* modes;
        char letter;
        bool pec;
        const char* refusedWith;
    };
    const Case cases[] = {
        {"b", &kGetModes, 'b', false, nullptr},
        {"wp", &kGetModes, 'w', true, nullptr},
        {"c", &kGetModes, 'c', false, nullptr},
        {"sp", &kGetModes, 's', true, nullptr},
        {"i", &kGetModes, 'i', false, nullptr},
        {"ip", &kGetModes, 0, false, "takes no PEC"},
        {"W", &kGetModes, 0, false, "modes: b, w, c, s, i"},
        {"W", &kDumpModes, 'W', false, nullptr},
        {"Wp", &kDumpModes, 0, false, "takes no PEC"},
        {"cp", &kSetModes, 'c', true, nullptr},
        {"x", &kSetModes, 0, false, "invalid mode 'x'"},
        {"bb", &kSetModes, 0, false, "invalid mode"},
        {"", &kSetModes, 0, false, "invalid mode"},
    };
    for (const auto& c : cases) {
        if (c.refusedWith == nullptr) {
            Mode mode = parseMode(c.text, *c.modes);
            EXPECT_EQ(mode.letter, c.letter) << c.text;
            EXPECT_EQ(mode.pec, c.pec) << c.text;
        } else {
            expectRefused(refusal([&] { parseMode(c.text, *c.modes); }), c.refusedWith, c.text);
        }
    }
    EXPECT_TRUE(looksLikeMode("wp"));
    EXPECT_FALSE(looksLikeMode("0x10"));
    EXPECT_FALSE(looksLikeMode("7"));
}

TEST(I2cTextTransfer, MessagesAddressesAndDataAsI2ctransferWritesThem) {
    struct Expected {
        bool read;
        int address;
        std::size_t length;
        Bytes data;
        bool lengthFromChip = false;
    };
    struct Case {
        const char* line;
        std::vector<Expected> messages;
    };
    const Case cases[] = {
        {"w2@0x50 0x00 0x10 r4", {{false, 0x50, 2, {0x00, 0x10}}, {true, 0x50, 4, {}}}},
        {"w1@0x50 0x00 r1@0x51", {{false, 0x50, 1, {0x00}}, {true, 0x51, 1, {}}}},
        {"r?@0x0b", {{true, 0x0B, 0, {}, true}}},
        {"w0@0x30", {{false, 0x30, 0, {}}}},
        {"w4@0x30 0x99 7=", {{false, 0x30, 4, {0x99, 7, 7, 7}}}},
        {"w4@0x30 0xfe+", {{false, 0x30, 4, {0xFE, 0xFF, 0x00, 0x01}}}},
        {"w3@0x30 0x01-", {{false, 0x30, 3, {0x01, 0x00, 0xFF}}}},
        {"w4@0x30 0x37p", {{false, 0x30, 4, {0x37, 0x72, 0xEC, 0x08}}}},  // i2ctransfer's
        {"r8192@0x30", {{true, 0x30, 8192, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto parsed = parseTransfer(std::string(c.line));
        ASSERT_EQ(parsed.size(), c.messages.size());
        for (std::size_t i = 0; i < parsed.size(); ++i) {
            EXPECT_EQ(parsed[i].read, c.messages[i].read);
            EXPECT_EQ(parsed[i].address, c.messages[i].address);
            EXPECT_EQ(parsed[i].length, c.messages[i].length);
            EXPECT_EQ(parsed[i].data, c.messages[i].data);
            EXPECT_EQ(parsed[i].lengthFromChip, c.messages[i].lengthFromChip);
        }
    }
}

TEST(I2cTextTransfer, MistakesAreRefusedWithTheWordAtFault) {
    std::string fortyTwo, fortyThree;
    for (int i = 0; i < 42; ++i) fortyTwo += "r1@0x30 ";
    fortyThree = fortyTwo + "r1";
    EXPECT_EQ(parseTransfer(fortyTwo).size(), kMaxTransferMessages);

    struct Case {
        std::string line;
        const char* refusedWith;
    };
    const Case cases[] = {
        {fortyThree, "at most 42 messages"},
        {"", "needs a message"},
        {"r2", "needs an address"},
        {"x2@0x30", "'x2@0x30' is not a message"},
        {"w2@0x30 0x00", "needs 2 data bytes, 1 given"},
        {"w1@0x30 0x00 0x01", "has all its data bytes"},
        {"w?@0x30", "only a read"},
        {"w1@0x30 0x100", "not a byte"},
        {"w1@0x30 010", "octal"},
        {"r1@0x03", "outside 0x08-0x77"},  // reserved
        {"r1@0x78", "outside 0x08-0x77"},
        {"r1@3.9", "not a number"},
        {"r1@1e2", "not a number"},
        {"r8193@0x30", "0-8192"},
        {"r1.5@0x30", "not a number"},
    };
    for (const auto& c : cases)
        expectRefused(refusal([&] { parseTransfer(c.line); }), c.refusedWith, c.line);
    EXPECT_EQ(parseTransfer(std::string("r1@0x03"), true)[0].address, 0x03);
}

TEST(I2cTextTransfer, MessagesCarryTheBuffersAndTheOutputIsI2ctransfers) {
    auto specs = parseTransfer(std::string("w1@0x50 0x00 r2 r?"));
    auto messages = messagesOf(specs);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_FALSE(messages[0].isRead());
    EXPECT_EQ(messages[1].data.size(), 2u);
    EXPECT_EQ(messages[2].flags, I2cMessage::Read | I2cMessage::ReceiveLength);
    EXPECT_EQ(messages[2].data.size(), 1 + kSmbusBlockMax);
    messages[1].data[0] = 0xAB;
    messages[1].data[1] = 0x01;
    messages[2].data[0] = 1;
    messages[2].data[1] = 0x7F;
    messages[2].data = messages[2].data.first(2);  // as the bus shortens a block
    EXPECT_EQ(transferOutput(messages), "0xab 0x01\n0x01 0x7f\n");
    EXPECT_EQ(transferOutput(messages, true),
              "msg 0: addr 0x50, write, len 1, buf 0x00\n"
              "msg 1: addr 0x50, read, len 2, buf 0xab 0x01\n"
              "msg 2: addr 0x50, read, len 2, buf 0x01 0x7f\n");
}

TEST(I2cTextGrids, DumpAndDetectGridsAsI2cToolsPrintThem) {
    DumpCells cells;
    cells.fill(kNotAsked);
    cells[0x10] = 'A';
    cells[0x11] = 0x00;
    cells[0x12] = kFailed;
    cells[0x13] = 0x07;
    EXPECT_EQ(byteGrid(cells, 0x10, 0x13),
              "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n"
              "10: 41 00 XX 07                                        A.X?            \n");
    std::string trimmed = byteGrid(cells, 0x10, 0x13, true);
    EXPECT_EQ(trimmed.substr(trimmed.find('\n') + 1),
              "10: 41 00 XX 07                                        A.X?\n");

    DumpCells words;
    words.fill(kNotAsked);
    words[0] = 0x1234;
    words[1] = kFailed;
    EXPECT_EQ(wordGrid(words, 0, 1),
              "     0,8  1,9  2,a  3,b  4,c  5,d  6,e  7,f\n"
              "00: 1234 XXXX                               \n");

    const Bytes answered{0x48, 0x50};
    std::string grid = detectGrid(answered, 0x08, 0x77);
    EXPECT_NE(grid.find("\n00:                         -- -- -- -- -- -- -- --\n"),
              std::string::npos)
        << grid;
    EXPECT_NE(grid.find("\n40: -- -- -- -- -- -- -- -- 48 -- -- -- -- -- -- --\n"),
              std::string::npos)
        << grid;
    EXPECT_NE(grid.find("\n70: -- -- -- -- -- -- -- --" + std::string(24, ' ') + "\n"),
              std::string::npos)
        << grid;
}

}  // namespace
}  // namespace kalo::i2ctext
