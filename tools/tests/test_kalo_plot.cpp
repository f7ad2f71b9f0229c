// `kalo plot`: a log drawn as SVG. The picture is checked as XML by Python's parser (a peer that
// shares nothing with the tool), for its panels, lines, gaps, axes and legend.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "RunTool.h"

namespace kalo::tool::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The structure of an SVG file as Python's xml.etree sees it, or an "error" when it does not
// parse.
constexpr const char* kDescribeSvg = R"PY(
import json, sys, xml.etree.ElementTree as ET
ns = '{http://www.w3.org/2000/svg}'
try:
    root = ET.parse(sys.argv[1]).getroot()
except ET.ParseError as e:
    print(json.dumps({'error': str(e)})); sys.exit(0)
out = {'root': root.tag, 'panels': [], 'legend': []}
for panel in root.iter(ns + 'g'):
    if panel.get('class') != 'panel': continue
    p = {'unit': panel.get('data-unit'), 'series': {}, 'times': [], 'values': []}
    for g in panel.iter(ns + 'g'):
        cls = g.get('class')
        if cls == 'series':
            ys = [float(pt.split(',')[1]) for pl in g.iter(ns + 'polyline')
                  for pt in pl.get('points').split()]
            lanes = {}
            for pl in g.iter(ns + 'polyline'):
                if pl.get('data-pin') is not None:
                    lanes.setdefault(pl.get('data-pin'), set()).update(
                        pt.split(',')[1] for pt in pl.get('points').split())
            p['series'][g.get('data-column')] = {
                'polylines': [len(pl.get('points').split()) for pl in g.iter(ns + 'polyline')],
                'points': len(list(g.iter(ns + 'circle'))),
                'top': min(ys, default=None), 'bottom': max(ys, default=None),
                'levels': {pin: len(found) for pin, found in lanes.items()}}
        elif cls == 'x-axis':
            p['times'] = [t.text for t in g.iter(ns + 'text')]
        elif cls == 'y-axis':
            p['values'] = [t.text for t in g.iter(ns + 'text')]
        elif cls == 'legend':
            out['legend'] += [t.text for t in g.iter(ns + 'text')]
    out['panels'].append(p)
print(json.dumps(out))
)PY";

class KaloPlot : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("kalo_plot_test_" + std::to_string(getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path write(const std::string& name, const std::string& text) {
        const fs::path path = folder / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Nothing when python3 is missing (the test is then skipped).
    std::optional<json> describe(const fs::path& svg) {
        const fs::path script = write("describe.py", kDescribeSvg);
        const std::string command = "python3 " + script.string() + " " + svg.string() + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return std::nullopt;
        std::string text;
        char buffer[4096];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            text.append(buffer, n);
        if (pclose(pipe) != 0) return std::nullopt;
        return json::parse(text);
    }

    fs::path folder;
};

// Ten minutes of a thermometer and a converter, one row a minute; the thermometer's reading at
// 12:04 failed, and the line of some readings after a row cut short by a crash.
constexpr const char* kLog =
    "time,elapsed_s,ds1631@0x48_degC,ads1100@0x4A_code,failed\n"
    "2026-12-18T12:00:00.000Z,0.000,20.5,100,\n"
    "2026-12-18T12:01:00.000Z,60.000,21,110,\n"
    "2026-12-18T12:02:00.000Z,120.000,21.5,120,\n"
    "2026-12-18T12:03:00.000Z,180.000,22,130,\n"
    "2026-12-18T12:04:00.000Z,240.000,,140,\"ds1631@0x48: error 0x8004020A Slave did not, "
    "acknowledge\"\n"
    "2026-12-18T12:05:00.000Z,300.000,22.5,150,\n"
    "2026-12-18T12:06:00.000Z,360.000,23,160,\n"
    "2026-12-18T12:07:00.000Z,420.000,23.5,170,\n"
    "2026-12-18T12:08:00.000Z,480.000,24,180,\n"
    "2026-12-18T12:09:00.0";

TEST_F(KaloPlot, DrawsAPanelPerUnitWithALinePerColumnBrokenAtAFailedReading) {
    const fs::path log = write("night.csv", kLog);
    const fs::path svg = folder / "night.svg";
    auto r = runKalo({"plot", log.string(), "-o", svg.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("left out 1 rows"), std::string::npos) << r.err;
    auto d = describe(svg);
    if (!d) GTEST_SKIP() << "python3 is needed to parse the SVG";
    ASSERT_FALSE(d->contains("error")) << d->dump();
    EXPECT_EQ((*d)["root"], "{http://www.w3.org/2000/svg}svg");
    ASSERT_EQ((*d)["panels"].size(), 2u) << d->dump();
    const json& degrees = (*d)["panels"][0];
    const json& codes = (*d)["panels"][1];
    EXPECT_EQ(degrees["unit"], "degC");
    EXPECT_EQ(codes["unit"], "code");
    // Four readings, the gap, four readings; the converter's line is unbroken.
    EXPECT_EQ(degrees["series"]["ds1631@0x48_degC"]["polylines"], json::array({4, 4}));
    EXPECT_EQ(codes["series"]["ads1100@0x4A_code"]["polylines"], json::array({9}));
    // Time ticks in minutes, and values that span what was read.
    EXPECT_EQ(degrees["times"].front(), "12:00");
    EXPECT_EQ(degrees["times"].back(), "12:08");
    EXPECT_EQ(degrees["values"].front(), "20");
    EXPECT_EQ(degrees["values"].back(), "24");
    EXPECT_EQ(codes["values"].front(), "100");
    EXPECT_EQ(codes["values"].back(), "180");
    const json& legend = (*d)["legend"];
    EXPECT_NE(std::find(legend.begin(), legend.end(), "ds1631@0x48_degC"), legend.end());
    EXPECT_NE(std::find(legend.begin(), legend.end(), "8 readings, 1 failed"), legend.end());
}

// Pin states are drawn as a lane a pin, each a level line that steps where the pin changed:
// P7 of the PCF8574A went low for two rows; the MCP23016's port needs sixteen lanes.
TEST_F(KaloPlot, DrawsPinStatesAsALevelLaneAPin) {
    const fs::path log = write("pins.csv",
                               "time,elapsed_s,pcf8574a@0x38_pins,mcp23016@0x20_pins,failed\n"
                               "2026-12-18T12:00:00.000Z,0.000,255,65535,\n"
                               "2026-12-18T12:01:00.000Z,60.000,127,65535,\n"
                               "2026-12-18T12:02:00.000Z,120.000,127,32767,\n"
                               "2026-12-18T12:03:00.000Z,180.000,255,65535,\n");
    const fs::path svg = folder / "pins.svg";
    auto r = runKalo({"plot", log.string(), "-o", svg.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto d = describe(svg);
    if (!d) GTEST_SKIP() << "python3 is needed to parse the SVG";
    ASSERT_FALSE(d->contains("error")) << d->dump();
    ASSERT_EQ((*d)["panels"].size(), 2u) << d->dump();  // a panel for each port
    const json& pcf = (*d)["panels"][0];
    EXPECT_EQ(pcf["values"], json::array({"P0", "P1", "P2", "P3", "P4", "P5", "P6", "P7"}));
    EXPECT_EQ(pcf["series"]["pcf8574a@0x38_pins"]["polylines"].size(), 8u);
    EXPECT_EQ((*d)["panels"][1]["values"].size(), 16u);

    // The levels, read back from the picture: P0 stays high, P7 steps low and back.
    const std::string text = [&] {
        std::ifstream in(svg);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    auto lane = [&](int pin) {
        const std::string marker = "data-pin=\"" + std::to_string(pin) + "\" points=\"";
        const auto at = text.find(marker);
        return text.substr(at + marker.size(),
                           text.find('"', at + marker.size()) - at - marker.size());
    };
    auto distinctYs = [](const std::string& points) {
        std::set<std::string> ys;
        std::istringstream in(points);
        for (std::string point; in >> point;) ys.insert(point.substr(point.find(',') + 1));
        return ys.size();
    };
    EXPECT_EQ(distinctYs(lane(0)), 1u) << lane(0);
    EXPECT_EQ(distinctYs(lane(7)), 2u) << lane(7);
}

// The runs of readings a column of a log holds, as the plot draws them: broken at a failed
// reading (an empty cell) and at a pause of the log (rows more than five times the usual spacing
// apart, which a busy machine makes by skipping slots); a line for each run of two or more, a
// point for a reading alone. {"polylines": [lengths], "points": count}.
json runsOf(const fs::path& csv, const std::string& column) {
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line);
    auto cells = [](const std::string& row) {
        std::vector<std::string> found;
        std::string cell;
        std::istringstream fields(row);
        while (std::getline(fields, cell, ',')) found.push_back(cell);
        return found;
    };
    const auto header = cells(line);
    const auto at = std::find(header.begin(), header.end(), column) - header.begin();
    const auto elapsedAt = std::find(header.begin(), header.end(), "elapsed_s") - header.begin();
    std::vector<std::pair<double, bool>> rows;  // elapsed, and whether the column was read
    while (std::getline(in, line)) {
        const auto row = cells(line);
        rows.emplace_back(std::stod(row.at(static_cast<std::size_t>(elapsedAt))),
                          static_cast<std::size_t>(at) < row.size() && !row[at].empty());
    }
    std::vector<double> gaps;
    for (std::size_t i = 1; i < rows.size(); ++i) gaps.push_back(rows[i].first - rows[i - 1].first);
    std::sort(gaps.begin(), gaps.end());
    const double pause = gaps.empty() ? 0 : 5 * gaps[gaps.size() / 2];
    json runs = {{"polylines", json::array()}, {"points", 0}};
    int run = 0;
    auto end = [&] {
        if (run == 1) runs["points"] = runs["points"].get<int>() + 1;
        if (run > 1) runs["polylines"].push_back(run);
        run = 0;
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0 && pause > 0 && rows[i].first - rows[i - 1].first > pause) end();
        if (rows[i].second)
            ++run;
        else
            end();
    }
    end();
    return runs;
}

TEST_F(KaloPlot, DrawsWhatKaloLogWrote) {
    const fs::path log = folder / "sim.csv";
    auto logged = runKalo({"--sim", "log", "ds1631", "ds1775", "ds1775@0x4C", "-i", "0.05", "-n",
                           "4", "-o", log.string()});
    ASSERT_EQ(logged.exitCode, 0) << logged.err;
    const fs::path svg = folder / "sim.svg";
    auto r = runKalo({"--json", "plot", log.string(), "-o", svg.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.json()["rows"], 4);
    auto d = describe(svg);
    if (!d) GTEST_SKIP() << "python3 is needed to parse the SVG";
    ASSERT_EQ((*d)["panels"].size(), 1u) << d->dump();
    const json& series = (*d)["panels"][0]["series"];
    // Four readings in one line, unless a slow machine made one of them fail or paused the log
    // (the log then shows it).
    const json runs = runsOf(log, "ds1631@0x48_degC");
    std::ostringstream logText;
    logText << std::ifstream(log).rdbuf();
    EXPECT_TRUE(!runs["polylines"].empty() || runs["points"] > 0) << logText.str();
    EXPECT_EQ(series["ds1631@0x48_degC"]["polylines"], runs["polylines"]) << logText.str();
    EXPECT_EQ(series["ds1631@0x48_degC"]["points"], runs["points"]) << logText.str();
    // The missing chip: no line, and the legend says why.
    EXPECT_EQ(series["ds1775@0x4C_degC"]["polylines"], json::array());
    const json& legend = (*d)["legend"];
    EXPECT_NE(std::find(legend.begin(), legend.end(), "0 readings, 4 failed"), legend.end());
}

// Any finite numbers plot in bounded time and memory: values so large that a tick step is below
// their precision, the largest and smallest doubles; and any bytes in a column's name (a
// control character, bytes that are no UTF-8) still make a picture that is XML.
TEST_F(KaloPlot, AnyFiniteLogMakesAPictureInBoundedTime) {
    struct Case {
        const char* what;
        std::string column;
        std::vector<std::string> values;
        std::size_t panels;
    };
    const Case cases[] = {
        {"values near 1e16", "big_u", {"1e16", "10000000000000002", "10000000000000004"}, 1},
        {"the widest span", "wide_u", {"-1.7976931348623157e308", "1.7976931348623157e308"}, 1},
        {"the smallest values", "small_u", {"5e-324", "1e-320", "2.2e-308"}, 1},
        {"a control character",
         "temp\x01_deg\x1b"
         "C",
         {"20", "21"},
         1},
        {"no UTF-8", "temp\xff\xfe_deg\xc3", {"20", "21"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = "time,elapsed_s," + c.column + ",failed\n";
        for (std::size_t i = 0; i < c.values.size(); ++i)
            text += "2026-12-18T12:0" + std::to_string(i) + ":00.000Z," + std::to_string(i * 60) +
                    ".000," + c.values[i] + ",\n";
        const fs::path log = write("odd.csv", text);
        const fs::path svg = folder / "odd.svg";
        fs::remove(svg);
        RunOptions options;
        options.limit = std::chrono::seconds(20);
        auto r = runKalo({"plot", log.string(), "-o", svg.string()}, options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_LT(fs::file_size(svg), 200'000u);
        auto d = describe(svg);
        if (!d) GTEST_SKIP() << "python3 is needed to parse the SVG";
        ASSERT_FALSE(d->contains("error")) << d->dump();
        ASSERT_EQ((*d)["panels"].size(), c.panels) << d->dump();
        const json& values = (*d)["panels"][0]["values"];
        EXPECT_GE(values.size(), 2u) << d->dump();
        EXPECT_LE(values.size(), 12u) << d->dump();
    }
}

// A million rows draw at the picture's resolution: a thermometer that reads about 20 degC but
// once 80, and five expander ports whose pins change at every row but for P3 of the first, which
// stays high but for one row. The spike and the glitch stay visible; the picture stays small.
TEST_F(KaloPlot, AMillionRowsDrawAtThePicturesResolutionWithTheirSpikesAndEdges) {
    constexpr std::size_t kRows = 1'000'000, kSpike = 600'000, kGlitch = 300'000;
    const fs::path log = folder / "million.csv";
    {
        std::ofstream out(log, std::ios::binary);
        out << "time,elapsed_s,ds1631@0x48_degC,pcf8574a@0x38_pins,pcf8574a@0x39_pins,"
               "pcf8574a@0x3A_pins,mcp23016@0x20_pins,mcp23016@0x21_pins,failed\n";
        char row[256];
        for (std::size_t i = 0; i < kRows; ++i) {
            const unsigned s = static_cast<unsigned>(i % 60),
                           m = static_cast<unsigned>(i / 60 % 60),
                           h = static_cast<unsigned>(i / 3600);
            const double degC = i == kSpike ? 80.0 : 20.0 + static_cast<double>(i % 7) / 10;
            const unsigned changing = static_cast<unsigned>(i * 2654435761u);
            const unsigned first = (changing & 0xF7u) | (i == kGlitch ? 0u : 0x08u);
            std::snprintf(row, sizeof row,
                          "2026-12-%02uT%02u:%02u:%02u.000Z,%zu.000,%.1f,%u,%u,%u,%u,%u,\n",
                          1 + h / 24, h % 24, m, s, i, degC, first, (changing >> 8) & 0xFFu,
                          (changing >> 16) & 0xFFu, changing & 0xFFFFu, (changing >> 12) & 0xFFFFu);
            out << row;
        }
    }
    const fs::path svg = folder / "million.svg";
    RunOptions options;
    options.limit = std::chrono::seconds(120);
    auto r = runKalo({"plot", log.string(), "-o", svg.string()}, options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_LE(fs::file_size(svg), 2'000'000u);
    fs::remove(log);
    auto d = describe(svg);
    if (!d) GTEST_SKIP() << "python3 is needed to parse the SVG";
    ASSERT_FALSE(d->contains("error")) << d->dump().substr(0, 2000);
    ASSERT_EQ((*d)["panels"].size(), 6u);
    const json& degrees = (*d)["panels"][0]["series"]["ds1631@0x48_degC"];
    EXPECT_EQ((*d)["panels"][0]["values"].back(), "80");
    // The readings near 20 keep to the bottom of the 240-pixel panel; the spike reaches its top.
    EXPECT_GT(degrees["bottom"].get<double>() - degrees["top"].get<double>(), 200) << degrees;
    const json& first = (*d)["panels"][1]["series"]["pcf8574a@0x38_pins"]["levels"];
    for (const char* pin : {"0", "1", "2", "3", "4", "7"})
        EXPECT_EQ(first[pin], 2) << "pin " << pin << " changes, and P3 once: " << first;
}

TEST_F(KaloPlot, RefusesWhatIsNoLogAndWritesNothing) {
    struct Case {
        std::string name;
        std::string path;
        std::string message;
    };
    const std::vector<Case> cases{
        {"missing", (folder / "none.csv").string(), "cannot open"},
        {"a folder", folder.string(), "is not a regular file"},
        {"empty", write("empty.csv", "").string(), "is empty"},
        {"another CSV", write("other.csv", "a,b,c\n1,2,3\n").string(), "is not a CSV log"},
        {"a header only", write("header.csv", "time,elapsed_s,ds1631@0x48_degC,failed\n").string(),
         "holds no rows"},
        {"rows that do not parse",
         write("junk.csv", "time,elapsed_s,ds1631@0x48_degC,failed\nyesterday,0,20,\n").string(),
         "line 2 is the first"},
        {"binary", write("zero.csv", std::string(100000, '\0')).string(), "longer than"},
    };
    const fs::path svg = folder / "out.svg";
    for (const auto& c : cases) {
        auto r = runKalo({"plot", c.path, "-o", svg.string()});
        EXPECT_EQ(r.exitCode, 1) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(fs::exists(svg)) << c.name;
    }
    EXPECT_EQ(runKalo({"plot", write("ok.csv", kLog).string()}).exitCode, 2) << "no -o";
    auto unwritable = runKalo({"plot", (folder / "ok.csv").string(), "-o", "/nonexistent/x.svg"});
    EXPECT_EQ(unwritable.exitCode, 1);
    EXPECT_NE(unwritable.err.find("cannot write /nonexistent/x.svg"), std::string::npos)
        << unwritable.err;
}

}  // namespace
}  // namespace kalo::tool::test
