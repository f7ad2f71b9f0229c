#pragma once

// The application-information object that a component runtime keeps for a loaded library, as far
// as Linux has one: the identity values of the version record, the loaded file and its load
// address, the calling thread, and the runtime's default settings for an in-process library.
// Every read looks its value up now; nothing is cached.

#include <cstdint>
#include <string>

namespace kalo::detail {

/// Where the dynamic loader mapped the library's code.
struct LoadedModule {
    std::string file;        ///< absolute path of the file, as the loader opened it
    std::intptr_t base = 0;  ///< the address the file is mapped at
};

/// The module holding `address` (an address of code or data inside it). Statically linked into a
/// program, that is the program itself; its file is then /proc/self/exe.
LoadedModule moduleContaining(const void* address);

/// The module holding the library's own code.
LoadedModule libraryModule();

/// "libkalo" for "/usr/lib/libkalo.so.1.0.0": the file name without folder, and without ".so"
/// and any version after it (or else its last extension).
std::string fileNameWithoutExtension(const std::string& file);

/// "/usr/lib" for "/usr/lib/libkalo.so.1.0.0".
std::string folderOf(const std::string& file);

/// The kernel's id of the calling thread.
std::int32_t callingThreadId();

}  // namespace kalo::detail
