// The bridge on a pseudo-terminal: it holds the master side (raw, no echo, non-blocking) and one
// descriptor of the slave side, so that clients may close and reopen the terminal's path as
// often as they like. An eventfd wakes the thread's poll.
//
// A client claims the terminal exclusively (TIOCEXCL), and that flag belongs to the terminal, not
// to the client's descriptor: it goes when the terminal is freed, at the last close of both sides.
// A serial adapter's terminal is freed when its last client closes, killed or not; this one never
// is while the bridge holds it, so a killed client's claim would stay for good. The line therefore
// watches for closes of the terminal (inotify) and, when the flag is set and no process holds the
// terminal open any more, drops it through its own hold, as the freed terminal would. It looks in
// /proc for holders rather than counting opens and closes: inotify merges identical events that
// nobody has read yet, so two opens in a row may arrive as one. A holder in /proc/PID/fd this
// program may not read (another user's, when the terminal's mode lets one in) is not seen.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "BridgeLine.h"

namespace kalo::sim::detail {

namespace {

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void makeRaw(int fd) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) throwErrno("tcgetattr");
    cfmakeraw(&settings);
    cfsetispeed(&settings, B115200);
    cfsetospeed(&settings, B115200);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &settings) != 0) throwErrno("tcsetattr");
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

class PseudoTerminalLine final : public BridgeLine {
  public:
    PseudoTerminalLine() {
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0) throwErrno("eventfd");
    }

    ~PseudoTerminalLine() override {
        closeFd(clientWatch_);
        closeFd(master_);
        closeFd(slaveHold_);
        for (int& fd : retiredHolds_) closeFd(fd);
        closeFd(wake_);
    }

    void plugIn() override {
        int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m < 0) throwErrno("posix_openpt");
        try {
            makeRaw(m);  // at once, so that nothing is ever echoed
            if (::grantpt(m) != 0) throwErrno("grantpt");
            if (::unlockpt(m) != 0) throwErrno("unlockpt");
            char name[128];
            if (::ptsname_r(m, name, sizeof name) != 0) throwErrno("ptsname_r");
            // Our own hold on the slave side: without it the master sees a hang-up whenever the
            // client has closed its side.
            int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (s < 0) throwErrno(std::string("open ") + name);
            makeRaw(s);
            int flags = ::fcntl(m, F_GETFL);
            ::fcntl(m, F_SETFL, flags | O_NONBLOCK);
            // Watched from after our own open on, so the opens counted are the clients'.
            int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (watch < 0 ||
                ::inotify_add_watch(watch, name, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
                const int error = errno;
                if (watch >= 0) ::close(watch);
                ::close(s);
                errno = error;
                throwErrno(std::string("inotify_add_watch ") + name);
            }
            master_ = m;
            slaveHold_ = s;
            clientWatch_ = watch;
            path_ = name;
        } catch (...) {
            ::close(m);
            throw;
        }
    }

    void unplug() override {
        closeFd(clientWatch_);
        closeFd(master_);  // the client sees the hang-up, the terminal's node goes
        if (slaveHold_ >= 0) {
            retiredHolds_.push_back(slaveHold_);
            slaveHold_ = -1;
            if (retiredHolds_.size() > kRetiredHoldsKept) {
                closeFd(retiredHolds_.front());
                retiredHolds_.pop_front();
            }
        }
    }

    bool pluggedIn() const override { return master_ >= 0; }
    std::string devicePath() const override { return path_; }

    std::size_t read(std::uint8_t* buffer, std::size_t size) override {
        if (master_ < 0) return 0;
        const auto n = ::read(master_, buffer, size);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // hang-up seen; ride it out
        return 0;
    }

    std::optional<std::size_t> write(const std::uint8_t* bytes, std::size_t count) override {
        for (;;) {
            if (master_ < 0) return std::nullopt;
            const auto n = ::write(master_, bytes, count);
            if (n > 0) return static_cast<std::size_t>(n);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return 0;
            return std::nullopt;  // EIO and the like: nobody can hear us
        }
    }

    void wait(std::optional<Clock::time_point> deadline, bool forRoom) override {
        pollfd fds[3] = {{wake_, POLLIN, 0},
                         {clientWatch_, POLLIN, 0},
                         {master_, static_cast<short>(POLLIN | (forRoom ? POLLOUT : 0)), 0}};
        const nfds_t count = master_ >= 0 ? 3 : 1;
        timespec timeout{};
        timespec* limit = nullptr;
        if (deadline) {
            const auto ns = std::max<std::int64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - Clock::now())
                    .count(),
                0);
            timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
            limit = &timeout;
        }
        const int ready = ::ppoll(fds, count, limit, nullptr);
        if (ready < 0) {
            if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return;
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t woken = 0;
            [[maybe_unused]] auto got = ::read(wake_, &woken, sizeof woken);
        }
        if (count == 3 && (fds[1].revents & POLLIN)) releaseAbandonedClaim();
        if (count == 3 && !(fds[2].revents & POLLIN) && (fds[2].revents & (POLLHUP | POLLERR)))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    void wake() override {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
    }

  private:
    // After a close: a claim that no open descriptor of the terminal holds any more is dropped.
    void releaseAbandonedClaim() {
        alignas(inotify_event) char events[4096];
        while (::read(clientWatch_, events, sizeof events) > 0) {
        }
        int exclusive = 0;
        if (slaveHold_ < 0 || ::ioctl(slaveHold_, TIOCGEXCL, &exclusive) != 0 || exclusive == 0)
            return;
        if (!heldOpenByAClient()) ::ioctl(slaveHold_, TIOCNXCL);
    }

    // Whether a descriptor of any process, other than this line's own hold, opens the terminal.
    bool heldOpenByAClient() const {
        DIR* processes = ::opendir("/proc");
        if (processes == nullptr) return true;  // cannot tell: leave the claim
        const std::string self = std::to_string(::getpid());
        bool held = false;
        while (!held) {
            const dirent* process = ::readdir(processes);
            if (process == nullptr) break;
            if (process->d_name[0] < '1' || process->d_name[0] > '9') continue;
            const std::string fdFolder = std::string("/proc/") + process->d_name + "/fd";
            DIR* fds = ::opendir(fdFolder.c_str());
            if (fds == nullptr) continue;  // gone, or not ours to read
            const bool ours = self == process->d_name;
            while (const dirent* fd = ::readdir(fds)) {
                if (fd->d_name[0] < '0' || fd->d_name[0] > '9') continue;
                if (ours && std::atoi(fd->d_name) == slaveHold_) continue;
                char target[PATH_MAX];
                const auto n =
                    ::readlink((fdFolder + "/" + fd->d_name).c_str(), target, sizeof target - 1);
                if (n > 0 && static_cast<std::size_t>(n) == path_.size() &&
                    std::memcmp(target, path_.data(), path_.size()) == 0) {
                    held = true;
                    break;
                }
            }
            ::closedir(fds);
        }
        ::closedir(processes);
        return held;
    }

    int master_ = -1;
    int slaveHold_ = -1;
    int clientWatch_ = -1;  // inotify: the clients' closes of the slave side
    // Holds on the slave sides of terminals that hung up. Closing the master removes the
    // terminal's node, as unplugging an adapter removes its device, but its number is free for
    // the next terminal anyone opens once the last slave side closes; a client that opens the old
    // path again would then open another program's terminal. Held, the number stays retired and
    // the old path cannot be opened. The oldest few are let go, so reconnects cost no more fds.
    std::deque<int> retiredHolds_;
    static constexpr std::size_t kRetiredHoldsKept = 8;
    int wake_ = -1;
    std::string path_;
};

}  // namespace

std::unique_ptr<BridgeLine> makePseudoTerminalLine() {
    return std::make_unique<PseudoTerminalLine>();
}

}  // namespace kalo::sim::detail
