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

}  // namespace
}  // namespace kalo::tool::test
