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
/// Whether there is one is asked of the kernel first (terminalHasSession), unless
/// `askTheKernelFirst` is false; the session is then found in `procRoot`/PID/stat (field
/// tty_nr), where processes that cannot be read are passed over.
std::optional<TerminalSession> sessionOfTerminal(int fd, dev_t rdev,
                                                 const std::string& procRoot = "/proc",
                                                 bool askTheKernelFirst = true);

/// Whether some session has the open tty `fd` as its controlling terminal, as the kernel tells
/// a new session's leader that asks to take it (a child process, which gives it straight back);
/// empty when the question cannot be asked (no child process to be had).
std::optional<bool> terminalHasSession(int fd);

}  // namespace kalo::detail
