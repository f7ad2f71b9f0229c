// What makes two names one device, the key Bridges share a link by: one tty by its path and by a
// link to it on Linux; one COM port by every spelling of its name on Windows.

#include <gtest/gtest.h>

#include "link/DeviceIdentity.h"

#if !defined(_WIN32)
#include <filesystem>
#include <string>
#endif

namespace kalo::test {
namespace {

using detail::deviceIdentity;

#if defined(_WIN32)

TEST(DeviceIdentity, EverySpellingOfAComPortIsOnePort) {
    EXPECT_EQ(deviceIdentity("COM7"), deviceIdentity("com7"));
    EXPECT_EQ(deviceIdentity("COM7"), deviceIdentity("\\\\.\\COM7"));
    EXPECT_EQ(deviceIdentity("COM12"), deviceIdentity("\\\\.\\cOm12"));
    EXPECT_NE(deviceIdentity("COM1"), deviceIdentity("COM12"));
    EXPECT_NE(deviceIdentity("COM7"), deviceIdentity("inprocess:COM7"));
}

#else

TEST(DeviceIdentity, ALinkToATtyIsTheTty) {
    namespace fs = std::filesystem;
    const fs::path link = fs::temp_directory_path() / "kalo-identity-of-dev-null";
    fs::remove(link);
    fs::create_symlink("/dev/null", link);
    EXPECT_EQ(deviceIdentity(link.string()), deviceIdentity("/dev/null"));
    EXPECT_EQ(deviceIdentity("/dev/null").rfind("tty-", 0), 0u);
    fs::remove(link);
    EXPECT_EQ(deviceIdentity("inprocess:x"), "path-inprocess:x");
}

#endif

}  // namespace
}  // namespace kalo::test
