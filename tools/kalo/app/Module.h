#pragma once

// The parts of `kalo` that bring large libraries with them are modules of their own, which the
// tool loads with dlopen() only when the command line asks for them, so that every other command
// starts without loading any of their libraries: kalo serve's front ends (the web panel and its
// HTTP stack, the metrics with prometheus-cpp, MQTT with libmosquitto and OpenSSL) and the sigrok
// session format of --capture (libzip, and the compression and crypto libraries it links). A
// module is found beside this program's libraries (installed: ../lib... relative to the program,
// so that an installed tree runs from any prefix) or where the build tree puts it.

#include <string>

namespace kalo::tool {

struct Module {
    const char* fileName;     ///< "libkalo_web_panel.so"
    const char* fromBuild;    ///< its folder in the build tree, relative to this program's
    const char* entryPoint;   ///< the symbol to look up
    const char* description;  ///< "the web panel (--http)" (for the error)
};

/// The module's entry point; the module is loaded the first time and kept for as long as the
/// process runs (its threads may outlive a front end's stop). Throws ToolError naming every file
/// looked for, or what the loader said of the one it found.
void* moduleEntry(const Module& module);

template <class Entry>
Entry moduleEntry(const Module& module) {
    return reinterpret_cast<Entry>(moduleEntry(module));
}

}  // namespace kalo::tool
