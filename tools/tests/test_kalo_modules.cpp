// The parts of `kalo` with large libraries (kalo serve's web panel, metrics and MQTT, the sigrok
// session format of --capture) are modules: a plain command loads none of them nor their
// libraries, the options that need one load it, a module that is not there is named, and however
// many front ends show a chip, the process reads it by one poll loop.

#include <gtest/gtest.h>

#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "RunTool.h"

namespace kalo::tool::test {
namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The files the dynamic loader initialised, from LD_DEBUG=libs on standard error.
std::set<std::string> initialised(const std::string& err) {
    std::set<std::string> files;
    std::istringstream lines(err);
    const std::string mark = "calling init: ";
    for (std::string line; std::getline(lines, line);)
        if (auto at = line.find(mark); at != std::string::npos)
            files.insert(line.substr(at + mark.size()));
    return files;
}

bool anyContains(const std::set<std::string>& files, const std::string& part) {
    for (const auto& f : files)
        if (contains(f, part)) return true;
    return false;
}

// The process's poll loops, by their threads' names ("poll 0x48"), and how many of each.
std::map<std::string, int> pollThreads(pid_t pid) {
    std::map<std::string, int> names;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = ::opendir(tasks.c_str());
    if (folder == nullptr) return names;
    while (dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(tasks + "/" + entry->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name) && name.rfind("poll 0x", 0) == 0) ++names[name];
    }
    ::closedir(folder);
    return names;
}

// The modules and what they alone bring.
const char* const kModuleLibraries[] = {"libkalo_web_panel",
                                        "libkalo_metrics_exporter",
                                        "libkalo_mqtt_publisher",
                                        "libkalo_capture_sr",
                                        "libmosquitto",
                                        "libprometheus",
                                        "libssl",
                                        "libcrypto",
                                        "libzip",
                                        "libbz2"};

TEST(KaloModules, APlainCommandLoadsNoneOfThemAndServeLoadsWhatItIsAskedFor) {
    RunOptions options;
    options.environment = {"LD_DEBUG=libs"};
    const fs::path vcd =
        fs::temp_directory_path() / ("kalo-modules-test-" + std::to_string(::getpid()) + ".vcd");
    // A capture in a format of the tool's own is a plain command too.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--sim", "scan"},
                                                 {"--sim", "--capture", vcd.string(), "scan"}}) {
        const RunResult plain = runKalo(args, options);
        ASSERT_EQ(plain.exitCode, 0) << plain.err;
        const auto loaded = initialised(plain.err);
        ASSERT_TRUE(anyContains(loaded, "libkalo.so")) << plain.err;  // LD_DEBUG was heard
        for (const char* library : kModuleLibraries)
            EXPECT_FALSE(anyContains(loaded, library)) << args[1] << ": " << library;
    }
    fs::remove(vcd);

    // A capture in sigrok's session format loads its module, and libzip with it.
    const fs::path sr = fs::path(vcd).replace_extension(".sr");
    const RunResult captured = runKalo({"--sim", "--capture", sr.string(), "scan"}, options);
    EXPECT_EQ(captured.exitCode, 0) << captured.err;
    EXPECT_GT(fs::file_size(sr), 0u);
    const auto withSr = initialised(captured.err);
    for (const char* library : {"libkalo_capture_sr.so", "libzip"})
        EXPECT_TRUE(anyContains(withSr, library)) << library;
    EXPECT_FALSE(anyContains(withSr, "libkalo_web_panel"));
    fs::remove(sr);

    // No broker answers on port 1: the MQTT module is loaded all the same, and keeps trying.
    options.interruptWhen = [](pid_t, const RunResult& r) {
        return contains(r.out, "metrics at http://") && contains(r.err, "kalo serve: serving");
    };
    const RunResult serving = runKalo(
        {"--sim", "serve", "--metrics", "127.0.0.1:0", "--mqtt", "mqtt://127.0.0.1:1"}, options);
    EXPECT_EQ(serving.exitCode, 0) << serving.err.substr(serving.err.size() - 2000);
    const auto served = initialised(serving.err);
    for (const char* library : {"libkalo_metrics_exporter.so", "libprometheus-cpp-core",
                                "libkalo_mqtt_publisher.so", "libmosquitto"})
        EXPECT_TRUE(anyContains(served, library)) << library;
    EXPECT_FALSE(anyContains(served, "libkalo_web_panel"));
}

TEST(KaloModules, AModuleThatIsNotThereIsNamed) {
    // A copy of the tool with no modules beside it (it finds libkalo by its RUNPATH).
    const fs::path folder =
        fs::temp_directory_path() / ("kalo-modules-test-" + std::to_string(::getpid())) / "bin";
    fs::create_directories(folder);
    const fs::path copy = folder / "kalo";
    fs::copy_file(KALO_TOOL_PROGRAM, copy, fs::copy_options::overwrite_existing);
    const std::string sr = (folder / "bus.sr").string();
    struct Case {
        std::vector<std::string> args;
        const char* file;
    };
    const Case cases[] = {
        {{"--sim", "serve", "--http", "127.0.0.1:0"}, "libkalo_web_panel.so"},
        {{"--sim", "serve", "--metrics", "127.0.0.1:0"}, "libkalo_metrics_exporter.so"},
        {{"--sim", "serve", "--mqtt", "mqtt://127.0.0.1:1"}, "libkalo_mqtt_publisher.so"},
        {{"--sim", "--capture", sr, "scan"}, "libkalo_capture_sr.so"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        RunOptions options;
        options.program = copy.string();
        options.limit = std::chrono::seconds(30);
        const RunResult r = runKalo(c.args, options);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        // Named, with both places it was looked for: beside the libraries and in the build tree.
        EXPECT_TRUE(contains(r.err, c.file)) << r.err;
        EXPECT_TRUE(contains(r.err, "not installed beside")) << r.err;
        EXPECT_TRUE(contains(r.err, (folder.parent_path() / "lib").string())) << r.err;
    }
    fs::remove_all(folder.parent_path());
}

TEST(KaloModules, EveryFrontEndReadsAChipThroughItsOneLoop) {
    // The metrics and MQTT watch the DS1631 alone; the panel, once it scanned, every chip on
    // the bus: the DS1631's loop serves all three.
    std::map<std::string, int> loops;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    RunOptions options;
    options.interruptWhen = [&](pid_t pid, const RunResult& r) {
        if (!contains(r.out, "web panel at") || !contains(r.out, "metrics at")) return false;
        loops = pollThreads(pid);
        return loops.size() >= 6 || std::chrono::steady_clock::now() > deadline;
    };
    const RunResult r =
        runKalo({"--sim", "serve", "--http", "127.0.0.1:0", "--metrics", "127.0.0.1:0", "--mqtt",
                 "mqtt://127.0.0.1:1", "--chip", "ds1631@0x48", "--poll-interval", "0.1"},
                options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(loops, (std::map<std::string, int>{{"poll 0x20", 1},
                                                 {"poll 0x38", 1},
                                                 {"poll 0x48", 1},
                                                 {"poll 0x49", 1},
                                                 {"poll 0x4a", 1},
                                                 {"poll 0x50", 1}}));
}

}  // namespace
}  // namespace kalo::tool::test
