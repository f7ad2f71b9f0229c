// A panel that reads its chips through a poller the program shares with its other front ends
// (as `kalo serve` shares one with the metrics and MQTT): its chips are read by the same loops,
// each reading reaches the panel and the others alike, and a failure shows in all of them.

#include <gtest/gtest.h>

#include <mutex>

#include "PanelFixture.h"
#include "kalo/Bridge.h"
#include "kalo_poll/ChipPoller.h"
#include "kalo_sim/kalo_sim.h"
#include "kalo_web/WebPanel.h"

namespace kalo::web::testing {
namespace {

using namespace std::chrono_literals;

class SharedPoller : public ::testing::Test {
  protected:
    SharedPoller() {
        other = poller.listen([this](const kalo::poll::Reading& r) {
            std::lock_guard lock(mutex);
            heard.push_back(r);
        });
        otherWatch = poller.watch(kDs1775, 1h);
        WebPanelOptions options;
        options.pollInterval = 100ms;
        options.poller = &poller;
        for (const auto& placed : kalo::sim::defaultBench())
            options.bench.push_back({std::string(placed.type), placed.address});
        panel = std::make_unique<WebPanel>(bridge, options);
        panel->start();
        poller.start();
        client = std::make_unique<httplib::Client>("127.0.0.1", panel->port());
        client->set_read_timeout(30, 0);
    }
    ~SharedPoller() override { panel->stop(); }

    json panelAt(int address) {
        auto r = client->Get("/api/state", {{"X-Kalo-Token", panel->token()}});
        if (!r || r->status != 200) return nullptr;
        const json state = json::parse(r->body);  // held: the loop walks a part of it
        for (const json& p : state["panels"])
            if (p["address"] == address) return p;
        return nullptr;
    }
    std::vector<kalo::poll::Reading> heardOf(const kalo::poll::PolledChip& chip) {
        std::lock_guard lock(mutex);
        std::vector<kalo::poll::Reading> found;
        for (const auto& r : heard)
            if (r.chip == chip) found.push_back(r);
        return found;
    }

    const kalo::poll::PolledChip kDs1775{"ds1775", 0x49};
    std::unique_ptr<kalo::sim::SimulatedBridge> sim =
        kalo::sim::SimulatedBridge::Builder().withDefaultChips().timeScale(0.05).build();
    kalo::Bridge bridge{sim->devicePath()};
    // A 3.3 V bench: the ADC's reference is not the default 5 V.
    kalo::poll::ChipPoller poller{bridge, {.settings = {{"ads1100", {{"supply", 3.3}}}}}};
    std::mutex mutex;
    std::vector<kalo::poll::Reading> heard;
    kalo::ObserverFanOut<kalo::poll::Reading>::Subscription other;
    kalo::poll::ChipPoller::Watch otherWatch;
    std::unique_ptr<WebPanel> panel;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(SharedPoller, TheAdcPanelShowsTheVoltsForTheSupplyTheOthersUse) {
    auto& adc = sim->chip<kalo::sim::Ads1100Model>(0x4A);
    adc.setVdd(3.3);
    adc.setInputVoltage(1.0);
    json last;
    ASSERT_TRUE(PanelFixture::eventually([&] {
        last = panelAt(0x4A)["last"];
        return last.contains("value");
    })) << last.dump();
    EXPECT_EQ(last["value"]["settings"]["supply"], 3.3);
    EXPECT_NEAR(last["value"]["values"]["volts"]["value"].get<double>(), 1.0, 0.001) << last.dump();
}

TEST_F(SharedPoller, ThePanelsChipsAreReadByTheSharedLoopsForEveryone) {
    const std::vector<kalo::poll::PolledChip> expected{{"24xx00", 0x50},   {"ads1100", 0x4A},
                                                       {"ds1631", 0x48},   {"ds1775", 0x49},
                                                       {"mcp23016", 0x20}, {"pcf8574a", 0x38}};
    EXPECT_TRUE(PanelFixture::eventually([&] { return poller.watched() == expected; }));

    // The other front end watches the DS1775 once an hour: the panel's interval rules its loop,
    // and what the panel shows is what the other one heard.
    json last;
    ASSERT_TRUE(PanelFixture::eventually([&] {
        last = panelAt(0x49)["last"];
        return last.contains("value") && heardOf(kDs1775).size() >= 3;
    })) << last.dump();
    bool same = false;
    for (const auto& r : heardOf(kDs1775))
        same |= std::chrono::duration_cast<std::chrono::milliseconds>(r.at.time_since_epoch())
                    .count() == last["time"].get<long long>();
    EXPECT_TRUE(same) << last.dump();

    sim->removeChip(0x49);
    EXPECT_TRUE(PanelFixture::eventually([&] {
        last = panelAt(0x49)["last"];
        return last.contains("error") && !poller.latest(kDs1775)->ok;
    })) << last.dump();
    EXPECT_FALSE(last.contains("value"));

    // The panel's end leaves the other front end's loop alone.
    panel->stop();
    EXPECT_EQ(poller.watched(), (std::vector<kalo::poll::PolledChip>{kDs1775}));
}

TEST_F(SharedPoller, TheEepromPanelShowsWhatItAskedForAndFailuresOfOthersReadings) {
    // Another front end reads the EEPROM often; the panel reads it on request only.
    const kalo::poll::PolledChip eeprom{"24xx00", 0x50};
    auto often = poller.watch(eeprom, 20ms);
    json shownFirst;
    ASSERT_TRUE(PanelFixture::eventually([&] {
        shownFirst = panelAt(0x50)["last"];
        return shownFirst.contains("value");
    }));
    const std::size_t before = heardOf(eeprom).size();
    ASSERT_TRUE(PanelFixture::eventually([&] { return heardOf(eeprom).size() >= before + 5; }));
    // Those readings did not replace the bytes on show, which the page may be editing.
    EXPECT_EQ(panelAt(0x50)["last"], shownFirst);

    sim->removeChip(0x50);
    json last;
    EXPECT_TRUE(PanelFixture::eventually([&] {
        last = panelAt(0x50)["last"];
        return last.contains("error");
    })) << last.dump();
    sim->addChip(std::make_shared<kalo::sim::Eeprom24xx00Model>(), 0x50);
    EXPECT_TRUE(PanelFixture::eventually([&] {
        last = panelAt(0x50)["last"];
        return last.contains("value");
    })) << last.dump();
}

}  // namespace
}  // namespace kalo::web::testing
