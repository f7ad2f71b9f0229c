// The HY01, a chip of the test tree alone, through the chip layer's one path and the C interface:
// registered by one call, it is read and changed as the library's own chips are, and refused as
// they are, with no code of the library naming it.

#include <gtest/gtest.h>

#include <string>

#include "TestChip.h"
#include "kalo/Bridge.h"
#include "kalo/chips.h"
#include "kalo/kalo_c.h"
#include "kalo_sim/kalo_sim.h"

namespace kalo::testchip {
namespace {

namespace chips = kalo::chips;

class Hy01OnTheBench : public ::testing::Test {
  protected:
    void SetUp() override {
        registerHy01();
        sim = sim::SimulatedBridge::Builder().withDefaultChips().withChip("hy01", 0x61).build();
        model = &sim->chip<Hy01Model>(0x61);
    }
    std::unique_ptr<sim::SimulatedBridge> sim;
    Hy01Model* model = nullptr;
};

TEST_F(Hy01OnTheBench, IsInTheCatalogAndReadThroughThePath) {
    const auto* type = chips::findChipType("HY01");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(&chips::chipCatalog().back(), type);
    EXPECT_EQ(chips::parseChipAt("hy01@0x61").type, type);

    model->setHumidity(55);
    model->setExternalLevels(0x0D);
    Bridge bridge(sim->devicePath());
    const auto reading = chips::readChip(bridge, *type, 0x61);
    EXPECT_EQ(reading.value("humidity"), 55);
    EXPECT_EQ(reading.value("alarm"), 80);
    EXPECT_EQ(reading.value("pins"), 0x0D);
    EXPECT_EQ(reading.value("outputs"), 0x0F);
    EXPECT_EQ(reading.values.front().unit.symbol, "%");

    chips::changeChip(bridge, *type, 0x61, chips::Change::limit("alarm", 65));
    chips::changeChip(bridge, *type, 0x61, chips::Change::pin(0, false));
    chips::changeChip(bridge, *type, 0x61, chips::Change::fieldValue("configuration", "rate", 2));
    EXPECT_EQ(model->reg(0x01), 65);
    EXPECT_EQ(model->reg(0x03), 0x0E);
    EXPECT_EQ(model->reg(0x02), 0x04);
    chips::changeChip(bridge, *type, 0x61, chips::Change::command("reset"));
    EXPECT_EQ(model->reg(0x01), 80);

    // Its declared ranges hold as every chip's do, before the bus.
    for (const auto& refused : {chips::Change::limit("alarm", 101), chips::Change::pin(4, true),
                                chips::Change::fieldValue("configuration", "rate", 4),
                                chips::Change::registerValue("humidity", 1)}) {
        EXPECT_THROW(chips::checkChange(*type, refused), Error);
    }
}

TEST_F(Hy01OnTheBench, TheCInterfaceReadsAndChangesItByName) {
    model->setHumidity(42);
    kalo_bridge* bridge = nullptr;
    ASSERT_EQ(kalo_bridge_open(sim->devicePath().c_str(), &bridge), KALO_OK);
    EXPECT_EQ(kalo_chip_change_json(bridge, "hy01@0x61", R"({"limit": "alarm", "value": "60"})"),
              KALO_OK);
    char reading[2048];
    ASSERT_EQ(kalo_chip_read_json(bridge, "hy01@0x61", reading, sizeof reading), KALO_OK)
        << kalo_last_error_message();
    const std::string text = reading;
    EXPECT_NE(text.find(R"("humidity":{"unit":"%","value":42.0})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("alarm":{"unit":"%","value":60.0})"), std::string::npos) << text;
    EXPECT_EQ(kalo_chip_change_json(bridge, "hy01@0x61", R"({"limit": "alarm", "value": 120})"),
              KALO_CHIP_VALUE_OUT_OF_RANGE);
    EXPECT_EQ(kalo_chip_change_json(bridge, "hy01@0x64", R"({"command": "reset"})"),
              KALO_CHIP_VALUE_OUT_OF_RANGE);
    kalo_bridge_close(bridge);
    EXPECT_EQ(model->reg(0x01), 60);
}

}  // namespace
}  // namespace kalo::testchip
