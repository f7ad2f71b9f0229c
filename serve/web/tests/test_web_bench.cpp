// The panel at work on the simulated bench: the bus map, chip readings, changes that reach the
// chips, errors in the tool's words, the event stream, the trace, and an unplugged bridge.

#include <gtest/gtest.h>

#include <sstream>

#include "PanelFixture.h"

namespace kalo::web::testing {
namespace {

class WebBench : public ::testing::Test {
  protected:
    PanelFixture bench;

    json panelAt(int address) {
        json state = bench.state();  // held: the loop walks a part of it
        for (const json& p : state["panels"])
            if (p["address"] == address) return p;
        return nullptr;
    }
    bool scanned() {
        json s = bench.state();
        return s.contains("scan") && s["scan"].contains("addresses");
    }
};

TEST_F(WebBench, MapsTheDefaultPopulationWithAPanelPerChip) {
    ASSERT_TRUE(PanelFixture::eventually([&] { return scanned(); }));
    json state = bench.state();
    std::vector<int> expected{0x20, 0x38, 0x48, 0x49, 0x4A, 0x50, 0x51,
                              0x52, 0x53, 0x54, 0x55, 0x56, 0x57};
    EXPECT_EQ(state["scan"]["addresses"].get<std::vector<int>>(), expected);
    EXPECT_EQ(state["scan"]["labels"]["72"],
              json({"DS1631", "DS1775", "ADS1100", "INA219", "ADS1115", "PCT2075"}));
    std::map<int, std::string> chips;
    for (const json& p : state["panels"]) chips[p["address"]] = p["chip"];
    // One EEPROM panel, though the chip answers at all eight of its addresses.
    EXPECT_EQ(chips, (std::map<int, std::string>{{0x20, "MCP23016"},
                                                 {0x38, "PCF8574A"},
                                                 {0x48, "DS1631"},
                                                 {0x49, "DS1775"},
                                                 {0x4A, "ADS1100"},
                                                 {0x50, "24xx00"}}));
}

TEST_F(WebBench, ChangesReachTheChips) {
    ASSERT_TRUE(PanelFixture::eventually([&] { return scanned(); }));
    int status = 0;

    bench.post("/api/chip", {{"address", 0x38}, {"action", "bit"}, {"bit", 3}, {"value", 0}},
               &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(bench.sim().chip<kalo::sim::Pcf8574aModel>(0x38).latch(), 0xF7);

    json written = bench.post(
        "/api/chip",
        {{"address", 0x50}, {"action", "write"}, {"bytes", {{{"offset", 5}, {"value", 0xA5}}}}},
        &status);
    EXPECT_EQ(status, 200) << written.dump();
    EXPECT_EQ(bench.sim().chip<kalo::sim::Eeprom24xx00Model>(0x50).byteAt(5), 0xA5);
    // The reading the write was read back in, as every page hears it: the page knows it by it.
    EXPECT_EQ(written["written"], 1);
    EXPECT_EQ(written["reading"]["value"]["contents"][5], 0xA5);
    EXPECT_EQ(panelAt(0x50)["last"], written["reading"]);

    bench.post("/api/chip",
               {{"address", 0x48}, {"action", "write"}, {"register", "th"}, {"value", 28.5}},
               &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(bench.sim().chip<kalo::sim::Ds1631Model>(0x48).thRegister(), 0x1C80);

    bench.post("/api/chip",
               {{"address", 0x48},
                {"action", "configure"},
                {"register", "configuration"},
                {"fields", {{"one_shot", 1}, {"resolution", 1}}}},
               &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(bench.sim().chip<kalo::sim::Ds1631Model>(0x48).configuration() & 0x0D, 0x05);

    bench.post("/api/chip",
               {{"address", 0x4A},
                {"action", "configure"},
                {"register", "configuration"},
                {"fields", {{"gain", 2}, {"data_rate", 3}}}},
               &status);
    EXPECT_EQ(status, 200);
    json convert;
    EXPECT_TRUE(PanelFixture::eventually([&] {
        convert = panelAt(0x4A)["last"];
        return convert.contains("value") &&
               convert["value"]["registers"]["configuration"]["fields"]["gain"] == 2 &&
               convert["value"]["registers"]["configuration"]["fields"]["data_rate"] == 3;
    })) << convert.dump();
}

TEST_F(WebBench, ReadingsFollowTheChip) {
    // A DS1631 that has converted nothing is started, and shown with what it measured rather
    // than its power-up value.
    bench.sim().chip<kalo::sim::Ds1631Model>(0x48).setTemperature(31.5);
    ASSERT_TRUE(PanelFixture::eventually([&] { return scanned(); }));
    json last;
    EXPECT_TRUE(PanelFixture::eventually([&] {
        last = panelAt(0x48)["last"];
        return last.contains("value") && last["value"]["values"]["temperature"]["value"] == 31.5;
    })) << last.dump();
    EXPECT_TRUE(bench.sim().chip<kalo::sim::Ds1631Model>(0x48).converting());

    bench.sim().chip<kalo::sim::Ds1775Model>(0x49).setTemperature(-10.5);
    EXPECT_TRUE(PanelFixture::eventually([&] {
        last = panelAt(0x49)["last"];
        return last.contains("value") &&
               last["value"]["registers"]["temperature"]["value"] == -10.5;
    })) << last.dump();
    EXPECT_EQ(last["value"]["registers"]["configuration"]["fields"]["resolution"], 0);
}

TEST_F(WebBench, AChipThatStopsAnsweringShowsItsErrorNeverItsLastValue) {
    ASSERT_TRUE(PanelFixture::eventually([&] { return scanned(); }));
    json last;
    // Both chips have been read once before one of them goes.
    ASSERT_TRUE(PanelFixture::eventually([&] {
        last = panelAt(0x49)["last"];
        return last.contains("value") && panelAt(0x48)["last"].contains("value");
    })) << last.dump();
    bench.sim().removeChip(0x49);
    EXPECT_TRUE(PanelFixture::eventually([&] {
        last = panelAt(0x49)["last"];
        return last.contains("error");
    })) << last.dump();
    EXPECT_FALSE(last.contains("value")) << last.dump();
    EXPECT_EQ(last["error"]["number"], "0x80040401")
        << last.dump();  // the address not acknowledged
    EXPECT_EQ(last["error"]["text"].get<std::string>().rfind("error 0x80040401 from ", 0), 0u);
    // The other chips read on; the bridge is not taken for gone.
    EXPECT_TRUE(panelAt(0x48)["last"].contains("value"));
    EXPECT_EQ(bench.state()["bridge"]["connected"], true);

    bench.sim().addChip(std::make_shared<kalo::sim::Ds1775Model>(), 0x49);
    EXPECT_TRUE(PanelFixture::eventually([&] {
        last = panelAt(0x49)["last"];
        return last.contains("value");
    })) << last.dump();
}

TEST_F(WebBench, PanelsCarryTheChipLayersTables) {
    ASSERT_TRUE(PanelFixture::eventually([&] { return scanned(); }));
    json ds1631 = panelAt(0x48);
    ASSERT_TRUE(ds1631.is_object());
    EXPECT_EQ(ds1631["type"], "ds1631");
    std::map<std::string, std::string> encodings;
    for (const json& r : ds1631["registers"]) encodings[r["name"]] = r["encoding"];
    EXPECT_EQ(encodings, (std::map<std::string, std::string>{{"configuration", "fields"},
                                                             {"temperature", "temperature"},
                                                             {"th", "temperature"},
                                                             {"tl", "temperature"}}));
    EXPECT_EQ(ds1631["actions"][0]["name"], "start");
    EXPECT_EQ(panelAt(0x4A)["registers"][0]["encoding"], "signed_code");
    // What the page draws a panel from: what the type measures and takes.
    EXPECT_EQ(ds1631["description"]["limits"][0]["name"], "th");
    EXPECT_EQ(ds1631["description"]["limits"][0]["wears"], true);
    EXPECT_EQ(ds1631["description"]["measurements"][0]["unit"], "°C");
    EXPECT_EQ(panelAt(0x4A)["description"]["settings"][0]["name"], "supply");
    EXPECT_EQ(panelAt(0x4A)["settings"]["supply"], 5.0);
}

TEST_F(WebBench, RefusalsAndFailuresInTheToolsWords) {
    ASSERT_TRUE(PanelFixture::eventually([&] { return scanned(); }));
    struct Case {
        const char* what;
        const char* path;
        json body;
        int status;
        const char* text;  // the start of error.text
    };
    const Case cases[] = {
        {"no chip there",
         "/api/console",
         {{"op", "get"}, {"address", "0x10"}, {"register", "0"}},
         502,
         "error 0x80040401 from "},
        {"bad transfer syntax",
         "/api/console",
         {{"op", "transfer"}, {"messages", "x3 0x00"}},
         400,
         "'x3'"},
        // Addresses as the kalo tool takes them: no reserved ones, no fractions or exponents.
        {"reserved address",
         "/api/console",
         {{"op", "get"}, {"address", "0x03"}, {"register", "0"}},
         400,
         "chip address 0x03 is outside 0x08-0x77"},
        {"reserved address as a number",
         "/api/console",
         {{"op", "dump"}, {"address", 0x78}},
         400,
         "chip address 120 is outside 0x08-0x77"},
        {"address with a fraction",
         "/api/console",
         {{"op", "get"}, {"address", 3.9}, {"register", "0"}},
         400,
         "address: 3.9 is not a whole number"},
        {"address with an exponent",
         "/api/console",
         {{"op", "get"}, {"address", json::parse("1e2")}, {"register", "0"}},
         400,
         "address: 100.0 is not a whole number"},
        {"address past the largest signed number",
         "/api/console",
         {{"op", "dump"}, {"address", json::parse("9223372036854775808")}},
         400,
         "address: 9223372036854775808 is too large"},
        {"a plus sign",
         "/api/console",
         {{"op", "get"}, {"address", "+0x48"}, {"register", "0"}},
         400,
         "chip address: '+0x48' has a plus sign"},
        {"a negative zero",
         "/api/console",
         {{"op", "get"}, {"address", "0x48"}, {"register", "-0"}},
         400,
         "register: '-0' is a negative zero"},
        {"address in octal's form",
         "/api/console",
         {{"op", "get"}, {"address", "010"}, {"register", "0"}},
         400,
         "chip address: '010' has a leading 0"},
        {"reserved address in a transfer",
         "/api/console",
         {{"op", "transfer"}, {"messages", "r1@0x07"}},
         400,
         "chip address 0x07 is outside"},
        {"transfer without address",
         "/api/console",
         {{"op", "transfer"}, {"messages", "r2"}},
         400,
         "'r2': message 1 needs an address"},
        {"no panel", "/api/chip", {{"address", 0x30}, {"action", "write"}}, 404, "no chip panel"},
        {"unknown action",
         "/api/chip",
         {{"address", 0x38}, {"action", "melt"}},
         400,
         "PCF8574A: no action 'melt'"},
        {"byte too large",
         "/api/chip",
         {{"address", 0x38}, {"action", "write"}, {"value", 256}},
         400,
         "The PCF8574A register port holds 8 bits, not 256"},
        {"unknown field",
         "/api/chip",
         {{"address", 0x49}, {"action", "configure"}, {"fields", {{"colour", 1}}}},
         400,
         "The DS1775 register configuration has no field 'colour'"},
        {"a field value the chip layer refuses",
         "/api/chip",
         {{"address", 0x49},
          {"action", "configure"},
          {"register", "configuration"},
          {"fields", {{"resolution", 4}}}},
         400,
         ""},
        {"a threshold beyond the registers",
         "/api/chip",
         {{"address", 0x48}, {"action", "write"}, {"register", "th"}, {"value", 200}},
         400,
         "The temperature 200"},
        {"a read-only register",
         "/api/chip",
         {{"address", 0x48}, {"action", "write"}, {"register", "temperature"}, {"value", 20}},
         400,
         "The DS1631 register temperature is read-only"},
        {"configure without fields",
         "/api/chip",
         {{"address", 0x49}, {"action", "configure"}, {"register", "configuration"}},
         400,
         "'fields' must be an object"},
        {"EEPROM write without bytes",
         "/api/chip",
         {{"address", 0x50}, {"action", "write"}},
         400,
         "'bytes' must be a list"},
        {"chip that cannot be there",
         "/api/panel",
         {{"address", 0x38}, {"chip", "DS1631"}},
         400,
         "DS1631 cannot be at this address"},
        // The converter's supply within the chip's range, typed as every number is.
        {"a supply outside the converter's",
         "/api/panel",
         {{"address", 0x4A}, {"settings", {{"supply", 50}}}},
         400,
         "VDD 50 V is outside 2.7 to 5.5 V"},
        {"a supply in octal's form",
         "/api/panel",
         {{"address", 0x4A}, {"settings", {{"supply", "05"}}}},
         400,
         "'supply': \"05\" has a leading 0"},
        {"a setting the chip has not",
         "/api/panel",
         {{"address", 0x48}, {"settings", {{"supply", 5}}}},
         400,
         "The DS1631 has no setting 'supply'"},
        {"not simulated", "/api/sim", {{"action", "hangUp"}}, 404, "this bridge is not simulated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int status = 0;
        json answer = bench.post(c.path, c.body, &status);
        EXPECT_EQ(status, c.status) << answer.dump();
        std::string text = answer.value("error", json::object()).value("text", "");
        EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
    }
    // A body that is no JSON object.
    auto r = bench.client().Post("/api/chip", bench.withToken(), "[1,2", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
}

TEST_F(WebBench, ConsoleRunsTransfersAsI2ctransferWritesThem) {
    ASSERT_TRUE(PanelFixture::eventually([&] { return scanned(); }));
    bench.sim().chip<kalo::sim::Eeprom24xx00Model>(0x50).setByte(2, 0x42);
    bench.sim().chip<kalo::sim::Eeprom24xx00Model>(0x50).setByte(3, 0x43);
    int status = 0;
    json out =
        bench.post("/api/console", {{"op", "transfer"}, {"messages", "w1@0x50 0x02 r2"}}, &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(out["reads"], json({{0x42, 0x43}}));
    EXPECT_EQ(out["text"], "0x42 0x43\n");  // as i2ctransfer prints it
    out = bench.post("/api/console", {{"op", "get"}, {"address", "0x50"}, {"register", "3"}},
                     &status);
    EXPECT_EQ(out["value"], 0x43);
}

TEST_F(WebBench, EveryPageHearsTheReadingsAndTheTrace) {
    std::string received;
    bool sawChip = false, sawTrace = false;
    httplib::Client events("127.0.0.1", bench.panel().port());
    events.set_read_timeout(30, 0);
    auto r = events.Get("/api/events", bench.withToken(), [&](const char* data, size_t length) {
        received.append(data, length);
        sawChip = received.find("event: chip\ndata: {") != std::string::npos;
        sawTrace = received.find("event: trace\ndata: {") != std::string::npos;
        return !(sawChip && sawTrace);  // false ends the stream
    });
    EXPECT_TRUE(sawChip);
    EXPECT_TRUE(sawTrace);

    auto lines = bench.client().Get("/api/trace.jsonl", bench.withToken());
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->status, 200);
    std::istringstream in(lines->body);
    int count = 0;
    for (std::string line; std::getline(in, line); ++count) {
        json entry = json::parse(line);
        ASSERT_TRUE(entry["messages"].is_array());
        EXPECT_TRUE(entry["ack"] == "ACK" || entry["ack"] == "NACK") << line;
    }
    EXPECT_GT(count, 0);
}

// A transaction of 42 messages of 8 KiB: the trace keeps each message's length and first bytes,
// so what a page gets on opening stays small however large the transactions were.
TEST_F(WebBench, TheTraceKeepsLengthsAndFirstBytesOfLargeTransactions) {
    ASSERT_TRUE(PanelFixture::eventually([&] { return scanned(); }));
    std::vector<std::vector<std::uint8_t>> buffers(42, std::vector<std::uint8_t>(8192, 0x5A));
    std::vector<kalo::I2cMessage> messages;
    for (auto& b : buffers) messages.push_back(kalo::I2cMessage::write(0x10, b));
    for (int i = 0; i < 20; ++i) EXPECT_THROW(bench.bridge().transfer(messages), kalo::Error);

    json large;
    std::size_t stateBytes = 0;
    EXPECT_TRUE(PanelFixture::eventually([&] {
        auto r = bench.client().Get("/api/state", bench.withToken());
        if (!r || r->status != 200) return false;
        stateBytes = r->body.size();
        const json state = json::parse(r->body);
        for (const json& e : state["trace"])
            if (e["messages"].size() == 42) large = e;
        return !large.is_null();
    }));
    EXPECT_LT(stateBytes, 300'000u);
    ASSERT_FALSE(large.is_null());
    EXPECT_EQ(large["ack"], "NACK");
    EXPECT_EQ(large["messages"][41]["length"], 8192);
    EXPECT_EQ(large["messages"][41]["bytes"], json(std::vector<int>(16, 0x5A)));
    auto lines = bench.client().Get("/api/trace.jsonl", bench.withToken());
    ASSERT_TRUE(lines);
    EXPECT_LT(lines->body.size(), 5u << 20);
}

TEST_F(WebBench, UnpluggedBridgeShowsAndRecovers) {
    ASSERT_TRUE(PanelFixture::eventually([&] { return scanned(); }));
    bench.unplug();
    EXPECT_TRUE(
        PanelFixture::eventually([&] { return bench.state()["bridge"]["connected"] == false; }));
    int status = 0;
    json answer =
        bench.post("/api/chip", {{"address", 0x38}, {"action", "write"}, {"value", 1}}, &status);
    EXPECT_EQ(status, 503);
    EXPECT_NE(answer["error"]["text"].get<std::string>().find("unavailable"), std::string::npos);

    bench.reconnect();
    EXPECT_TRUE(
        PanelFixture::eventually([&] { return bench.state()["bridge"]["connected"] == true; }));
    bench.post("/api/chip", {{"address", 0x38}, {"action", "write"}, {"value", 0x0F}}, &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(bench.sim().chip<kalo::sim::Pcf8574aModel>(0x38).latch(), 0x0F);

    // Scanned again, the bus keeps its panels, and one EEPROM panel still.
    bench.post("/api/scan", json::object(), &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(bench.state()["panels"].size(), 6u);
}

}  // namespace
}  // namespace kalo::web::testing
