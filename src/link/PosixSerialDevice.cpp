// The serial device on a POSIX tty: termios raw mode at the bridge's line settings, an
// exclusive claim, one-byte reads and writes, and waits that block in poll().

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kalo/ServedBridges.h"
#include "link/BufferedSerialDevice.h"
#include "link/ControllingTerminal.h"
#include "link/DeviceClaims.h"
#include "link/LowLatency.h"
#include "link/UdevRule.h"
#include "support/Trap.h"

namespace kalo::detail {

namespace {

std::string osReason(int error) {
    return std::strerror(error);
}

// What a user on a desk needs to hear when a device cannot be opened: for "Permission denied",
// how serial devices are shared on Linux and the rule this package installs; for a device that
// is not there, where to find the ones that are. The system's errno goes with the error, so that
// errno speakers (Python's SMBusError) say EACCES or ENOENT as opening it themselves would.
[[noreturn]] void cannotOpen(const std::string& path, int error) {
    std::string text = "Cannot open " + path + ": " + osReason(error);
    if (error == EACCES || error == EPERM)
        text +=
            ". Serial devices belong to the group dialout: add yourself to it (sudo usermod -aG "
            "dialout $USER, then log in again), or install the udev rule that comes with this "
            "library (" +
            udevRuleWhere() +
            "; sudo udevadm control --reload, then plug the adapter in again), which gives the "
            "desk's user access to common USB serial adapters";
    else if (error == ENOENT)
        text += " (is the adapter plugged in? kalo ports lists the adapters found)";
    raise(SERIAL_CANNOT_OPEN, text, error);
}

// Who holds a device this process cannot claim: a `kalo serve`, named with its socket and what
// reaches the bridge through it, or some other program.
std::string inUseBy(const std::string& path, const char* otherwise) {
    std::string socket = findServedBridge(path);
    if (socket.empty()) return std::string(" is in use by ") + otherwise;
    return " is served by kalo serve on " + socket +
           ": transactions reach it through the server (kalo.SMBus, Bridge.transfer, the kalo "
           "tool's commands, kalo run), but this needs the bridge itself (the cls*_v100 classes' "
           "port, the bus primitives). Stop the server to use it";
}

// KALO_ALLOW_NON_TTY (not empty, not 0): a device that is no terminal may stand for the
// bridge's port, as umockdev's emulated ttys do.
bool nonTerminalsAllowed() {
    const char* allowed = std::getenv("KALO_ALLOW_NON_TTY");
    return allowed != nullptr && *allowed != '\0' && std::strcmp(allowed, "0") != 0;
}

speed_t speedFor(std::uint32_t baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        case 460800:
            return B460800;
        case 921600:
            return B921600;
        default:
            return B0;
    }
}

class PosixSerialDevice final : public BufferedSerialDevice {
  public:
    ~PosixSerialDevice() override { close(); }

    void open(const std::string& path, const LineSettings& settings) override {
        close();
        struct stat info {};
        // Refuse anything but a character device before opening it: nothing is opened or
        // written when the path names a regular file, a directory or a FIFO.
        if (::stat(path.c_str(), &info) != 0) cannotOpen(path, errno);
        if (S_ISSOCK(info.st_mode))
            raise(SERIAL_NOT_A_SERIAL_DEVICE,
                  path +
                      " is a socket, not a serial device: a bus server's carries transactions "
                      "(kalo::Bridge, kalo.SMBus, kalo run --socket), not the bridge's own "
                      "commands");
        if (!S_ISCHR(info.st_mode))
            raise(SERIAL_NOT_A_SERIAL_DEVICE, path + " is not a serial device");
        // Ports of this program first: the kernel would refuse them as it refuses other programs.
        DeviceClaim claim(info.st_rdev, path);

        int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            int error = errno;
            if (error == EBUSY)
                raise(SERIAL_PORT_IN_USE,
                      path + inUseBy(path, "another program, which holds it exclusively"));
            cannotOpen(path, error);
        }
        fd_ = fd;
        path_ = path;
        try {
            claimAndConfigure(info.st_rdev, settings);
        } catch (...) {
            releaseFd();
            throw;
        }
        claim_ = std::move(claim);
    }

    void close() noexcept override {
        received_.clear();
        releaseFd();
        claim_.release();
    }

    void setRts(bool on) override { setModemLine(TIOCM_RTS, on); }
    void setDtr(bool on) override { setModemLine(TIOCM_DTR, on); }

    std::size_t bytesWaiting() override {
        int count = 0;
        if (::ioctl(fd_, FIONREAD, &count) != 0)
            failed(SERIAL_READ_FAILED, "count the bytes received");
        return static_cast<std::size_t>(count) + received_.size();
    }

    // Reading what has come in drops it as surely as TCIFLUSH, and costs less: a flush takes the
    // tty's receive buffer lock, which the kernel's receive worker often still holds just after
    // it handed over a reply, and the caller then sleeps until it is let go. The flush is kept
    // for when more has piled up than one read takes.
    void discardInput() override {
        if (nonTerminal_) {
            while (fill()) received_.clear();  // no tcflush on what is no terminal
            received_.clear();
            return;
        }
        if (fill() && received_.full() && ::tcflush(fd_, TCIFLUSH) != 0)
            failed(SERIAL_READ_FAILED, "discard received bytes");
        received_.clear();
    }

    void discardOutput() override {
        if (nonTerminal_) return;  // written bytes are gone to the device at once
        if (::tcflush(fd_, TCOFLUSH) != 0) failed(SERIAL_WRITE_FAILED, "discard unsent bytes");
    }

    void writeByte(std::uint8_t byte) override {
        for (;;) {
            ssize_t written = ::write(fd_, &byte, 1);
            if (written == 1) return;
            if (written < 0 && errno == EINTR) continue;
            if (written < 0 && errno == EAGAIN) {
                waitWritable();
                continue;
            }
            failed(SERIAL_WRITE_FAILED, "write");
        }
    }

    void writeBytes(const std::uint8_t* bytes, std::size_t count) override {
        while (count > 0) {
            ssize_t written = ::write(fd_, bytes, count);
            if (written > 0) {
                bytes += written;
                count -= static_cast<std::size_t>(written);
                continue;
            }
            if (written < 0 && errno == EINTR) continue;
            if (written < 0 && errno == EAGAIN) {
                waitWritable();
                continue;
            }
            failed(SERIAL_WRITE_FAILED, "write");
        }
    }

    LatencyState latency() const override { return latency_; }

  private:
    bool readWaiting() override { return fill(); }

    // One ppoll() and, once it says readable, one read() of everything that has come in: a
    // two-byte reply that arrived together costs one wait and one read, and the next look finds
    // its second byte in the buffer without asking the kernel again.
    bool readBefore(Clock::time_point deadline) override {
        for (;;) {
            auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            timespec timeout{static_cast<time_t>(ns / 1000000000),
                             static_cast<long>(ns % 1000000000)};
            pollfd watch{fd_, POLLIN, 0};
            int ready = ::ppoll(&watch, 1, &timeout, nullptr);
            if (ready == 0) return false;
            if (ready < 0) {
                if (errno == EINTR) continue;
                failed(SERIAL_READ_FAILED, "wait for");
            }
            if (watch.revents & POLLNVAL) disconnected("descriptor no longer valid");
            // A hang-up that reports itself as readable (read() returning 0 or EIO) is seen by
            // this read, now, and not spun on.
            if (watch.revents & POLLIN) return fill();
            disconnected("hang-up");
        }
    }

    void claimAndConfigure(dev_t rdev, const LineSettings& settings) {
        if (!::isatty(fd_)) {
            if (!nonTerminalsAllowed())
                raise(SERIAL_NOT_A_SERIAL_DEVICE,
                      path_ +
                          " is not a serial device (a terminal); to use a device that only "
                          "stands for one (umockdev's emulated ttyUSB0), set "
                          "KALO_ALLOW_NON_TTY=1 or give the kalo tool --allow-non-tty");
            claimNonTerminal();
            return;
        }
        // A session's terminal (the user's shell, a console login) is not a bridge: taking it
        // over would leave it raw and type command bytes into it. Nothing has changed on it yet.
        if (auto session = sessionOfTerminal(fd_, rdev)) {
            if (session->ofThisProcess)
                raise(SERIAL_PORT_IN_USE, path_ +
                                              " is the controlling terminal of this program, not "
                                              "a bridge; give the port of the bridge's adapter");
            raise(SERIAL_PORT_IN_USE,
                  path_ + " is the controlling terminal of a running session (" + session->command +
                      ", process " + std::to_string(session->process) +
                      "), not a bridge; give the port of the bridge's adapter");
        }
        // TIOCEXCL keeps other programs out, but not root; the advisory lock covers that.
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                raise(SERIAL_PORT_IN_USE, path_ + inUseBy(path_, "another program"));
            failed(SERIAL_CANNOT_CONFIGURE, "lock");
        }
        // Open although exclusive: root, past another program's TIOCEXCL. That claim is theirs
        // and stays; only a flag this port set is dropped at its close.
        int exclusive = 0;
        if (::ioctl(fd_, TIOCGEXCL, &exclusive) == 0 && exclusive != 0)
            raise(SERIAL_PORT_IN_USE,
                  path_ + inUseBy(path_, "another program, which holds it exclusively"));
        if (::tcgetattr(fd_, &found_) != 0) failed(SERIAL_CANNOT_CONFIGURE, "configure");
        restoreOnClose_ = true;
        if (::ioctl(fd_, TIOCEXCL) != 0) failed(SERIAL_CANNOT_CONFIGURE, "claim");
        exclusiveSet_ = true;

        speed_t speed = speedFor(settings.baud);
        if (speed == B0)
            raise(SERIAL_CANNOT_CONFIGURE, "Cannot configure " + path_ +
                                               ": unsupported baud rate " +
                                               std::to_string(settings.baud));
        termios tio{};
        if (::tcgetattr(fd_, &tio) != 0) failed(SERIAL_CANNOT_CONFIGURE, "configure");
        ::cfmakeraw(&tio);
        tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSIZE | CSTOPB | PARENB | PARODD);
        tio.c_cflag |= CLOCAL | CREAD;
        tio.c_cflag |= settings.dataBits == 7   ? CS7
                       : settings.dataBits == 6 ? CS6
                       : settings.dataBits == 5 ? CS5
                                                : CS8;
        if (settings.stopBits == 2) tio.c_cflag |= CSTOPB;
        if (settings.parity != Parity::None) tio.c_cflag |= PARENB;
        if (settings.parity == Parity::Odd) tio.c_cflag |= PARODD;
        tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        // VMIN=1: with VMIN=0 a read that finds no data returns 0, which looks like a hang-up.
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        ::cfsetispeed(&tio, speed);
        ::cfsetospeed(&tio, speed);
        if (::tcsetattr(fd_, TCSANOW, &tio) != 0) failed(SERIAL_CANNOT_CONFIGURE, "configure");

        termios applied{};
        if (::tcgetattr(fd_, &applied) != 0) failed(SERIAL_CANNOT_CONFIGURE, "configure");
        constexpr tcflag_t kChecked = CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS | CLOCAL | CREAD;
        if ((applied.c_cflag & kChecked) != (tio.c_cflag & kChecked) ||
            ::cfgetispeed(&applied) != speed || ::cfgetospeed(&applied) != speed ||
            (applied.c_iflag & (IXON | IXOFF)) != 0 || applied.c_cc[VMIN] != 1)
            raise(SERIAL_CANNOT_CONFIGURE,
                  "Cannot configure " + path_ + ": the device did not take the line settings");
        latency_ = requestLowLatency(fd_, rdev);
    }

    // A device that is no terminal but stands for one (umockdev's emulated tty answers
    // tcgetattr() but not TIOCEXCL): the advisory lock alone keeps other programs of ours out;
    // the line settings are applied where the device takes them, and nothing else is asked of it.
    void claimNonTerminal() {
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                raise(SERIAL_PORT_IN_USE, path_ + inUseBy(path_, "another program"));
            failed(SERIAL_CANNOT_CONFIGURE, "lock");
        }
        nonTerminal_ = true;
        static std::once_flag warned;
        std::call_once(warned, [&] {
            std::fprintf(stderr,
                         "kalo: %s is not a terminal and is used as one (KALO_ALLOW_NON_TTY): it "
                         "is locked against other programs that lock it, but not claimed "
                         "exclusively (TIOCEXCL)\n",
                         path_.c_str());
        });
        termios tio{};
        if (::tcgetattr(fd_, &tio) == 0) {
            ::cfmakeraw(&tio);
            tio.c_cc[VMIN] = 1;
            tio.c_cc[VTIME] = 0;
            ::tcsetattr(fd_, TCSANOW, &tio);  // best effort: the device may keep its own
        }
    }

    void setModemLine(int line, bool on) {
        if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line) == 0) return;
        // Pseudo-terminals and some adapters have no modem lines.
        if (errno == ENOTTY || errno == EINVAL) return;
        failed(SERIAL_CANNOT_CONFIGURE, "set the modem lines of");
    }

    // Reads what has come in, without blocking, into the empty buffer; false when nothing had.
    bool fill() {
        const auto space = received_.space();
        for (;;) {
            ssize_t got = ::read(fd_, space.data(), space.size());
            if (got > 0) {
                received_.filled(static_cast<std::size_t>(got));
                return true;
            }
            if (got == 0) disconnected("end of file");
            if (errno == EINTR) continue;
            if (errno == EAGAIN) return false;
            failed(SERIAL_READ_FAILED, "read");
        }
    }

    void waitWritable() {
        pollfd watch{fd_, POLLOUT, 0};
        int ready = ::poll(&watch, 1, 1000);
        if (ready == 0)
            raise(SERIAL_WRITE_FAILED, "Cannot write to " + path_ + ": the device accepts no data");
        if (ready < 0 && errno != EINTR) failed(SERIAL_WRITE_FAILED, "write");
        if (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) disconnected("hang-up");
    }

    // EIO (and a hang-up) from a tty means the device is gone, for instance a USB adapter
    // unplugged; anything else is the operation failing.
    [[noreturn]] void failed(std::int32_t number, const char* action) {
        int error = errno;
        if (error == EIO || error == ENXIO || error == ENODEV)
            disconnected(osReason(error).c_str());
        raise(number, std::string("Cannot ") + action + " " + path_ + ": " + osReason(error));
    }

    [[noreturn]] void disconnected(const char* why) {
        std::string path = path_;
        close();
        raise(SERIAL_DEVICE_DISCONNECTED, "The device " + path + " went away (" + why + ")");
    }

    void releaseFd() noexcept {
        if (fd_ < 0) return;
        // The line settings go back to what the device had before (a terminal wrongly given
        // keeps its echo and speed); anything still unsent is dropped rather than waited for.
        if (restoreOnClose_) {
            ::tcflush(fd_, TCOFLUSH);
            ::tcsetattr(fd_, TCSANOW, &found_);
        }
        // Exclusivity stays on the tty until its last close; drop it so the next open (ours or
        // another program's, once we are done) is not refused. Never one this port did not set.
        if (exclusiveSet_) ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        fd_ = -1;
        restoreOnClose_ = exclusiveSet_ = nonTerminal_ = false;
    }

    int fd_ = -1;
    DeviceClaim claim_;
    termios found_{};  // the line settings at open, put back at close
    LatencyState latency_{};
    bool restoreOnClose_ = false;
    bool exclusiveSet_ = false;  // TIOCEXCL is ours to drop
    bool nonTerminal_ = false;   // opened with KALO_ALLOW_NON_TTY: no termios, no TIOCEXCL
};

}  // namespace

std::unique_ptr<SerialDevice> makePosixSerialDevice() {
    return std::make_unique<PosixSerialDevice>();
}

}  // namespace kalo::detail
