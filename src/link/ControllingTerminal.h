#pragma once

// Whether a tty is some session's controlling terminal: the user's own shell, a login on a
// serial console. The library must not take such a device over (raw mode, 115200 baud, command
// bytes typed into a shell), so it looks before it changes anything.

#include <sys/types.h>

#include <optional>
#include <string>

namespace kalo::detail {

struct TerminalSession {
    bool ofThisProcess = false;  // the calling process's own controlling terminal
    pid_t process = 0;           // else a process of the session using it (its leader if seen)
    std::string command;         // that process's name, as /proc/PID/stat gives it
};

/// The session whose controlling terminal the open tty `fd` (device number `rdev`) is, if any.
/// Other sessions are found in `procRoot`/PID/stat (field tty_nr); processes that cannot be read
/// are passed over.
std::optional<TerminalSession> sessionOfTerminal(int fd, dev_t rdev,
                                                 const std::string& procRoot = "/proc");

}  // namespace kalo::detail
