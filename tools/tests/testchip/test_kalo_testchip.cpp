// The HY01, a chip of the test tree alone, in the kalo tool's test build: `kalo chip` reads,
// sets, drives and commands it, with no code of the tool naming it.

#include "KaloOnBridge.h"
#include "TestChip.h"

namespace kalo::tool::test {
namespace {

class KaloWithTheTestChip : public KaloOnBridge {
  protected:
    void SetUp() override {
        KaloOnBridge::SetUp();
        bridge->addChip(std::make_shared<testchip::Hy01Model>(), 0x60);
        hy01 = &bridge->chip<testchip::Hy01Model>(0x60);
    }
    RunResult run(const std::vector<std::string>& args) {
        RunOptions options;
        options.program = KALO_TESTCHIP_TOOL_PROGRAM;
        return kalo(args, options);
    }
    testchip::Hy01Model* hy01 = nullptr;
};

TEST_F(KaloWithTheTestChip, ChipReadsSetsAndCommandsIt) {
    hy01->setHumidity(57);
    auto read = run({"chip", "hy01@0x60"});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    EXPECT_NE(read.out.find("humidity  57 %"), std::string::npos) << read.out;
    EXPECT_NE(read.out.find("alarm     80 %"), std::string::npos) << read.out;
    EXPECT_NE(read.out.find("pins      0x0F"), std::string::npos) << read.out;
    auto j = run({"--json", "chip", "hy01@0x60"}).json();
    EXPECT_EQ(j["values"]["humidity"]["unit"], "%");

    ASSERT_EQ(run({"chip", "hy01@0x60", "set", "alarm", "70"}).exitCode, 0);
    ASSERT_EQ(run({"chip", "hy01@0x60", "set", "pin2", "off"}).exitCode, 0);
    ASSERT_EQ(run({"chip", "hy01@0x60", "set", "rate", "4 Hz"}).exitCode, 0);
    EXPECT_EQ(hy01->reg(0x01), 70);
    EXPECT_EQ(hy01->reg(0x03), 0x0B);
    EXPECT_EQ(hy01->reg(0x02), 0x04);
    auto reset = run({"chip", "hy01@0x60", "run", "reset"});
    EXPECT_EQ(reset.out, "reset\n");
    EXPECT_EQ(hy01->reg(0x01), 80);

    // Refused as any chip's values are, before the bus.
    auto refused = run({"chip", "hy01@0x60", "set", "alarm", "101"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("from 0 to 100 %"), std::string::npos) << refused.err;
    EXPECT_TRUE(commands().empty());
    auto described = run({"chip", "hy01@0x60", "describe"});
    EXPECT_NE(described.out.find("measures  humidity"), std::string::npos) << described.out;
    // The program without the test chip knows nothing of it.
    EXPECT_EQ(kalo({"chip", "hy01@0x60"}).exitCode, 2);
}

// `kalo scan` sends what it always has and lists the HY01 among what 0x60..0x63 may hold;
// --identify adds the HY01's id read at each answering address in that range, and only there.
TEST_F(KaloWithTheTestChip, ScanListsCandidatesAndIdentifySendsTheIdReadAfterTheProbes) {
    bridge->addChip(sim::makeChip("registers"), 0x62);  // answers the id read with 0x00
    using Bytes = std::vector<std::uint8_t>;
    std::vector<Bytes> probes;
    for (std::uint8_t a = 0x60; a <= 0x63; ++a)
        for (const Bytes& step :
             {Bytes{0x80}, Bytes{0x91, static_cast<std::uint8_t>(a << 1)}, Bytes{0x82}})
            probes.push_back(step);

    auto plain = run({"--json", "scan", "--first", "0x60", "--last", "0x63"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(commands(), probes);
    const auto listed = plain.json()["found"];
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["candidates"], nlohmann::json::array({"hy01"}));
    EXPECT_FALSE(listed[0].contains("identified"));
    auto text = run({"scan", "--first", "0x60", "--last", "0x63"});
    EXPECT_NE(text.out.find("  0x60  HY01\n  0x62  HY01\n"), std::string::npos) << text.out;

    auto identified = run({"--json", "scan", "--identify", "--first", "0x60", "--last", "0x63"});
    ASSERT_EQ(identified.exitCode, 0) << identified.err;
    auto expected = probes;
    for (int a : {0x60, 0x62})
        for (const Bytes& step :
             {Bytes{0x80}, Bytes{0x91, static_cast<std::uint8_t>(a << 1)}, Bytes{0x91, 0x06},
              Bytes{0x81}, Bytes{0x91, static_cast<std::uint8_t>(a << 1 | 1)}, Bytes{0xA2},
              Bytes{0x82}})
            expected.push_back(step);
    EXPECT_EQ(commands(), expected);
    const auto found = identified.json()["found"];
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]["identified"], "hy01");
    EXPECT_EQ(found[0]["identify"][0]["bytes"], nlohmann::json::array({0xA1}));
    EXPECT_TRUE(found[1]["identified"].is_null());
    EXPECT_EQ(found[1]["identify"][0]["outcome"], "differed");

    auto said = run({"scan", "--identify", "--first", "0x60", "--last", "0x63"});
    EXPECT_NE(said.out.find("  0x60  HY01 (identified)\n"
                            "  0x62  HY01 (not identified: HY01 differed)\n"),
              std::string::npos)
        << said.out;
}

}  // namespace
}  // namespace kalo::tool::test
