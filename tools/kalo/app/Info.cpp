// `kalo info`: what library this is and where it was loaded from.

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iomanip>

#include "app/Tool.h"
#include "kalo/Error.h"

#include "kalo/clsApp_v100.h"

namespace kalo::tool {

namespace {

// The cast to unsigned prints a negative value as its two's complement digits, so -1 becomes
// 0xffffffffffffffff and 255 becomes 0xff. The longest result is "0x", 16 digits and the
// terminator, 19 bytes, which the buffer holds.
std::string hexAddress(std::intptr_t value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
    return buffer;
}

std::string loadedLibraryPath() {
#if defined(_WIN32)
    HMODULE module = nullptr;
    char file[MAX_PATH * 4] = {};
    if (::GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(&kalo::errorDescription), &module) &&
        ::GetModuleFileNameA(module, file, sizeof file) != 0)
        return file;
    return "";
#else
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&kalo::errorDescription), &info) != 0 &&
        info.dli_fname != nullptr)
        return info.dli_fname;
    return "";
#endif
}

// Without --all: who made the library and which version it is. The platform fields after them
// (module handle, thread, start and log modes, OLE timeouts) matter to few.
void info(Context& context, bool all) {
    auto& out = context.out;
    json j;
    j["tool_version"] = KALO_TOOL_VERSION;
    j["library_file"] = loadedLibraryPath();
#if KALO_HAVE_SIM
    j["simulator"] = true;
#else
    j["simulator"] = false;
#endif
    // The package's version first: it is the one a user compares with a release. The legacy
    // identity below carries the cls*_v100 classes' interface version, which stays at 1.0.
    out.text() << "kalo tool      " << KALO_TOOL_VERSION << '\n';
    out.text() << "library file   " << j["library_file"].get<std::string>() << '\n';
    out.text() << "simulator      "
               << (j["simulator"].get<bool>() ? "built in (--sim)" : "not built") << "\n\n";
    out.text() << "The library's identity (clsApp_v100; Version is the legacy classes' interface "
                  "version):\n";
    // The library's own account of itself, in its property order.
    kalo::clsApp_v100 app;
    json library;
    bool platform = false;
    auto row = [&](const char* name, const json& value) {
        if (platform && !all) return;
        library[name] = value;
        std::string text = value.is_string() ? value.get<std::string>() : value.dump();
        out.text() << std::left << std::setw(26) << name << text << '\n';
    };
    row("Title", app.Title());
    row("ProductName", app.ProductName());
    row("FileDescription", app.FileDescription());
    row("Comments", app.Comments());
    row("Version", std::to_string(app.Major()) + "." + std::to_string(app.Minor()) + "." +
                       std::to_string(app.Revision()));
    row("CompanyName", app.CompanyName());
    row("LegalCopyright", app.LegalCopyright());
    row("LegalTrademarks", app.LegalTrademarks());
    platform = true;
    row("EXEName", app.EXEName());
    row("Path", app.Path());
    row("HelpFile", app.HelpFile());
    row("hInstance", hexAddress(app.hInstance()));
    row("ThreadID", app.ThreadID());
    row("StartMode", app.StartMode());
    row("LogMode", app.LogMode());
    row("LogPath", app.LogPath());
    row("UnattendedApp", app.UnattendedApp());
    row("NonModalAllowed", app.NonModalAllowed());
    row("TaskVisible", app.TaskVisible());
    row("PrevInstance", app.PrevInstance());
    row("RetainedProject", app.RetainedProject());
    row("OleRequestPendingTimeout", app.OleRequestPendingTimeout());
    row("OleServerBusyTimeout", app.OleServerBusyTimeout());
    row("OleServerBusyRaiseError", app.OleServerBusyRaiseError());
    row("OleRequestPendingMsgTitle", app.OleRequestPendingMsgTitle());
    row("OleRequestPendingMsgText", app.OleRequestPendingMsgText());
    row("OleServerBusyMsgTitle", app.OleServerBusyMsgTitle());
    row("OleServerBusyMsgText", app.OleServerBusyMsgText());
    out.result()["library"] = library;
    if (!all) out.text() << "(kalo info --all adds the library's platform fields)\n";
    out.result()["info"] = j;
}

RegisterCommand registration(CommandGroup::Tour, 20, "info", [](CLI::App& app, Action& action) {
    auto* cmd = app.add_subcommand("info", "Show the library's identity and version");
    // CLI11 writes the flag through a reference while parsing, after this function has returned,
    // so the bool lives on the heap and the callback's copy of the pointer keeps it alive.
    auto all = std::make_shared<bool>(false);
    cmd->add_flag("--all", *all,
                  "Also the platform fields: module handle, thread, modes, timeouts");
    cmd->callback([&action, all] { action = [all](Context& c) { info(c, *all); }; });
});

}  // namespace

}  // namespace kalo::tool
