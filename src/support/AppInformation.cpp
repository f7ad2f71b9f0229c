#include "support/AppInformation.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "support/Trap.h"

namespace kalo::detail {

namespace {

// An address inside the library's own code: this function's.
void anchor() {}

}  // namespace

// Windows finds the module and the thread in Win32AppInformation.cpp.
#if !defined(_WIN32)
namespace {

std::string mainProgramFile() {
    std::error_code error;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        raise(RUNTIME_INTERNAL_ERROR,
              "Cannot read the program's file from /proc/self/exe: " + error.message());
    return program.string();
}

}  // namespace

LoadedModule moduleContaining(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
        map == nullptr)
        raise(RUNTIME_INTERNAL_ERROR, "Cannot find the loaded file that holds the library");

    LoadedModule module;
    module.base = reinterpret_cast<std::intptr_t>(info.dli_fbase);
    // The program itself has an empty name in the loader's list; dladdr would report argv[0],
    // which may be relative to a folder the program has left since.
    if (map->l_name == nullptr || map->l_name[0] == '\0')
        module.file = mainProgramFile();
    else
        module.file = map->l_name;

    std::filesystem::path file(module.file);
    if (file.is_relative()) {
        std::error_code error;
        file = std::filesystem::absolute(file, error);
        if (error)
            raise(RUNTIME_INTERNAL_ERROR, "Cannot make the library's path " + module.file +
                                              " absolute: " + error.message());
    }
    module.file = file.lexically_normal().string();
    return module;
}

std::int32_t callingThreadId() {
    return static_cast<std::int32_t>(gettid());
}
#endif

LoadedModule libraryModule() {
    return moduleContaining(reinterpret_cast<const void*>(&anchor));
}

std::string fileNameWithoutExtension(const std::string& file) {
    std::string name = std::filesystem::path(file).filename().string();
    // A shared object's extension is ".so" with the version after it: libkalo.so.1.1.0.
    for (std::size_t at = name.rfind(".so"); at != std::string::npos && at > 0;
         at = name.rfind(".so", at - 1)) {
        const std::size_t after = at + 3;
        if (after == name.size() || name[after] == '.') return name.substr(0, at);
    }
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) return name.substr(0, dot);
    return name;
}

std::string folderOf(const std::string& file) {
    return std::filesystem::path(file).parent_path().string();
}

}  // namespace kalo::detail
