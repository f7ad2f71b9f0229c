// The HY01, a chip of the test tree alone, in the panel's test build: once registered it has a
// panel drawn from its type's description, its readings and its changes, with no code of the
// panel naming it.

#include <gtest/gtest.h>

#include "PanelFixture.h"
#include "TestChip.h"

namespace kalo::web::testing {
namespace {

TEST(WebTestChip, HasAPanelWithItsReadingsAndChanges) {
    kalo::testchip::registerHy01();
    PanelFixture bench;
    bench.sim().addChip(std::make_shared<kalo::testchip::Hy01Model>(), 0x62);
    auto& hy01 = bench.sim().chip<kalo::testchip::Hy01Model>(0x62);
    hy01.setHumidity(61);
    bench.post("/api/scan", json::object());
    auto panel = [&] {
        const json state = bench.state();  // held: the loop walks a part of it
        for (const json& p : state["panels"])
            if (p["address"] == 0x62) return p;
        return json();
    };
    json last;
    ASSERT_TRUE(PanelFixture::eventually([&] {
        last = panel();
        return last.is_object() && last["last"].contains("value");
    })) << last.dump();
    EXPECT_EQ(last["chip"], "HY01");
    EXPECT_EQ(last["polled"], true);
    EXPECT_EQ(last["description"]["measurements"][0]["unit"], "%");
    EXPECT_EQ(last["actions"][0]["name"], "reset");
    EXPECT_EQ(last["last"]["value"]["values"]["humidity"]["value"], 61);

    int status = 0;
    // The alarm's register is a limit: its value in the limit's unit, typed as every number is.
    bench.post("/api/chip",
               {{"address", 0x62}, {"action", "write"}, {"register", "alarm"}, {"value", "65"}},
               &status);
    EXPECT_EQ(status, 200);
    bench.post("/api/chip", {{"address", 0x62}, {"action", "pin"}, {"pin", 3}, {"value", 0}},
               &status);
    EXPECT_EQ(status, 200);
    bench.post("/api/chip",
               {{"address", 0x62},
                {"action", "configure"},
                {"register", "configuration"},
                {"fields", {{"heater", 1}, {"rate", 3}}}},
               &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(hy01.reg(0x01), 0x41);
    EXPECT_EQ(hy01.reg(0x03), 0x07);
    EXPECT_EQ(hy01.reg(0x02), 0x07);
    json refused = bench.post(
        "/api/chip",
        {{"address", 0x62}, {"action", "write"}, {"register", "alarm"}, {"value", 150}}, &status);
    EXPECT_EQ(status, 400) << refused.dump();
    bench.post("/api/chip", {{"address", 0x62}, {"action", "reset"}}, &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(hy01.reg(0x01), 80);
    // What the simulated chip senses, as its model says, set by name.
    hy01.sense("humidity", 33);
    EXPECT_EQ(hy01.reg(0x00), 33);
    EXPECT_THROW(hy01.sense("humidity", 101), std::invalid_argument);
    EXPECT_THROW(hy01.sense("temperature", 20), std::invalid_argument);
}

}  // namespace
}  // namespace kalo::web::testing
