// Replaying a recorded bus: learned (each address a chip answering as recorded) and strict (the
// recorded transactions expected in order), driven with raw bridge commands.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "RawClient.h"

namespace kalo::sim::testing {
namespace {

// One transaction line of a recording (messages as "w@0x49:00,60" / "r@0x49:19,80").
std::string line(const std::vector<std::string>& messages, const std::string& extra = "") {
    std::string json = R"({"time":"2027-01-04T03:00:00.000000Z","messages":[)";
    for (std::size_t i = 0; i < messages.size(); ++i) {
        std::string m = messages[i];
        std::string nack;
        if (const auto bang = m.find('!'); bang != std::string::npos) {
            nack = m.substr(bang + 1);
            m = m.substr(0, bang);
        }
        const auto colon = m.find(':');
        const std::string head = m.substr(0, colon);
        const int address = std::stoi(head.substr(head.find('@') + 1), nullptr, 16);
        std::string bytes;
        const std::string rest = colon == std::string::npos ? "" : m.substr(colon + 1);
        for (std::size_t at = 0; at < rest.size(); at += 3)
            bytes += (bytes.empty() ? "" : ",") +
                     std::to_string(std::stoi(rest.substr(at, 2), nullptr, 16));
        json += (i ? "," : "") + std::string(R"({"address":)") + std::to_string(address) +
                R"(,"dir":")" + head.substr(0, 1) + R"(","bytes":[)" + bytes + "]" +
                (nack.empty() ? "" : R"(,"nack":)" + nack) + "}";
    }
    return json + "]" + extra + "}\n";
}

constexpr const char* kHeader = R"({"format":"kalo-capture","version":1})"
                                "\n";

struct Answer {
    bool acked = true;
    Bytes bytes;
    bool operator==(const Answer&) const = default;
};

// START, write address, prefix, REPEATED START, read address, n bytes, STOP; stops at a NACK.
Answer readAt(RawClient& client, std::uint8_t address, const Bytes& prefix, std::size_t n) {
    Answer answer;
    client.start();
    if (!prefix.empty()) {
        answer.acked = client.send(static_cast<std::uint8_t>(address << 1)) == 0x00;
        for (std::size_t i = 0; answer.acked && i < prefix.size(); ++i)
            answer.acked = client.send(prefix[i]) == 0x00;
        if (answer.acked) client.restart();
    }
    if (answer.acked)
        answer.acked = client.send(static_cast<std::uint8_t>(address << 1 | 1)) == 0x00;
    for (std::size_t i = 0; answer.acked && i < n; ++i)
        answer.bytes.push_back(client.receive(i + 1 < n));
    client.stop();
    return answer;
}

struct Replay {
    // Written on the bridge's thread, read on the test's: declared before the bridge, so that
    // they outlive its thread, and read through the lock.
    mutable std::mutex mutex;
    std::vector<std::string> reportsSeen;
    std::vector<std::string> traceSeen;
    std::shared_ptr<ReplayModel> model;
    std::unique_ptr<SimulatedBridge> bridge;
    std::unique_ptr<RawClient> client;

    std::vector<std::string> reports() const {
        std::lock_guard lock(mutex);
        return reportsSeen;
    }
    std::vector<std::string> trace() const {
        std::lock_guard lock(mutex);
        return traceSeen;
    }

    Replay(const std::string& recording, bool strict = false, bool perAddress = false) {
        ReplayOptions options;
        options.strict = strict;
        options.perAddress = perAddress;
        options.report = [this](const std::string& text) {
            std::lock_guard lock(mutex);
            reportsSeen.push_back(text);
        };
        model = ReplayModel::fromText(recording, options);
        bridge = SimulatedBridge::Builder()
                     .withChip(model, 0x00)
                     .trace([this](const TraceEntry& e) {
                         std::lock_guard lock(mutex);
                         traceSeen.push_back(formatTrace(e));
                     })
                     .build();
        client = std::make_unique<RawClient>(bridge->devicePath());
    }
    bool reported(const std::string& words) const {
        const auto seen = reports();
        return std::any_of(seen.begin(), seen.end(),
                           [&](const auto& r) { return r.find(words) != std::string::npos; });
    }
};

// A pointer chip at 0x49 (reads in order, then the last again; a written register), a command
// chip at 0x4a (a command byte alone, then a read), a recorded NACK at 0x11.
std::string benchRecording() {
    return std::string(kHeader) + line({"w@0x49:00", "r@0x49:19 80"}) +
           line({"w@0x49:00", "r@0x49:1a 00"}) + line({"w@0x49:01 00"}) +
           line({"w@0x49:01", "r@0x49:00"}) + line({"w@0x4a:51"}) + line({"r@0x4a:7f 12"}) +
           line({"w@0x11!\"address\""}, R"(,"ack":"NACK")") + line({"w@0x50:00 01 02!1"});
}

TEST(LearnedReplay, EachAddressAnswersAsTheRecordedChipDid) {
    Replay r(benchRecording());
    auto& c = *r.client;
    EXPECT_EQ(readAt(c, 0x49, {0x00}, 2), (Answer{true, {0x19, 0x80}}));
    EXPECT_EQ(readAt(c, 0x49, {0x00}, 2), (Answer{true, {0x1A, 0x00}}));
    EXPECT_EQ(readAt(c, 0x49, {0x00}, 2), (Answer{true, {0x1A, 0x00}})) << "the last again";
    EXPECT_TRUE(c.writeTo(0x49, {0x01, 0x60}));
    EXPECT_EQ(readAt(c, 0x49, {0x01}, 1), (Answer{true, {0x60}})) << "written, it reads back";
    // Command style: the command alone, then a read of its own.
    EXPECT_TRUE(c.writeTo(0x4A, {0x51}));
    EXPECT_EQ(readAt(c, 0x4A, {}, 2), (Answer{true, {0x7F, 0x12}}));
    // Recorded failures repeat, unannounced: the address, a byte of a write.
    EXPECT_FALSE(c.probe(0x11));
    EXPECT_FALSE(c.writeTo(0x50, {0x00, 0x01, 0x02}));
    EXPECT_TRUE(r.reports().empty()) << r.reports().front();
    // What the recording never showed: absent, with a warning naming it.
    EXPECT_FALSE(c.probe(0x4B));
    EXPECT_TRUE(r.reported("0x4b: never addressed in the recording"))
        << ::testing::PrintToString(r.reports());
    EXPECT_FALSE(readAt(c, 0x49, {0x05}, 1).acked);
    EXPECT_TRUE(r.reported("0x49 register 0x05: never written in the recording"));
    EXPECT_TRUE(c.writeTo(0x4A, {0x51}));
    EXPECT_TRUE(readAt(c, 0x49, {0x01}, 1).acked) << "a register it knows still answers";
    EXPECT_EQ(r.reports().size(), 2u) << "each warning once";
    // A scan's probes: the first few addresses named, then a line says the rest are not.
    for (int a = 0x08; a < 0x78; ++a) c.probe(static_cast<std::uint8_t>(a));
    EXPECT_EQ(r.reports().size(), 2u + 7u + 1u) << ::testing::PrintToString(r.reports());
    EXPECT_TRUE(r.reported("more addresses never addressed in the recording"));
}

TEST(LearnedReplay, AMuxSelectionChoosesWhichRecordedChipAnswers) {
    const std::string recording = std::string(kHeader) + line({"w@0x70:01"}) +
                                  line({"w@0x48:00", "r@0x48:11"}) + line({"w@0x70:02"}) +
                                  line({"w@0x48:00", "r@0x48:22"}) + line({"r@0x70:02"});
    Replay r(recording);
    auto& c = *r.client;
    EXPECT_FALSE(c.probe(0x48)) << "no channel selected: nothing was recorded there";
    ASSERT_TRUE(c.writeTo(0x70, {0x02}));
    EXPECT_EQ(readAt(c, 0x48, {0x00}, 1), (Answer{true, {0x22}}));
    EXPECT_EQ(readAt(c, 0x70, {}, 1), (Answer{true, {0x02}})) << "the mux reads its selection back";
    ASSERT_TRUE(c.writeTo(0x70, {0x01}));
    EXPECT_EQ(readAt(c, 0x48, {0x00}, 1), (Answer{true, {0x11}}));
    EXPECT_TRUE(r.reported("0x48 (mux 0x70 channels 0x00): never addressed"));
}

TEST(StrictReplay, AnswersAsRecordedAndPassesWhenAllCame) {
    Replay r(std::string(kHeader) + line({"w@0x48:aa", "r@0x48:19 80"}) + line({"w@0x49:01 60"}) +
                 line({"w@0x11!\"address\""}, R"(,"ack":"NACK")"),
             true);
    auto& c = *r.client;
    EXPECT_EQ(readAt(c, 0x48, {0xAA}, 2), (Answer{true, {0x19, 0x80}}));
    EXPECT_TRUE(c.writeTo(0x49, {0x01, 0x60}));
    EXPECT_FALSE(c.probe(0x11)) << "a recorded NACK is answered as recorded";
    EXPECT_TRUE(r.model->finish()) << ::testing::PrintToString(r.reports());
    EXPECT_FALSE(r.model->diverged());
    EXPECT_TRUE(r.reports().empty());
}

TEST(StrictReplay, TheFirstDivergenceIsNackedAndReportedAndEverythingAfterIt) {
    const std::string recording = std::string(kHeader) + line({"w@0x48:aa", "r@0x48:19 80"}) +
                                  line({"w@0x48:aa", "r@0x48:19 80"}) + line({"w@0x49:01 60"});
    struct Case {
        const char* what;
        std::function<void(RawClient&)> program;
        const char* report;
    };
    const Case cases[] = {
        {"another register",
         [](RawClient& c) {
             readAt(c, 0x48, {0xAA}, 2);
             readAt(c, 0x48, {0xA1}, 2);
         },
         "transaction 2: expected w1@0x48 0xaa; r2@0x48 = 0x19 0x80, got w1@0x48 0xa1"},
        {"one more read",
         [](RawClient& c) {
             readAt(c, 0x48, {0xAA}, 2);
             readAt(c, 0x48, {0xAA}, 2);
             c.writeTo(0x49, {0x01, 0x60});
             readAt(c, 0x48, {0xAA}, 2);
         },
         "transaction 4: expected nothing more (the recording has 3 transactions), got "
         "w0@0x48 (address NACK)"},
        {"a read in place of a write",
         [](RawClient& c) {
             readAt(c, 0x48, {0xAA}, 2);
             readAt(c, 0x48, {0xAA}, 2);
             readAt(c, 0x48, {0xAA}, 2);
         },
         "transaction 3: expected w2@0x49 0x01 0x60, got w0@0x48 (address NACK)"},
        {"another length", [](RawClient& c) { readAt(c, 0x48, {0xAA}, 1); },
         "transaction 1: expected w1@0x48 0xaa; r2@0x48 = 0x19 0x80, got w1@0x48 0xaa; r1@0x48 = "
         "0x19"},
        {"another address", [](RawClient& c) { readAt(c, 0x4A, {0xAA}, 2); },
         "transaction 1: expected w1@0x48 0xaa; r2@0x48 = 0x19 0x80, got w0@0x4a (address NACK)"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        Replay r(recording, true);
        test.program(*r.client);
        EXPECT_TRUE(r.reported(test.report)) << ::testing::PrintToString(r.reports());
        EXPECT_TRUE(r.model->diverged());
        // From then on every address goes unacknowledged.
        EXPECT_FALSE(r.client->writeTo(0x49, {0x01, 0x60}));
        EXPECT_FALSE(r.model->finish());
    }
    // The recorded transactions that never came are told at the end.
    Replay r(recording, true);
    readAt(*r.client, 0x48, {0xAA}, 2);
    EXPECT_FALSE(r.model->finish());
    EXPECT_TRUE(
        r.reported("2 recorded transactions left over, the first: transaction 2: w1@0x48 0xaa"))
        << ::testing::PrintToString(r.reports());
}

TEST(StrictReplay, PerAddressTakesEachAddressInItsOwnOrder) {
    const std::string recording = std::string(kHeader) + line({"w@0x48:aa", "r@0x48:19 80"}) +
                                  line({"w@0x49:01 60"}) + line({"w@0x48:aa", "r@0x48:20 00"});
    Replay r(recording, true, true);
    auto& c = *r.client;
    EXPECT_TRUE(c.writeTo(0x49, {0x01, 0x60}));
    EXPECT_EQ(readAt(c, 0x48, {0xAA}, 2), (Answer{true, {0x19, 0x80}}));
    EXPECT_EQ(readAt(c, 0x48, {0xAA}, 2), (Answer{true, {0x20, 0x00}}));
    EXPECT_TRUE(r.model->finish()) << ::testing::PrintToString(r.reports());
}

TEST(Replay, TwoReplaysOfOneRecordingAnswerAlike) {
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "learned");
        std::string recording = std::string(kHeader) + line({"w@0x49:00", "r@0x49:19 80"}) +
                                line({"w@0x49:00", "r@0x49:1a 00"}) + line({"w@0x4a:51"});
        std::vector<std::string> traces[2];
        for (auto& trace : traces) {
            Replay r(recording, strict);
            readAt(*r.client, 0x49, {0x00}, 2);
            readAt(*r.client, 0x49, {0x00}, 2);
            r.client->writeTo(0x4A, {0x51});
            r.client->probe(0x4B);
            trace = r.trace();
        }
        EXPECT_EQ(traces[0], traces[1]);
        EXPECT_FALSE(traces[0].empty());
    }
}

TEST(Replay, AMalformedRecordingIsRefusedWithItsLine) {
    try {
        ReplayModel::fromText(std::string(kHeader) + line({"w@0x49:00"}) +
                              "{\"time\": 3, \"messages\": []}\n");
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("line 3: 'time' must be a string"), std::string::npos)
            << e.what();
    }
}

}  // namespace
}  // namespace kalo::sim::testing
