// The scripted bridge's line on a POSIX pseudo-terminal: the bridge holds the master side, and
// one descriptor of the slave side that keeps the line up while the library closes and reopens
// its own.

#if !defined(_WIN32)

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "support/ScriptedLine.h"

namespace kalo::test {

namespace {

void makeRaw(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return;
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
}

class PseudoTerminalLine final : public ScriptedLine {
  public:
    PseudoTerminalLine() {
        int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            throw std::runtime_error("cannot create a pseudo-terminal");
        master_ = master;
        makeRaw(master);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        path_ = ::ptsname(master);
        // Raw at once, so nothing the host writes before it configures the line is echoed back.
        slaveKeeper_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slaveKeeper_ < 0) throw std::runtime_error("cannot open " + path_);
        makeRaw(slaveKeeper_);
        if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("cannot create a pipe");
    }

    ~PseudoTerminalLine() override {
        hangUp();
        for (int fd : wake_)
            if (fd >= 0) ::close(fd);
    }

    const std::string& path() const override { return path_; }

    Wait waitReadable(std::chrono::milliseconds limit) override {
        pollfd watch[2] = {{master_.load(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(watch, 2, static_cast<int>(limit.count())) <= 0) return Wait::Nothing;
        if (watch[1].revents) {
            std::uint8_t drain[16];
            (void)!::read(wake_[0], drain, sizeof drain);
            return Wait::Woken;
        }
        if (watch[0].revents & POLLIN) return Wait::Readable;
        if (watch[0].revents) ::usleep(1000);  // the host side is closed for now
        return Wait::Nothing;
    }

    bool read(std::uint8_t& byte) override {
        const int master = master_.load();
        return master >= 0 && ::read(master, &byte, 1) == 1;
    }

    bool write(std::uint8_t byte) override {
        const int master = master_.load();
        return master >= 0 && ::write(master, &byte, 1) == 1;
    }

    std::size_t waitingAtHost() override {
        int count = 0;
        if (slaveKeeper_ >= 0) ::ioctl(slaveKeeper_, FIONREAD, &count);
        return static_cast<std::size_t>(count);
    }

    void hangUp() override {
        // Closing the master hangs up every open slave; the keeper goes too, so the path is dead.
        const int master = master_.exchange(-1);
        if (master >= 0) ::close(master);
        if (slaveKeeper_ >= 0) {
            ::close(slaveKeeper_);
            slaveKeeper_ = -1;
        }
    }

    bool up() const override { return master_.load() >= 0; }

    void wake() override { (void)!::write(wake_[1], "x", 1); }

  private:
    std::string path_;
    std::atomic<int> master_{-1};
    int slaveKeeper_ = -1;
    int wake_[2] = {-1, -1};
};

}  // namespace

std::unique_ptr<ScriptedLine> makePseudoTerminalLine() {
    return std::make_unique<PseudoTerminalLine>();
}

}  // namespace kalo::test

#endif
