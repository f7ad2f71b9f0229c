// clsApp_v100: the identity values, the version record and the platform values.
//
// This test program links the library statically, so the library's code lives in the test
// program's own file: Path and EXEName must name that file, and hInstance must be its load
// address. tests/shared/test_app_shared.cpp checks the same against the shared libkalo.so.

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kalo/Error.h"
#include "kalo/Version.h"
#include "kalo/clsApp_v100.h"
#include "support/AppInformation.h"
#include "support/Expectations.h"
#include "test_app_module.h"

namespace kalo {
namespace {

namespace fs = std::filesystem;

// Compares what clsApp_v100's getters return with independent references: literals, the constants
// in kalo/Version.h, and the kernel's view of this process. mappedFileHolding supplies the file
// and load address that Path, EXEName and hInstance must agree with, and kernelThreadId, a direct
// gettid call, supplies the id that ThreadID must match. Each test that reads properties builds
// its own objects, so the tests can run in any order; the one that changes the working folder puts
// it back. The final tests call the detail helpers directly, with path strings and a stack
// address.
std::int32_t kernelThreadId() {
    return static_cast<std::int32_t>(syscall(SYS_gettid));
}

struct TextProperty {
    const char* name;
    // std::function can hold a pointer to a const member function and call it with the object as
    // its argument, so the table names getters directly and c.get(app) runs them.
    std::function<std::string(const clsApp_v100&)> get;
    const char* expected;
};

TEST(AppIdentity, TextPropertiesReportTheVersionRecord) {
    const std::vector<TextProperty> cases = {
        {"Comments", &clsApp_v100::Comments, "Serial to Vantor"},
        {"CompanyName", &clsApp_v100::CompanyName, "N/A"},
        {"FileDescription", &clsApp_v100::FileDescription, "Vantor"},
        {"HelpFile", &clsApp_v100::HelpFile, ""},
        {"LegalTrademarks", &clsApp_v100::LegalTrademarks, "N/A"},
        {"ProductName", &clsApp_v100::ProductName, "Vantor (KALO)"},
        {"Title", &clsApp_v100::Title, "KALO"},
        {"LogPath", &clsApp_v100::LogPath, ""},
        {"OleRequestPendingMsgText", &clsApp_v100::OleRequestPendingMsgText, ""},
        {"OleRequestPendingMsgTitle", &clsApp_v100::OleRequestPendingMsgTitle, ""},
        {"OleServerBusyMsgText", &clsApp_v100::OleServerBusyMsgText, ""},
        {"OleServerBusyMsgTitle", &clsApp_v100::OleServerBusyMsgTitle, ""},
    };
    const clsApp_v100 app;
    // The name is streamed because one line checks every row; without it a failure would show two
    // strings and not the property they came from.
    for (const TextProperty& c : cases) EXPECT_EQ(c.get(app), c.expected) << c.name;
}

TEST(AppIdentity, LegalLineIsOneLineNamingAYearAndTheRightsHolder) {
    const std::string line = clsApp_v100().LegalCopyright();
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    EXPECT_NE(line.find("The KALO developers"), std::string::npos) << line;
    // The word boundaries demand a year of exactly four digits beginning with 19 or 20: 2024
    // matches, while 12024 does not.
    EXPECT_TRUE(std::regex_search(line, std::regex("\\b(19|20)[0-9]{2}\\b"))) << line;
    EXPECT_EQ(line, version::legalCopyright);
}

TEST(AppIdentity, SettingsReportTheRuntimeDefaultsForAnInProcessLibrary) {
    const clsApp_v100 app;
    EXPECT_FALSE(app.RetainedProject());
    EXPECT_EQ(app.StartMode(), 1);
    EXPECT_FALSE(app.UnattendedApp());
    EXPECT_FALSE(app.PrevInstance());
    EXPECT_TRUE(app.TaskVisible());
    EXPECT_TRUE(app.NonModalAllowed());
    EXPECT_FALSE(app.OleServerBusyRaiseError());
    EXPECT_EQ(app.LogMode(), 0);
    EXPECT_EQ(app.OleRequestPendingTimeout(), 5000);
    EXPECT_EQ(app.OleServerBusyTimeout(), 10000);
}

TEST(AppVersion, ReportsOnePointZeroPointZeroFromTheVersionRecord) {
    const clsApp_v100 app;
    // The numbers are checked twice. The literals catch a change to the macros themselves, and the
    // macro comparisons below catch a getter that no longer follows them.
    EXPECT_EQ(app.Major(), 1);
    EXPECT_EQ(app.Minor(), 0);
    EXPECT_EQ(app.Revision(), 0);
    EXPECT_EQ(app.Major(), KALO_COMPONENT_VERSION_MAJOR);
    EXPECT_EQ(app.Minor(), KALO_COMPONENT_VERSION_MINOR);
    EXPECT_EQ(app.Revision(), KALO_COMPONENT_VERSION_REVISION);
}

TEST(AppVersion, ThePackageVersionIsApartFromTheComponentsVersion) {
    // The package is 1.1.0; the legacy component it carries still reports 1.0.0.
    EXPECT_STREQ(KALO_VERSION_STRING, "1.1.0");
    // The number agrees with the string as 1 * 10000 + 1 * 100 + 0 = 10100.
    EXPECT_EQ(KALO_VERSION_NUMBER, 10100);
    EXPECT_EQ(version::versionMinor, 1);
    EXPECT_EQ(clsApp_v100().Minor(), 0);
}

TEST(AppVersion, RecordStringsNotReportedByAnyPropertyFollowTheNumbers) {
    EXPECT_STREQ(version::fileVersion.value, "1.00");
    EXPECT_STREQ(version::productVersion.value, "1.00");
    // The minor number is padded to two digits, so 2 and 5 give 2.05 and not 2.5, while 12 and 34
    // need no padding.
    EXPECT_STREQ(version::makeRecordVersionText(2, 5).value, "2.05");
    EXPECT_STREQ(version::makeRecordVersionText(12, 34).value, "12.34");
    EXPECT_STREQ(version::internalName, "KALO");
    EXPECT_EQ(version::languageId, 0x0409);
    EXPECT_EQ(version::codePage, 1200);
}

// The library is linked into this program, so the kernel maps its code from the program's file.
TEST(AppPlatform, PathAndEXENameNameTheFileThatHoldsTheLibraryCode) {
    const clsApp_v100 app;
    // Any function of the library would do here: its address only has to lie inside the library's
    // code, which is linked into this program.
    const test::MappedFile mapped =
        test::mappedFileHolding(reinterpret_cast<const void*>(&errorDescription));
    // Stops here when no file mapping holds the address, since there would be no path to compare
    // with below.
    ASSERT_FALSE(mapped.path.empty());

    const fs::path folder(app.Path());
    EXPECT_TRUE(folder.is_absolute()) << folder;
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_NE(app.Path().back(), '/');
    EXPECT_EQ(app.EXEName(), "kalo_tests");
    ASSERT_TRUE(fs::exists(folder / app.EXEName()));
    // Compares the files and not their spelling, so a folder reached through a symbolic link still
    // matches the kernel's resolved path. The existence check before it matters because this
    // overload of fs::equivalent can throw for a missing file.
    EXPECT_TRUE(fs::equivalent(folder / app.EXEName(), mapped.path)) << mapped.path;
}

TEST(AppPlatform, hInstanceIsTheLoadAddressOfThatFile) {
    const test::MappedFile mapped =
        test::mappedFileHolding(reinterpret_cast<const void*>(&errorDescription));
    // A base of 0 is what mappedFileHolding returns when it finds nothing, so it must not take
    // part in the comparison.
    ASSERT_NE(mapped.base, 0u);
    EXPECT_EQ(static_cast<std::uintptr_t>(clsApp_v100().hInstance()), mapped.base);
    // The handle must be as wide as a pointer or a high load address would be cut off. sizeof does
    // not evaluate the call.
    static_assert(sizeof(clsApp_v100().hInstance()) == sizeof(void*));
}

TEST(AppPlatform, PathIsAbsoluteEvenAfterTheProgramChangesFolder) {
    const fs::path before = fs::current_path();
    const std::string path = clsApp_v100().Path();
    fs::current_path(fs::temp_directory_path());
    const std::string after = clsApp_v100().Path();
    // The working folder belongs to the whole process, so it is restored before the result is
    // checked.
    fs::current_path(before);
    EXPECT_EQ(after, path);
}

TEST(AppThreads, ThreadIDIsTheCallingThreadsKernelId) {
    const clsApp_v100 app;
    EXPECT_EQ(app.ThreadID(), kernelThreadId());
    // On Linux the main thread's id equals the process id, so this holds only while the test body
    // runs on the main thread.
    EXPECT_EQ(app.ThreadID(), static_cast<std::int32_t>(getpid())) << "main thread";
}

TEST(AppThreads, EachThreadSeesItsOwnIdThroughOneObject) {
    const clsApp_v100 app;  // one object, read from several threads: nothing is cached
    constexpr int kThreads = 4;
    std::vector<std::int32_t> reported(kThreads), actual(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // Each thread writes only its own element and the vectors never grow after
            // construction, so no lock is needed; the joins come before the first read.
            reported[i] = app.ThreadID();
            actual[i] = kernelThreadId();
        });
    for (std::thread& t : threads) t.join();

    std::set<std::int32_t> distinct(reported.begin(), reported.end());
    distinct.insert(app.ThreadID());
    // The set drops duplicates, so four workers plus the calling thread must leave five ids.
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads + 1));
    EXPECT_EQ(reported, actual);
}

TEST(AppModule, FileNameLosesFolderAndExtension) {
    // A version after .so goes together with it, but .so inside a name such as libsoap is no
    // extension. Otherwise only the last extension is cut, and a leading dot, as in .hidden,
    // belongs to the name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/usr/lib/libkalo.so.1.0.0", "libkalo"},
        {"/usr/lib/libkalo.so.1", "libkalo"},
        {"/usr/lib/libkalo.so", "libkalo"},
        {"/opt/x/libsoap.so.3", "libsoap"},
        {"/opt/x/libfoo.bar.so.2", "libfoo.bar"},
        {"/opt/x/kalo_tests", "kalo_tests"},
        {"/opt/x/tool.bin", "tool"},
        {"/opt/x/notes.sofa", "notes"},
        {"/opt/x/.hidden", ".hidden"},
    };
    for (const auto& [file, name] : cases) EXPECT_EQ(detail::fileNameWithoutExtension(file), name);
    EXPECT_EQ(detail::folderOf("/usr/lib/libkalo.so.1"), "/usr/lib");
}

TEST(AppModule, AnAddressOutsideEveryLoadedFileIsAnErrorNotACrash) {
    // A local variable lives on the stack, which no loaded file covers, so the lookup has to fail
    // by raising an Error.
    int onTheStack = 0;
    const Error e = test::caught([&] { detail::moduleContaining(&onTheStack); });
    EXPECT_EQ(e.number(), RUNTIME_INTERNAL_ERROR);
    EXPECT_FALSE(e.description().empty());
}

}  // namespace
}  // namespace kalo
