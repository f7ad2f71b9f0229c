// The file of --capture: made without following a link another user put at its name, replaced
// only when it is the user's own, written a transaction at a time, so that a capture killed in
// the middle keeps every transaction before it and a full disk is said when it happens.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "RunTool.h"
#include "kalo/Bridge.h"

namespace kalo::tool::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class CaptureFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kalo-capture-test-XXXXXX";
        folder = ::mkdtemp(pattern);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // Transactions through the socket of a `kalo serve` until `count` went through.
    static void transactions(const std::string& socket, int count) {
        for (int tries = 0; tries < 200 && !fs::exists(socket); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kalo::Bridge served(socket);
        for (int i = 0; i < count; ++i) {
            std::uint8_t pointer = 0, byte = 0;
            std::array messages{kalo::I2cMessage::write(0x50, {&pointer, 1}),
                                kalo::I2cMessage::read(0x50, {&byte, 1})};
            served.transfer(messages);
        }
    }

    fs::path folder;
};

TEST_F(CaptureFiles, ALinkOrAnotherNameIsNotWrittenThrough) {
    const fs::path victim = folder / "victim";
    std::ofstream(victim) << "the victim's own\n";
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> plant;
        const char* words;
    };
    const Case cases[] = {
        {"a symbolic link", [&](const fs::path& at) { fs::create_symlink(victim, at); },
         "is a symbolic link"},
        {"a hard link", [&](const fs::path& at) { fs::create_hard_link(victim, at); },
         "other names"},
        {"a fifo", [](const fs::path& at) { ::mkfifo(at.c_str(), 0600); }, "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path capture = folder / "bus.jsonl";
        c.plant(capture);
        const RunResult r =
            runKalo({"--sim", "--capture", capture.string(), "scan"}, std::chrono::seconds(30));
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_TRUE(contains(r.err, c.words)) << r.err;
        EXPECT_EQ(contents(victim), "the victim's own\n");
        fs::remove(capture);
    }
    // Another user's file at the name is not emptied either (only root can make one here).
    if (::geteuid() == 0) {
        const fs::path capture = folder / "bus.jsonl";
        std::ofstream(capture) << "nobody's\n";
        ASSERT_EQ(::chown(capture.c_str(), 65534, 65534), 0);
        const RunResult r =
            runKalo({"--sim", "--capture", capture.string(), "scan"}, std::chrono::seconds(30));
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_TRUE(contains(r.err, "belongs to another user")) << r.err;
        EXPECT_EQ(contents(capture), "nobody's\n");
    }
    // The user's own file is replaced, as before.
    const fs::path own = folder / "own.jsonl";
    std::ofstream(own) << "an old capture\n";
    const RunResult r =
        runKalo({"--sim", "--capture", own.string(), "scan"}, std::chrono::seconds(30));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(contains(contents(own), "an old capture"));
}

TEST_F(CaptureFiles, AKilledServerKeepsEveryTransactionWrittenWhole) {
    const std::string socket = (folder / "bus.sock").string();
    const fs::path capture = folder / "bus.jsonl";
    std::atomic<bool> done{false};
    std::thread client([&] {
        transactions(socket, 150);
        done = true;
    });
    RunOptions options;
    options.interruptSignal = SIGKILL;
    options.interruptWhen = [&](pid_t, const RunResult&) { return done.load(); };
    runKalo({"--sim", "--capture", capture.string(), "serve", "--socket", socket}, options);
    client.join();
    const std::string text = contents(capture);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "a line cut short";
    std::istringstream lines(text);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_TRUE(nlohmann::json::accept(line)) << line;
    // The last transaction may wait in the recorder for the next to begin.
    EXPECT_GE(count, 149);
}

TEST_F(CaptureFiles, AFileThatTakesNoMoreIsSaidWhenItHappens) {
    // The files may not grow past 4 blocks of 512 bytes: a full disk, as the capture sees it.
    // A sigrok session's samples go to a file of their own beside it until the end, and they too
    // are written with each transaction, so that the full disk shows while serving.
    for (const auto& [name, words] : {std::pair{"bus.jsonl", "cannot write to the file"},
                                      std::pair{"bus.sr", "the samples could not be written"}}) {
        SCOPED_TRACE(name);
        const std::string socket = (folder / (std::string(name) + ".sock")).string();
        const fs::path capture = folder / name;
        std::atomic<bool> done{false};
        std::thread client([&] {
            transactions(socket, 100);
            done = true;
        });
        bool saidWhileServing = false;
        RunOptions options;
        options.program = "/bin/sh";
        options.interruptWhen = [&](pid_t, const RunResult& sofar) {
            saidWhileServing = contains(sofar.err, "the capture stops there");
            return done.load();
        };
        const RunResult r = runKalo(
            {"-c", "trap '' XFSZ; ulimit -f 4; exec " KALO_TOOL_PROGRAM " --sim --capture " +
                       capture.string() + " serve --socket " + socket},
            options);
        client.join();
        EXPECT_TRUE(saidWhileServing) << r.err;
        EXPECT_TRUE(contains(r.err, words)) << r.err;
        EXPECT_EQ(r.exitCode, 1) << r.err;
    }
}

}  // namespace
}  // namespace kalo::tool::test
