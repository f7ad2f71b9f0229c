#include "link/ControllingTerminal.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <string_view>

namespace kalo::detail {

namespace {

// The kernel's encoding of a device number in /proc/PID/stat (new_encode_dev).
unsigned long long encodedDevice(dev_t rdev) {
    unsigned long long major = ::major(rdev), minor = ::minor(rdev);
    return (minor & 0xffu) | (major << 8) | ((minor & ~0xffull) << 12);
}

struct StatFields {
    long long session = 0;
    long long ttyNumber = 0;
    std::string command;
};

// "PID (COMMAND) STATE PPID PGRP SESSION TTY_NR ..."; the command may hold spaces and ')'.
std::optional<StatFields> readStat(const std::string& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[512];
    ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (got <= 0) return std::nullopt;
    std::string_view text(buffer, static_cast<std::size_t>(got));
    std::size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    StatFields fields;
    fields.command = std::string(text.substr(open + 1, close - open - 1));
    std::string_view rest = text.substr(close + 1);
    long long values[5] = {};  // state is skipped; ppid, pgrp, session, tty_nr
    int field = 0;
    std::size_t at = 0;
    while (field < 5 && at < rest.size()) {
        while (at < rest.size() && rest[at] == ' ') ++at;
        std::size_t end = rest.find(' ', at);
        if (end == std::string_view::npos) end = rest.size();
        if (field > 0) {
            auto [ptr, error] = std::from_chars(rest.data() + at, rest.data() + end, values[field]);
            if (error != std::errc()) return std::nullopt;
        }
        ++field;
        at = end;
    }
    if (field < 5) return std::nullopt;
    fields.session = values[3];
    fields.ttyNumber = values[4];
    return fields;
}

}  // namespace

std::optional<bool> terminalHasSession(int fd) {
    // In a session of its own, a child asks to take the terminal (TIOCSCTTY, without stealing);
    // the kernel says no (EPERM) exactly when another session has it. When the terminal was
    // free, the child now has it, and gives it up (TIOCNOTTY) before it ends: a session leader
    // that ended holding it would hang the line up. The signals the terminal sends its session
    // meanwhile (SIGHUP and SIGCONT at the give-up, a ^C that arrives) reach only the child,
    // which blocks them all. The child makes bare system calls only, which no library of this
    // process (a sanitizer's, a thread library's) runs code around after a fork.
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        const unsigned long all = ~0UL;
        ::syscall(SYS_rt_sigprocmask, SIG_BLOCK, &all, nullptr, sizeof all);
        long code = 2;
        if (::syscall(SYS_setsid) >= 0) {
            if (::syscall(SYS_ioctl, fd, TIOCSCTTY, 0) == 0) {
                ::syscall(SYS_ioctl, fd, TIOCNOTTY, 0);
                code = 0;
            } else {
                code = errno == EPERM ? 1 : 2;
            }
        }
        ::syscall(SYS_exit_group, code);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return std::nullopt;  // reaped by someone else: unknown
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return std::nullopt;
    return WEXITSTATUS(status) == 1;
}

std::optional<TerminalSession> sessionOfTerminal(int fd, dev_t rdev, const std::string& procRoot,
                                                 bool askTheKernelFirst) {
    // TIOCGSID answers only for the caller's own controlling terminal.
    if (::tcgetsid(fd) >= 0) return TerminalSession{true, ::getpid(), {}};
    // Reading every process's stat costs about 10 us a process; the kernel answers whether any
    // session has the terminal in one child process. Only then is the session looked for, to
    // name it.
    std::optional<bool> taken;
    if (askTheKernelFirst) taken = terminalHasSession(fd);
    if (taken && !*taken) return std::nullopt;

    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(procRoot.c_str()), ::closedir);
    if (!dir) return std::nullopt;
    const auto wanted = static_cast<long long>(encodedDevice(rdev));
    std::optional<TerminalSession> found;
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        pid_t pid = 0;
        auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (error != std::errc() || end != name.data() + name.size()) continue;
        auto stat = readStat(procRoot + "/" + std::string(name) + "/stat");
        if (!stat || stat->ttyNumber != wanted) continue;
        if (!found || stat->session == pid) found = TerminalSession{false, pid, stat->command};
        if (stat->session == pid) break;  // the session's leader: the best name to give
    }
    // The kernel said taken, and the session ended since (or hides in /proc): still taken.
    if (!found && taken) found = TerminalSession{false, 0, "a process this program cannot see"};
    return found;
}

}  // namespace kalo::detail
