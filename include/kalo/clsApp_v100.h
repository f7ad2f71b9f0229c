#pragma once

#include <cstdint>
#include <string>

#include "kalo/Export.h"

namespace kalo {

/// Who the library is and how it is running: its name, version and version record, the file it
/// was loaded from, and the settings a component runtime keeps for an in-process library.
///
/// Every property reads its value at the time of the call; nothing is cached, and the object
/// holds no state. The class never touches the serial port or the bus, and creating or
/// destroying an object does nothing. The identity values come from the version record in
/// kalo/Version.h, which the build also uses for the soname and the package versions.
///
/// A property that cannot read its value (the library's file cannot be located, for instance)
/// throws kalo::Error with the source "clsApp_v100: Property Get <name>".
///
/// Settings that a component runtime would keep for an in-process library (logging, the busy
/// messages of outgoing requests, windows) have no counterpart on Linux: the library sets none
/// of them, so each reports the runtime's default for an in-process library, as stated on each
/// property.
class KALO_EXPORT clsApp_v100 {
  public:
    clsApp_v100() = default;
    ~clsApp_v100() = default;
    clsApp_v100(const clsApp_v100&) = delete;
    clsApp_v100& operator=(const clsApp_v100&) = delete;

    /// The version record's comment: "Serial to Vantor".
    std::string Comments() const;

    /// The version record's company name: "N/A".
    std::string CompanyName() const;

    /// The name of the file the library was loaded from, without folder and extension: "libkalo"
    /// for libkalo.so.1.0.0 (the ".so" and any version after it are the extension). When the
    /// library is linked statically into a program, that program's file name.
    std::string EXEName() const;

    /// The version record's file description: "Vantor".
    std::string FileDescription() const;

    /// Path of the library's help file: empty, there is none.
    std::string HelpFile() const;

    /// The load address of the library's module (the base address the dynamic loader mapped
    /// the file at), the Linux counterpart of a module handle. Pointer-sized, since an address
    /// does not fit a 32-bit integer on a 64-bit system.
    std::intptr_t hInstance() const;

    /// The version record's legal line: one line naming a year and "The KALO developers".
    std::string LegalCopyright() const;

    /// The version record's trademarks: "N/A".
    std::string LegalTrademarks() const;

    /// The event-logging mode: 0, the runtime's default (log automatically, which for a library
    /// without a log file means nothing is written). The library keeps no log.
    std::int32_t LogMode() const;

    /// Path of the event-log file: empty, none is set.
    std::string LogPath() const;

    /// Major version: 1.
    std::int16_t Major() const;

    /// Minor version: 0.
    std::int16_t Minor() const;

    /// Revision: 0.
    std::int16_t Revision() const;

    /// Whether the host allows the library to show non-modal windows: true, the default for an
    /// in-process library. The library shows no windows.
    bool NonModalAllowed() const;

    /// Text of the busy message for a pending outgoing request: empty, so a runtime would show
    /// its built-in text. The library makes no outgoing component requests.
    std::string OleRequestPendingMsgText() const;

    /// Caption of that message: empty, so a runtime would use its built-in caption.
    std::string OleRequestPendingMsgTitle() const;

    /// Milliseconds a pending request waits before that message may appear: 5000, the default.
    std::int32_t OleRequestPendingTimeout() const;

    /// Text of the message for a request rejected as busy: empty (the built-in text).
    std::string OleServerBusyMsgText() const;

    /// Caption of that message: empty (the built-in caption).
    std::string OleServerBusyMsgTitle() const;

    /// Whether a rejected request raises an error instead of showing that message: false, the
    /// default.
    bool OleServerBusyRaiseError() const;

    /// Milliseconds a rejected request keeps being retried before that message: 10000, the
    /// default.
    std::int32_t OleServerBusyTimeout() const;

    /// The absolute folder that holds the library's file, without a trailing separator (as
    /// "/usr/lib"). When the library is linked statically into a program, that program's folder.
    std::string Path() const;

    /// Whether a previous instance of the application was already running: false, as for every
    /// in-process library.
    bool PrevInstance() const;

    /// The version record's product name: "Vantor (KALO)".
    std::string ProductName() const;

    /// Whether the library is marked to stay in memory after its last object ends: false.
    bool RetainedProject() const;

    /// How the library was started: 1, as a component for a client (0 would be stand-alone).
    std::int16_t StartMode() const;

    /// Whether the application is listed in the task list: true, the default.
    bool TaskVisible() const;

    /// The kernel's identifier of the calling thread (gettid(); equal to the process id on the
    /// main thread).
    std::int32_t ThreadID() const;

    /// The application title: "KALO".
    std::string Title() const;

    /// Whether the library is built to run without any user interface: false.
    bool UnattendedApp() const;
};

}  // namespace kalo
