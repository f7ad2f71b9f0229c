// The recording's format: what a capture writes reads back the same, version 0 files (no
// header) still read, and every malformed line is refused with its number.

#include <gtest/gtest.h>

#include <sstream>

#include "kalo_recording/Recording.h"

namespace kalo::recording {
namespace {

Recording parseText(const std::string& text) {
    std::istringstream in(text);
    return parse(in, "bus.jsonl");
}

TEST(Recording, WrittenTransactionsReadBackTheSame) {
    Recording recording;
    recording.header.started = "2027-01-04T03:00:00.000000Z";
    Transaction read;
    read.time = "2027-01-04T03:00:00.001000Z";
    read.atMicros = 1000;
    read.durationMicros = 310;
    read.messages = {{0x48, false, {0xAA}, true, std::nullopt},
                     {0x48, true, {0x19, 0x80}, true, std::nullopt}};
    Transaction nack;
    nack.time = "2027-01-04T03:00:00.002000Z";
    nack.atMicros = 2000;
    nack.ack = "NACK";
    nack.messages = {{0x11, false, {}, false, std::nullopt}, {0x50, false, {0x00, 0x01}, true, 1}};
    Transaction failed;
    failed.time = "2027-01-04T03:00:00.003000Z";
    failed.atMicros = 3000;
    failed.ack = "error";
    failed.error = "command 0x91: timed out";
    failed.errorAt = std::pair<std::size_t, std::size_t>{0, 1};
    failed.messages = {{0x49, false, {0x00}, true, std::nullopt}};
    recording.transactions = {read, nack, failed};

    const Recording back = parseText(text(recording));
    EXPECT_EQ(back.header.version, kFormatVersion);
    EXPECT_EQ(back.header.started, recording.header.started);
    ASSERT_EQ(back.transactions.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& a = recording.transactions[i];
        const auto& b = back.transactions[i];
        EXPECT_EQ(b.messages, a.messages);
        EXPECT_EQ(b.time, a.time);
        EXPECT_EQ(b.atMicros, a.atMicros);
        EXPECT_EQ(b.ack, a.ack);
        EXPECT_EQ(b.error, a.error);
        EXPECT_EQ(b.errorAt, a.errorAt);
        EXPECT_EQ(b.line, i + 2);  // after the header
    }
    EXPECT_EQ(describe(back.transactions[0]), "w1@0x48 0xaa; r2@0x48 = 0x19 0x80");
    EXPECT_EQ(describe(back.transactions[1]),
              "w0@0x11 (address NACK); w2@0x50 0x00 0x01 (NACK at byte 1)");
}

TEST(Recording, AFileWithoutHeaderIsVersionZero) {
    // As the web panel's trace export and captures before the header wrote them.
    const Recording r = parseText(
        R"({"time":"2027-01-04T03:00:00.000001Z","us":5,"messages":[{"address":72,"dir":"r","length":1,"bytes":[7]}],"ack":"ACK"})"
        "\n");
    EXPECT_EQ(r.header.version, 0);
    ASSERT_EQ(r.transactions.size(), 1u);
    EXPECT_FALSE(r.transactions[0].atMicros);
    EXPECT_EQ(offsets(r), std::vector<std::int64_t>{0});
}

TEST(Recording, AMalformedLineIsRefusedWithItsNumber) {
    const std::string header = R"({"format":"kalo-capture","version":1})"
                               "\n";
    const std::string good =
        R"({"time":"2027-01-04T03:00:00.000000Z","messages":[{"address":72,"dir":"w","bytes":[1]}]})"
        "\n";
    struct Case {
        const char* line;
        const char* words;
    };
    const Case cases[] = {
        {"{not json", "line 3: not JSON"},
        {"[1,2]", "line 3: not a JSON object"},
        {R"({"time":"2027-01-04T03:00:00.000000Z"})", "line 3: neither a header"},
        {R"({"time":"yesterday","messages":[]})", "line 3: 'time' is not of the form"},
        {R"({"time":"2027-01-04T03:00:00.000000Z","messages":[{"address":200,"dir":"w","bytes":[]}]})",
         "line 3: 'address' is 200, outside 0..127"},
        {R"({"time":"2027-01-04T03:00:00.000000Z","messages":[{"address":72,"dir":"x","bytes":[]}]})",
         "line 3: message 0: 'dir' must be"},
        {R"({"time":"2027-01-04T03:00:00.000000Z","messages":[{"address":72,"dir":"w","bytes":[256]}]})",
         "line 3: 'bytes' is 256"},
        {R"({"time":"2027-01-04T03:00:00.000000Z","messages":[{"address":72,"dir":"w","length":2,"bytes":[1]}]})",
         "line 3: message 0: 'length' is not"},
        {R"({"time":"2027-01-04T03:00:00.000000Z","messages":[{"address":72,"dir":"w","bytes":[1],"nack":3}]})",
         "line 3: 'nack' is 3, outside 0..0"},
        {R"({"time":"2027-01-04T03:00:00.000000Z","messages":[],"ack":"maybe"})",
         "line 3: 'ack' must be"},
        {R"({"format":"kalo-capture","version":1})", "line 3: a header after the first line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        try {
            parseText(header + good + c.line + "\n");
            ADD_FAILURE() << "accepted";
        } catch (const FormatError& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("bus.jsonl ") + c.words),
                      std::string::npos)
                << e.what();
        }
    }
    try {
        parseText(R"({"format":"kalo-capture","version":9})"
                  "\n");
        ADD_FAILURE() << "a newer version accepted";
    } catch (const FormatError& e) {
        EXPECT_NE(std::string(e.what()).find("newer than this program reads"), std::string::npos);
    }
}

TEST(Recording, TimesReadAsTheyAreWritten) {
    for (std::int64_t t : {0LL, 1798945200123456LL, 951782400000001LL})
        EXPECT_EQ(epochMicros(isoTime(t)), t);
    EXPECT_FALSE(epochMicros("2027-13-01T00:00:00.000000Z"));
    EXPECT_FALSE(epochMicros("2027-01-01T00:00:00.000000Zjunk"));
}

}  // namespace
}  // namespace kalo::recording
