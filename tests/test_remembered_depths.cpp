// The pipeline depths remembered for the user's other processes: found again by the device's key,
// never for a node made anew, at most 64 of them, and a file that is not ours ignored.

#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bridge/RememberedDepths.h"
#include "link/DeviceIdentity.h"
#include "support/Environment.h"

namespace kalo::test {
namespace {

using detail::KnownDepth;

// A terminal of its own for each device: a node with its own identity and time of making.
class Terminal {
  public:
    Terminal() : master_(::posix_openpt(O_RDWR | O_NOCTTY)) {
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0)
            path_ = ::ptsname(master_);
    }
    ~Terminal() { close(); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    void close() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }
    const std::string& path() const { return path_; }
    std::string key() const {
        return detail::pipelineDeviceKey(detail::deviceIdentity(path_), path_);
    }

  private:
    int master_;
    std::string path_;
};

class RememberedDepths : public ::testing::Test {
  protected:
    void SetUp() override {
        char folder[] = "/tmp/kalo-depths-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        runtime_ = folder;
        setVariable("XDG_RUNTIME_DIR", runtime_.c_str());
    }
    void TearDown() override {
        unsetVariable("XDG_RUNTIME_DIR");
        std::filesystem::remove_all(runtime_);
    }
    std::string file() const { return runtime_ + "/kalo/pipeline-depths"; }
    std::size_t lines() const {
        std::ifstream in(file());
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }

    std::string runtime_;
};

TEST_F(RememberedDepths, ADeviceIsFoundAgainByItsKeyAndANodeMadeAnewIsNot) {
    Terminal first;
    ASSERT_FALSE(first.path().empty());
    const std::string key = first.key();
    EXPECT_FALSE(detail::rememberedDepth(key));
    detail::rememberDepth(key, first.path(), {16, 0});
    detail::rememberDepth(key, first.path(), {9, 10});  // the same device, found anew
    EXPECT_EQ(detail::rememberedDepth(key), (KnownDepth{9, 10}));
    EXPECT_EQ(lines(), 1u);

    // Gone: its number may come again, as a node made anew, with another key.
    first.close();
    Terminal second;
    EXPECT_NE(second.key(), key);
    EXPECT_FALSE(detail::rememberedDepth(second.key()));
    detail::rememberDepth(second.key(), second.path(), {4, 0});
    EXPECT_EQ(lines(), 1u) << "the line of the device that went away is dropped";
    EXPECT_EQ(detail::rememberedDepth(second.key()), (KnownDepth{4, 0}));
}

TEST_F(RememberedDepths, AtMost64DevicesAreRememberedTheLastWrittenKept) {
    std::vector<std::unique_ptr<Terminal>> terminals;
    for (int i = 0; i < 70; ++i) {
        terminals.push_back(std::make_unique<Terminal>());
        ASSERT_FALSE(terminals.back()->path().empty());
        detail::rememberDepth(terminals.back()->key(), terminals.back()->path(),
                              {static_cast<std::size_t>(2 + i), 0});
    }
    EXPECT_EQ(lines(), detail::kMaxRememberedDepths);
    EXPECT_FALSE(detail::rememberedDepth(terminals[5]->key()));
    EXPECT_EQ(detail::rememberedDepth(terminals[69]->key()), (KnownDepth{71, 0}));
}

TEST_F(RememberedDepths, AFileThatIsNotOursIsIgnoredAndWrittenAnew) {
    Terminal device;
    detail::rememberDepth(device.key(), device.path(), {16, 0});
    const std::vector<std::string> notOurs = {
        "garbage\n",
        device.key() + " 999 0 " + device.path() + "\n",    // deeper than any pipeline
        device.key() + " 16 zero " + device.path() + "\n",  // not a number
        device.key() + " 16 0\n",                           // no path
        device.key() + " 16 0 relative/path\n",
        "path-inprocess:x|1.2 16 0 /dev/null\n",  // a device without a node
    };
    for (const std::string& text : notOurs) {
        SCOPED_TRACE(text);
        std::ofstream(file(), std::ios::trunc) << text;
        EXPECT_FALSE(detail::rememberedDepth(device.key()));
        detail::rememberDepth(device.key(), device.path(), {8, 0});
        EXPECT_EQ(detail::rememberedDepth(device.key()), (KnownDepth{8, 0}));
        EXPECT_EQ(lines(), 1u);
    }
}

}  // namespace
}  // namespace kalo::test

#endif
