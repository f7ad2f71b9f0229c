/*
 * Loads optional shared libraries on demand and hands back the address of their entry symbol. A
 * request goes through a cache guarded by a mutex, and only a miss searches the disk, relative to
 * the running program's real location.
 */
#include "app/Module.h"

#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "app/Tool.h"

namespace kalo::tool {

namespace {

namespace fs = std::filesystem;

void* load(const Module& module) {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error) throw ToolError("cannot find this program's own path: " + error.message());
    std::string looked;
    // The installed folder is tried before the build tree. Only a missing file moves the search
    // on; one that exists but fails to load throws at once.
    for (const char* relative : {KALO_PRELOAD_FROM_BIN, module.fromBuild}) {
        const fs::path candidate =
            (exe.parent_path() / relative / module.fileName).lexically_normal();
        if (!fs::exists(candidate, error)) {
            looked += (looked.empty() ? "" : ", ") + candidate.string();
            continue;
        }
        // RTLD_NOW makes unresolved symbols fail here and not in a later call. The handle is never
        // closed, so the entry stays valid.
        void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            throw ToolError(std::string(module.description) + ": cannot load " +
                            candidate.string() + ": " + ::dlerror());
        if (void* entry = ::dlsym(handle, module.entryPoint)) return entry;
        throw ToolError(std::string(module.description) + ": " + candidate.string() + " has no " +
                        module.entryPoint + " (a module of another version of kalo?)");
    }
    throw ToolError(std::string(module.description) + " is a module, " + module.fileName +
                    ", which is not installed beside this program's libraries: there is no " +
                    looked);
}

}  // namespace

void* moduleEntry(const Module& module) {
    static std::mutex mutex;
    static std::map<std::string, void*> loaded;
    std::lock_guard lock(mutex);
    // A new slot starts null and stays null if load() throws, so the next call tries again.
    void*& entry = loaded[module.fileName];
    if (entry == nullptr) entry = load(module);
    return entry;
}

}  // namespace kalo::tool
