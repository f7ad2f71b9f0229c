// `kalo info`: what library this is and where it was loaded from.

#include <dlfcn.h>
#include <CLI/CLI.hpp>

#include "Tool.h"
#include "kalo/Error.h"

namespace kalo::tool {

namespace {

// Passes dladdr the address of errorDescription, a function of the library, and returns the file
// of the loaded object that contains it; linked statically, that is the executable itself. Zero
// from dladdr or a null name gives an empty string, since a std::string must not be built from a
// null pointer.
std::string loadedLibraryPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&kalo::errorDescription), &info) != 0 &&
        info.dli_fname != nullptr)
        return info.dli_fname;
    return "";
}

void info(Context& context) {
    auto& out = context.out;
    json j;
    j["tool_version"] = KALO_TOOL_VERSION;
    j["library_file"] = loadedLibraryPath();
#if KALO_HAVE_SIM
    j["simulator"] = true;
#else
    j["simulator"] = false;
#endif
    out.text() << "kalo tool      " << KALO_TOOL_VERSION << '\n';
    out.text() << "library file   " << j["library_file"].get<std::string>() << '\n';
    out.text() << "simulator      "
               << (j["simulator"].get<bool>() ? "built in (--sim)" : "not built") << '\n';
    out.result()["info"] = j;
}

RegisterCommand registration([](CLI::App& app, Action& action) {
    auto* cmd = app.add_subcommand("info", "Show the library's identity and version");
    // Parsing only stores the function in action; the callback itself prints nothing.
    cmd->callback([&action] { action = info; });
});

}  // namespace

}  // namespace kalo::tool
