// The loaded module and the calling thread on Windows: the DLL (or program) that holds an
// address, as the loader names it, and the system's thread id.

#include <windows.h>

#include <filesystem>
#include <string>

#include "support/AppInformation.h"
#include "support/Trap.h"
#include "support/Win32Text.h"

namespace kalo::detail {

LoadedModule moduleContaining(const void* address) {
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(address), &module))
        raise(RUNTIME_INTERNAL_ERROR, "Cannot find the loaded file that holds the library: " +
                                          windowsReason(::GetLastError()));
    std::wstring file(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(module, file.data(), static_cast<DWORD>(file.size()));
        if (length == 0)
            raise(RUNTIME_INTERNAL_ERROR,
                  "Cannot read the library's file name: " + windowsReason(::GetLastError()));
        if (length < file.size()) {
            file.resize(length);
            break;
        }
        file.resize(file.size() * 2);  // cut short: a long path
    }
    LoadedModule loaded;
    loaded.file = narrow(std::filesystem::path(file).lexically_normal().wstring());
    loaded.base = reinterpret_cast<std::intptr_t>(module);
    return loaded;
}

std::int32_t callingThreadId() {
    return static_cast<std::int32_t>(::GetCurrentThreadId());
}

}  // namespace kalo::detail
