// clsApp_v100 as a client sees it: this program links the shared libkalo.so (not the static copy
// that kalo_tests uses), so Path, EXEName and hInstance must describe that library file.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "kalo/Error.h"
#include "kalo/Version.h"
#include "kalo/clsApp_v100.h"
#include "test_app_module.h"

namespace kalo {
namespace {

namespace fs = std::filesystem;

// An exported function of the library: its address lies in libkalo.so's code.
const void* addressInTheLibrary() {
    return reinterpret_cast<const void*>(&errorDescription);
}

TEST(AppSharedLibrary, PathHoldsTheLoadedLibraryFile) {
    const clsApp_v100 app;
    const test::MappedFile mapped = test::mappedFileHolding(addressInTheLibrary());
    ASSERT_FALSE(mapped.path.empty());

    EXPECT_EQ(app.EXEName(), "libkalo");
    const fs::path folder(app.Path());
    EXPECT_TRUE(folder.is_absolute()) << folder;
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    // The loader opens the library by its soname, libkalo.so.<major>, a link to the versioned file.
    const fs::path byName = folder / (app.EXEName() + ".so." + std::to_string(KALO_VERSION_MAJOR));
    ASSERT_TRUE(fs::exists(byName)) << byName;
    EXPECT_TRUE(fs::equivalent(byName, mapped.path)) << mapped.path;
    EXPECT_EQ(fs::path(mapped.path).filename(), "libkalo.so." KALO_VERSION_STRING);
}

TEST(AppSharedLibrary, hInstanceIsTheLibrarysLoadAddressNotTheProgramsOne) {
    const test::MappedFile library = test::mappedFileHolding(addressInTheLibrary());
    const test::MappedFile program =
        test::mappedFileHolding(reinterpret_cast<const void*>(&addressInTheLibrary));
    ASSERT_NE(library.base, 0u);
    ASSERT_NE(library.path, program.path);
    EXPECT_EQ(static_cast<std::uintptr_t>(clsApp_v100().hInstance()), library.base);
}

TEST(AppSharedLibrary, IdentityIsTheSameThroughTheSharedLibrary) {
    const clsApp_v100 app;
    EXPECT_EQ(app.Title(), "KALO");
    EXPECT_EQ(app.ProductName(), "Vantor (KALO)");
    EXPECT_EQ(app.Major(), 1);
    EXPECT_EQ(app.Minor(), 0);
    EXPECT_EQ(app.Revision(), 0);
}

}  // namespace
}  // namespace kalo
