// A simulated bench as text: addresses with multiplexer channels, chip and sense specifications,
// moments as ISO 8601, and setting and showing what chips sense through each model's sensed().

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "kalo_sim/kalo_sim.h"
#include "kalo_simtext/BenchText.h"
#include "kalo_simtext/IsoTime.h"

namespace kalo::sim::text {
namespace {

// A chip that senses a moment, as a clock chip's model does: Unix seconds, 2000..2099.
class ClockModel : public ChipModel {
  public:
    std::string_view typeName() const override { return "testclock"; }
    AddressRange addressRange() const override { return {0x68, 0x68}; }
    std::vector<Sensed> sensed() const override {
        auto guard = lock();
        return {{"time", kUnixSeconds, 946684800.0, 4102444799.0, time_, false}};
    }

  protected:
    bool onAddress(bool) override { return true; }
    bool onWrite(std::uint8_t) override { return true; }
    std::uint8_t onRead() override { return 0; }
    void onPowerCycle() override {}
    void onSense(std::string_view, double value) override {
        auto guard = lock();
        time_ = value;
    }

  private:
    double time_ = 946684800.0;
};

const bool kClockRegistered = [] {
    registerChipModel("testclock", [] { return std::make_shared<ClockModel>(); });
    return true;
}();

std::string failure(auto call) {
    try {
        call();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(accepted)";
}

TEST(BenchText, ReadsAddressesOnTheBridgeAndBehindAMultiplexerChannel) {
    struct Good {
        const char* text;
        ChipAddress expected;
    };
    for (const Good& g : {Good{"0x48", ChipAddress(0x48)}, Good{"72", ChipAddress(0x48)},
                          Good{"0", ChipAddress(0x00)}, Good{"0x7f", ChipAddress(0x7F)},
                          Good{"0x70/1/0x76", ChipAddress(0x70, 1, 0x76)},
                          Good{"112/0x7/118", ChipAddress(0x70, 7, 0x76)}}) {
        EXPECT_EQ(parseChipAddress(g.text), g.expected) << g.text;
        EXPECT_EQ(parseChipAddress(g.expected.text()), g.expected) << g.text;
    }
    EXPECT_EQ(ChipAddress(0x70, 1, 0x76).text(), "0x70/1/0x76");
    struct Bad {
        const char* text;
        const char* message;
    };
    for (const Bad& b :
         {Bad{"", "missing address"}, Bad{"0x80", "bad address \"0x80\""}, Bad{"048", "leading 0"},
          Bad{"x", "x"}, Bad{"0x70/8/0x48", "bad channel \"8\" in \"0x70/8/0x48\" (0..7)"},
          Bad{"0x70/-1/0x48", "bad channel"}, Bad{"0x70//0x48", "missing channel"},
          Bad{"0x80/1/0x48", "bad multiplexer address"}, Bad{"0x70/1/0x80", "bad address"},
          Bad{"0x70/1", "MUX/CHANNEL/ADDR"}, Bad{"0x70/1/0x48/2", "MUX/CHANNEL/ADDR"}}) {
        const std::string why = failure([&] { parseChipAddress(b.text); });
        EXPECT_NE(why.find(b.message), std::string::npos) << b.text << ": " << why;
    }
}

TEST(BenchText, ReadsChipAndSenseSpecifications) {
    const ChipSpec chip = parseChipSpec("DS1631@0x70/1/0x48");
    EXPECT_EQ(chip.type, "DS1631");
    EXPECT_EQ(chip.where, ChipAddress(0x70, 1, 0x48));
    const SenseSpec time = parseSenseSpec("0x68:time=2027-01-03T12:00:00");
    EXPECT_EQ(time.where, ChipAddress(0x68));
    EXPECT_EQ(time.quantity, "time");
    EXPECT_EQ(time.value, "2027-01-03T12:00:00") << "the time's own colons are the value's";
    const SenseSpec behind = parseSenseSpec("0x70/1/0x76:temperature=-3.5");
    EXPECT_EQ(behind.where, ChipAddress(0x70, 1, 0x76));
    EXPECT_EQ(behind.value, "-3.5");
    struct Bad {
        std::function<void()> parse;
        const char* message;
    };
    for (const Bad& b : std::vector<Bad>{
             {[] { parseChipSpec("lm75@0x48"); }, "unknown chip type \"lm75\" (known: ds1631, "},
             {[] { parseChipSpec("ds1631"); }, "takes TYPE@ADDR"},
             {[] { parseChipSpec("ds1631@"); }, "missing address in \"ds1631@\""},
             {[] { parseChipSpec("ds1631@0x70/9/0x48"); }, "bad channel"},
             {[] { parseSenseSpec("0x48"); }, "takes ADDR:QUANTITY=VALUE"},
             {[] { parseSenseSpec("0x48:temperature"); }, "takes ADDR:QUANTITY=VALUE"},
             {[] { parseSenseSpec("0x48:=1"); }, "takes ADDR:QUANTITY=VALUE"},
             {[] { parseSenseSpec(":temperature=1"); }, "missing address"},
             {[] { parseSenseSpec("0x70/1:temperature=1"); }, "MUX/CHANNEL/ADDR"},
         }) {
        const std::string why = failure(b.parse);
        EXPECT_NE(why.find(b.message), std::string::npos) << why;
    }
}

TEST(BenchText, ReadsAndWritesMomentsAsIso8601InUtc) {
    constexpr double kNoonThirdJanuary2027 = 1798977600.0;
    for (const char* text :
         {"2027-01-03T12:00:00", "2027-01-03T12:00", "2027-01-03T12:00:00Z", "2027-01-03 12:00:00",
          "2027-01-03T14:00:00+02:00", "2027-01-03T06:30-05:30"})
        EXPECT_EQ(parseIsoTime(text), kNoonThirdJanuary2027) << text;
    EXPECT_EQ(parseIsoTime("1970-01-01T00:00:00Z"), 0.0);
    EXPECT_EQ(parseIsoTime("2000-02-29T23:59:59"), 951868799.0) << "a leap day";
    EXPECT_EQ(isoTime(kNoonThirdJanuary2027), "2027-01-03T12:00:00Z");
    EXPECT_EQ(isoTime(kNoonThirdJanuary2027 + 0.999), "2027-01-03T12:00:00Z") << "whole seconds";
    EXPECT_EQ(isoTime(951868799.0), "2000-02-29T23:59:59Z");
    EXPECT_EQ(isoTime(-1.0), "1969-12-31T23:59:59Z");
    for (const char* bad :
         {"2027-02-29T00:00:00", "2027-01-03", "2027-01-03T24:00:00", "2027-01-03T12:60",
          "2027-1-3T12:00:00", "2027-01-03T12:00:00+2", "2027-01-03T12:00:00 UTC",
          "2027-01-03T12:00:00.5", "1798977600", "nan", ""}) {
        EXPECT_THROW(parseIsoTime(bad), std::invalid_argument) << bad;
    }
    EXPECT_NE(failure([] { parseIsoTime("tomorrow"); }).find("YYYY-MM-DDTHH:MM[:SS] in UTC"),
              std::string::npos);
}

TEST(BenchText, SetsAndShowsWhatEachChipSensesByItsOwnDeclaration) {
    ASSERT_TRUE(kClockRegistered);
    auto bridge = SimulatedBridge::Builder()
                      .inMemory()
                      .withChip("testclock", 0x68)
                      .withChip("tca9548a", 0x70)
                      .withChip("ds1631", ChipAddress(0x70, 1, 0x48))
                      .withChip("pcf8574a", 0x38)
                      .build();
    EXPECT_EQ(setSensed(*bridge, parseChipAddress("0x68"), "time", "2027-01-03T14:00:00+02:00"),
              "testclock@0x68 time 2027-01-03T12:00:00Z");
    EXPECT_EQ(bridge->chipAt(0x68).sensed().at(0).value, 1798977600.0);
    EXPECT_EQ(setSensed(*bridge, parseSenseSpec("0x70/1/0x48:temperature=30.5")),
              "ds1631@0x70/1/0x48 temperature 30.5 degC");
    EXPECT_EQ(setSensed(*bridge, ChipAddress(0x38), "pins", "0x0F"), "pcf8574a@0x38 pins 0x0F");
    EXPECT_EQ(setSensed(*bridge, ChipAddress(0x70, 1, 0x48), "temperature", -10.25),
              "ds1631@0x70/1/0x48 temperature -10.25 degC");
    EXPECT_EQ(describeSensed(*bridge),
              "pcf8574a@0x38 pins 0x0F\n"
              "testclock@0x68 time 2027-01-03T12:00:00Z\n"
              "ds1631@0x70/1/0x48 temperature -10.25 degC");

    struct Bad {
        const char* spec;
        const char* message;
    };
    for (const Bad& b : {
             Bad{"0x68:time=1999-12-31T23:59:59",
                 "time: 1999-12-31T23:59:59 is outside what the chip senses, "
                 "2000-01-01T00:00:00Z..2099-12-31T23:59:59Z"},
             Bad{"0x68:time=1798977600", "is no date and time"},
             Bad{"0x70/1/0x48:temperature=126",
                 "temperature: 126 is outside what the chip senses, -55..125 degC"},
             Bad{"0x70/1/0x48:temperature=warm", "temperature: "},
             Bad{"0x70/1/0x48:pins=1", "ds1631@0x70/1/0x48 senses no pins (it senses temperature)"},
             Bad{"0x70:temperature=1", "tca9548a@0x70 senses no temperature (it senses nothing)"},
             Bad{"0x70/2/0x48:temperature=1", "no chip at 0x70/2/0x48"},
             Bad{"0x48:temperature=1", "no chip at 0x48"},
             Bad{"0x38:pins=1.5", "pins: "},
             Bad{"0x38:pins=0x100", "outside what the chip senses, 0x00..0xFF"},
         }) {
        const std::string why = failure([&] { setSensed(*bridge, parseSenseSpec(b.spec)); });
        EXPECT_NE(why.find(b.message), std::string::npos) << b.spec << ": " << why;
    }
    EXPECT_EQ(describeSensed(*bridge),
              "pcf8574a@0x38 pins 0x0F\n"
              "testclock@0x68 time 2027-01-03T12:00:00Z\n"
              "ds1631@0x70/1/0x48 temperature -10.25 degC")
        << "a refused value changes nothing";
}

// Each row of the table: its words, for the rows of one type.
std::vector<std::vector<std::string>> rowsOf(const std::string& table, const std::string& type) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> row;
        for (std::string word; words >> word;) row.push_back(word);
        if (!row.empty() && row.front() == type) rows.push_back(row);
    }
    return rows;
}

TEST(BenchText, TheQuantityTableIsMadeFromEachTypesModel) {
    const std::string table = quantityTable();
    using Rows = std::vector<std::vector<std::string>>;
    EXPECT_EQ(rowsOf(table, "TYPE"), (Rows{{"TYPE", "QUANTITY", "UNIT", "RANGE", "DEFAULT"}}));
    EXPECT_EQ(rowsOf(table, "ds1631"), (Rows{{"ds1631", "temperature", "degC", "-55..125", "25"}}));
    EXPECT_EQ(rowsOf(table, "mcp23016"),
              (Rows{{"mcp23016", "pins", "bits", "0x0000..0xFFFF", "0xFFFF"}}));
    EXPECT_EQ(rowsOf(table, "testclock"),
              (Rows{{"testclock", "time", "ISO", "8601,", "UTC",
                     "2000-01-01T00:00:00Z..2099-12-31T23:59:59Z", "2000-01-01T00:00:00Z"}}))
        << "a registered model's too";
    EXPECT_EQ(rowsOf(table, "tca9548a"), Rows{}) << "it senses nothing";
    EXPECT_EQ(table.rfind("What each chip type senses", 0), 0u) << table;
}

}  // namespace
}  // namespace kalo::sim::text
