#include "link/ControllingTerminal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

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

std::optional<TerminalSession> sessionOfTerminal(int fd, dev_t rdev, const std::string& procRoot) {
    // TIOCGSID answers only for the caller's own controlling terminal.
    if (::tcgetsid(fd) >= 0) return TerminalSession{true, ::getpid(), {}};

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
    return found;
}

}  // namespace kalo::detail
