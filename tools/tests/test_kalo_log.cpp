// `kalo log` end to end: rows of several chips from a simulated bridge on a pseudo-terminal, past
// failed readings, into a file it appends to, and across an unplugged and replugged bridge.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "RunTool.h"
#include "kalo_sim/kalo_sim.h"

namespace kalo::tool::test {
namespace {

using nlohmann::json;
using sim::SimulatedBridge;
namespace fs = std::filesystem;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A bridge on a pseudo-terminal, reached through a symbolic link that the test points at the
// bridge's terminal again after a replug (as /dev/serial/by-id/... does for a real adapter), and
// a folder for the log files.
class KaloLog : public ::testing::Test {
  protected:
    void SetUp() override {
        bridge = SimulatedBridge::Builder().withDefaultChips().timeScale(0.05).build();
        folder = fs::temp_directory_path() /
                 ("kalo_log_test_" + std::to_string(getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        link = folder / "bridge";
        pointLink();
    }
    void TearDown() override { fs::remove_all(folder); }

    void pointLink() {
        const fs::path next = folder / "bridge.next";
        fs::remove(next);
        fs::create_symlink(bridge->devicePath(), next);
        fs::rename(next, link);  // atomically: the tool never sees the link missing
    }

    RunResult kalo(const std::vector<std::string>& args) {
        std::vector<std::string> all{"--port", link.string()};
        all.insert(all.end(), args.begin(), args.end());
        return runKalo(all);
    }

    std::unique_ptr<SimulatedBridge> bridge;
    fs::path folder, link;
};

TEST_F(KaloLog, SeveralChipsInOneRowWithBothTimestamps) {
    bridge->chip<sim::Ds1631Model>(0x48).setTemperature(21.5);
    bridge->chip<sim::Ds1775Model>(0x49).setTemperature(
        -3.5);  // a 9-bit step: the chip powers up at 9 bits
    bridge->chip<sim::Ads1100Model>(0x4A).setInputVoltage(1.0);
    auto r = kalo({"log", "ds1631@0x48", "ds1775@0x49", "ads1100@0x4A", "pcf8574a", "--interval",
                   "0.1", "--count", "3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto rows = lines(r.out);
    ASSERT_EQ(rows.size(), 4u) << r.out;
    EXPECT_EQ(rows[0],
              "time,elapsed_s,ds1631@0x48_degC,ds1775@0x49_degC,ads1100@0x4A_code,"
              "pcf8574a@0x38_pins,failed");
    double previous = -1;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        // 2026-12-18T18:52:25.123Z,0.000,21.5,-3.5,6554,255,
        std::istringstream row(rows[i]);
        std::string time, elapsed;
        std::getline(row, time, ',');
        std::getline(row, elapsed, ',');
        EXPECT_EQ(time.size(), 24u) << time;
        EXPECT_EQ(time[10], 'T');
        EXPECT_EQ(time.back(), 'Z');
        EXPECT_EQ(time[19], '.');
        EXPECT_GT(std::stod(elapsed), previous);
        previous = std::stod(elapsed);
        std::string rest;
        std::getline(row, rest);
        // 1 V at gain 1, 8 SPS, VDD 5 V: 32768 * 1 / 5 codes.
        EXPECT_EQ(rest, "21.5,-3.5,6554,255,") << rows[i];
    }
    // The first row is taken at the start: its elapsed time is the few instructions between
    // (a millisecond or so under a sanitizer), not the interval.
    EXPECT_LT(std::stod(rows[1].substr(25, 5)), 0.05);
    EXPECT_NE(r.err.find("3 rows"), std::string::npos) << r.err;
}

TEST_F(KaloLog, AFailedReadingLeavesItsCellEmptyAndTheLogGoesOn) {
    bridge->removeChip(0x49);
    auto r = kalo({"log", "ds1631", "ds1775@0x49", "--interval", "0.05", "--count", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto rows = lines(r.out);
    ASSERT_EQ(rows.size(), 3u) << r.out;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        // Quoted: the chip layer's description holds a comma.
        EXPECT_NE(rows[i].find(",25,,\"ds1775@0x49: error 0x80040401 No chip acknowledged"),
                  std::string::npos)
            << rows[i];
    }
    EXPECT_NE(r.err.find("ds1631@0x48_degC 0, ds1775@0x49_degC 2"), std::string::npos) << r.err;

    // The same as JSON lines: null for the failed reading, and why; the summary last.
    auto j = kalo({"--json", "log", "ds1631", "ds1775@0x49", "-i", "0.05", "-n", "2"});
    ASSERT_EQ(j.exitCode, 0) << j.err;
    auto objects = j.jsonLines();
    ASSERT_EQ(objects.size(), 3u) << j.out;
    EXPECT_EQ(objects[0]["ds1631@0x48_degC"], 25.0);
    EXPECT_TRUE(objects[0]["ds1775@0x49_degC"].is_null());
    EXPECT_EQ(objects[1]["failed"]["ds1775@0x49_degC"]["number"], "0x80040401");
    EXPECT_EQ(objects[2]["summary"]["rows"], 2);
    EXPECT_EQ(objects[2]["summary"]["readings_failed"]["ds1775@0x49_degC"], 2);

    // Nothing read at all is a failure of the command.
    bridge->removeChip(0x48);
    auto none = kalo({"log", "ds1631", "-i", "0.05", "-n", "2"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.err.find("no reading succeeded"), std::string::npos) << none.err;
}

TEST_F(KaloLog, AppendsToAFileWithOneHeaderAndRefusesAFileOfOtherColumns) {
    const fs::path file = folder / "night.csv";
    for (int run = 0; run < 2; ++run) {
        auto r = kalo({"log", "ds1631", "ads1100", "-i", "0.05", "-n", "2", "-o", file.string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "");  // the rows went to the file
    }
    auto rows = lines(fileText(file));
    ASSERT_EQ(rows.size(), 5u) << fileText(file);
    EXPECT_EQ(rows[0], "time,elapsed_s,ds1631@0x48_degC,ads1100@0x4A_code,failed");
    EXPECT_EQ(rows[3].substr(24, 7), ",0.000,") << "the second run starts its own clock";

    const std::string before = fileText(file);
    auto other = kalo({"log", "ds1775", "-o", file.string()});
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_NE(other.err.find("holds a log of other columns"), std::string::npos) << other.err;
    EXPECT_EQ(fileText(file), before);

    auto folderOutput = kalo({"log", "ds1631", "-o", folder.string()});
    EXPECT_EQ(folderOutput.exitCode, 1);
    EXPECT_NE(folderOutput.err.find("Is a directory"), std::string::npos) << folderOutput.err;
}

TEST(KaloLogJson, OneRowNeedsNoIntervalAndCodesAndPinsAreIntegers) {
    auto r = runKalo({"--sim", "--json", "log", "ads1100", "pcf8574a", "--count", "1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto objects = r.jsonLines();
    ASSERT_EQ(objects.size(), 2u) << r.out;  // the row and the summary
    EXPECT_TRUE(objects[0]["ads1100@0x4A_code"].is_number_integer()) << r.out;
    EXPECT_EQ(objects[0]["pcf8574a@0x38_pins"], 255);
    EXPECT_TRUE(objects[0]["pcf8574a@0x38_pins"].is_number_integer()) << r.out;

    // A log that reads nothing fails; its error says the bridge was the simulated one.
    auto failed = runKalo({"--sim", "--json", "log", "ds1631@0x4F", "--count", "1"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_NE(failed.out.find("\"simulated\":true"), std::string::npos) << failed.out;
}

// Every chip type that measures can be logged: one whose values depend on a setting and that has
// no raw value beside them (the INA219, for its shunt resistance) logs its first value for the
// setting's default.
TEST(KaloLogJson, ChipsWhoseValuesDependOnASettingAreLoggedForItsDefault) {
    auto r = runKalo({"--sim", "--sim-chip", "ina219@0x40", "--sim-sense", "0x40:current=0.25",
                      "--json", "log", "ina219@0x40", "--count", "1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto objects = r.jsonLines();
    ASSERT_EQ(objects.size(), 2u) << r.out;
    // 0.25 A through the default 0.1 ohm.
    EXPECT_NEAR(objects[0]["ina219@0x40_V"].get<double>(), 0.025, 1e-5) << r.out;
}

// A file whose last line lacks its newline: a header typed by hand, or a row cut short by a full
// disk. The rows appended start on a line of their own, later runs append as well, and the plot
// reads every whole row (the cut one it leaves out, and says so).
TEST_F(KaloLog, AppendsOnAFreshLineToAFileWhoseLastLineLacksItsNewline) {
    const std::string header = "time,elapsed_s,ds1631@0x48_degC,failed";
    const std::string row = "2026-12-18T18:52:25.123Z,0.000,21.5,";
    struct Case {
        const char* what;
        std::string before;    // the file as found
        std::size_t keptRows;  // of it, whole rows that the plot reads
        std::size_t cutRows;   // of it, rows the plot leaves out
    };
    const Case cases[] = {
        {"a header typed by hand", header, 0, 0},
        {"a row cut short", header + "\n" + row + "\n" + row.substr(0, 30), 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = folder / "cut.csv";
        fs::remove(file);
        std::ofstream(file, std::ios::binary) << c.before;
        for (int run = 0; run < 2; ++run) {
            auto r = kalo({"log", "ds1631", "-i", "0.05", "-n", "2", "-o", file.string()});
            ASSERT_EQ(r.exitCode, 0) << r.err;
        }
        const std::string text = fileText(file);
        ASSERT_EQ(text.rfind(c.before + "\n", 0), 0u) << "the file as it was, then a newline:\n"
                                                      << text;
        auto rows = lines(text);
        EXPECT_EQ(rows[0], header);
        std::size_t appended = 0;
        for (const std::string& line : lines(text.substr(c.before.size() + 1))) {
            // One row a line: a time, its four fields, nothing glued on.
            EXPECT_EQ(std::count(line.begin(), line.end(), ','), 3) << line;
            EXPECT_EQ(line.find('T'), 10u) << line;
            ++appended;
        }
        EXPECT_EQ(appended, 4u) << text;

        auto plot = runKalo({"--json", "plot", file.string(), "-o", (folder / "cut.svg").string()});
        ASSERT_EQ(plot.exitCode, 0) << plot.err;
        EXPECT_EQ(plot.json()["rows"], 4 + c.keptRows) << plot.out;
        EXPECT_EQ(plot.json().value("rows_skipped", 0u), c.cutRows) << plot.out;
    }
}

// A slave that holds SDA low fails every reading; with --recover-after 2 the log frees the bus
// after the second failed row and reads again. Without it, the bus stays held.
TEST_F(KaloLog, RecoverAfterFreesAHeldBusAndTheLogGoesOn) {
    bridge->holdSda(0x50);
    auto held = kalo({"log", "ds1775", "-i", "0.05", "-n", "2"});
    EXPECT_TRUE(bridge->sdaHeld()) << held.err;
    auto r = kalo({"log", "ds1775", "-i", "0.05", "-n", "4", "--recover-after", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("bus recovery: the bus is free"), std::string::npos) << r.err;
    auto rows = lines(r.out);
    ASSERT_EQ(rows.size(), 5u) << r.out;
    EXPECT_NE(rows[2].find(",,ds1775@0x49: error"), std::string::npos) << rows[2];
    EXPECT_NE(rows[4].find(",25,"), std::string::npos) << rows[4];
}

TEST_F(KaloLog, StopsAfterTheDuration) {
    auto r = kalo({"log", "ds1775", "--interval", "0.1", "--duration", "0.35"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Rows at 0, 0.1, 0.2 and 0.3 s, or fewer when the machine is too busy to keep the pace.
    auto rows = lines(r.out);
    EXPECT_GE(rows.size(), 2u);
    EXPECT_LE(rows.size(), 5u) << r.out;
}

TEST(KaloLogUsage, RefusesWhatCannotBeLoggedWithExitTwo) {
    const std::vector<std::vector<std::string>> cases{
        {"log"},
        {"log", "ds1631", "--count", "3"},
        {"log", "ds1631", "--duration", "1h"},
        {"log", "ds1631", "--interval", "nan"},
        {"log", "ds1631", "--interval", "inf"},
        {"log", "ds1631", "--interval", "0"},
        {"log", "ds1631", "--interval", "-1"},
        {"log", "ds1631", "--interval", "2w"},
        {"log", "ds1631", "--interval", "1", "--count", "0"},
        {"log", "ds1631", "--interval", "1", "--count", "1.5"},
        {"log", "ds1631", "--format", "xml"},
        {"log", "ds1631", "--vref", "nan"},
        {"log", "eeprom"},
        {"log", "ds1631@0x20"},
        {"log", "ds1631@"},
        {"log", "ds1631", "ds1631@0x48"},
        {"--json", "log", "ds1631", "--format", "csv"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> all{"--sim"};
        all.insert(all.end(), args.begin(), args.end());
        auto r = runKalo(all);
        std::string line;
        for (const auto& a : args) line += a + " ";
        EXPECT_EQ(r.exitCode, 2) << line << "\n" << r.out << r.err;
        EXPECT_EQ(r.out.find("time,"), std::string::npos) << line << ": nothing logged";
    }
}

// ---- the bridge unplugged and plugged back --------------------------------------------------

// The tool as a process of its own, to be stopped with Ctrl-C (SIGINT) when the test has seen
// enough; its output goes to files.
class RunningKalo {
  public:
    RunningKalo(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> strings{KALO_TOOL_PROGRAM};
        strings.insert(strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : strings) argv.push_back(s.data());
        argv.push_back(nullptr);
        const int spawned =
            posix_spawn(&pid_, KALO_TOOL_PROGRAM, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) throw std::runtime_error("cannot start kalo");
    }
    ~RunningKalo() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    /// Ctrl-C, then the exit code (-1 when it had to be killed).
    int interrupt() {
        kill(pid_, SIGINT);
        for (int i = 0; i < 600; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

  private:
    pid_t pid_ = 0;
};

// Waits (for up to a minute: the machine may be loaded) until `done` holds for the log's rows.
bool waitForRows(const fs::path& file,
                 const std::function<bool(const std::vector<std::string>&)>& done) {
    for (int i = 0; i < 1200; ++i) {
        if (done(lines(fileText(file)))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

long countRows(const std::vector<std::string>& rows, const std::string& part) {
    return std::count_if(rows.begin(), rows.end(),
                         [&](const std::string& r) { return r.find(part) != std::string::npos; });
}

TEST_F(KaloLog, ABridgeUnpluggedAndPluggedBackIsOpenedAgainAndTheLogGoesOn) {
    const fs::path file = folder / "log.csv";
    RunningKalo tool({"--port", link.string(), "log", "ds1631", "ds1775", "ads1100", "--interval",
                      "0.1", "--output", file.string()},
                     folder / "out.txt", folder / "err.txt");
    const std::string good = ",25,25,0,";
    ASSERT_TRUE(waitForRows(file, [&](auto& rows) { return countRows(rows, good) >= 3; }))
        << fileText(file) << fileText(folder / "err.txt");

    // Unplugged: the line hangs up on the next START instead of answering it, and the device
    // node goes with it (the terminal's number is freed and may soon be another program's).
    fs::remove(link);
    bridge->inject(sim::Fault::hangUp(0x80));
    ASSERT_TRUE(waitForRows(file, [&](auto& rows) { return countRows(rows, ",,,,") >= 3; }))
        << fileText(file) << fileText(folder / "err.txt");

    // Plugged back in: a new terminal, which the link points at again; the chips sense 30 degC.
    bridge->chip<sim::Ds1631Model>(0x48).setTemperature(30.0);
    bridge->chip<sim::Ds1775Model>(0x49).setTemperature(30.0);
    bridge->reconnect();
    pointLink();
    ASSERT_TRUE(waitForRows(file, [&](auto& rows) { return countRows(rows, ",30,30,0,") >= 3; }))
        << fileText(file) << fileText(folder / "err.txt");
    EXPECT_EQ(tool.interrupt(), 0) << fileText(folder / "err.txt");

    auto rows = lines(fileText(file));
    ASSERT_GE(rows.size(), 10u);
    // In order: good rows, the failed ones, then good rows with the new temperature.
    std::size_t i = 1;
    while (i < rows.size() && rows[i].find(good) != std::string::npos) ++i;
    // The row that met the hang-up says so, with the readings taken before it, if it met it
    // after the first chip; the rows until the replug, that the bridge is not reachable.
    ASSERT_LT(i, rows.size());
    EXPECT_NE(rows[i].find("0x8004030B"), std::string::npos) << rows[i];
    if (rows[i].find(",,,,") == std::string::npos) ++i;
    std::size_t failed = 0;
    for (; i < rows.size() && rows[i].find(",,,,") != std::string::npos; ++i) ++failed;
    EXPECT_GE(failed, 3u);
    EXPECT_NE(rows[i - 1].find("bridge not reachable"), std::string::npos) << rows[i - 1];
    for (; i < rows.size(); ++i) EXPECT_NE(rows[i].find(",30,30,0,"), std::string::npos) << rows[i];
    // The DS1631 is the row's first reading: it failed in the rows with no reading at all.
    const long ds1631Failures = std::count_if(
        rows.begin() + 1, rows.end(), [](auto& r) { return r.find(",,,,") != std::string::npos; });

    const std::string err = fileText(folder / "err.txt");
    EXPECT_NE(err.find("lost the bridge"), std::string::npos) << err;
    EXPECT_NE(err.find("the bridge is back"), std::string::npos) << err;
    EXPECT_NE(err.find("opened again once"), std::string::npos) << err;
    EXPECT_NE(err.find("ds1631@0x48_degC " + std::to_string(ds1631Failures)), std::string::npos)
        << err;
}

}  // namespace
}  // namespace kalo::tool::test
