// What opening a port does to the device: the requests through the serial device seam in order
// (each modem line on its own), the line settings the library itself applies, the settings put
// back at close, and a session's terminal refused untouched. The pseudo-terminals here are fresh
// ones that nobody else configures: what is read back is the library's doing alone.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kalo/Bridge.h"
#include "kalo/clsSerialPort_v100.h"
#include "legacy/frmVantor.h"
#include "link/ControllingTerminal.h"
#include "link/SerialDevice.h"
#include "support/Expectations.h"

namespace kalo::test {
namespace {

// A pseudo-terminal as the system makes it (cooked, echoing), and nothing on its other side.
class FreshTerminal {
  public:
    FreshTerminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            throw std::runtime_error("cannot create a pseudo-terminal");
        path_ = ::ptsname(master_);
    }
    ~FreshTerminal() { ::close(master_); }
    FreshTerminal(const FreshTerminal&) = delete;
    FreshTerminal& operator=(const FreshTerminal&) = delete;

    const std::string& path() const { return path_; }
    // The master's termios requests reach the slave's settings: these are the device's.
    termios settings() const {
        termios tio{};
        EXPECT_EQ(::tcgetattr(master_, &tio), 0);
        return tio;
    }

  private:
    int master_ = -1;
    std::string path_;
};

// Records every request the library makes of its device, and passes it on to the real one.
class RecordingDevice final : public detail::SerialDevice {
  public:
    explicit RecordingDevice(std::shared_ptr<std::vector<std::string>> log)
        : log_(std::move(log)), device_(detail::makePosixSerialDevice()) {}

    void open(const std::string& path, const detail::LineSettings& s) override {
        record("open " + path + " " + std::to_string(s.baud) + "," +
               (s.parity == detail::Parity::None ? "N" : "?") + "," + std::to_string(s.dataBits) +
               "," + std::to_string(s.stopBits));
        device_->open(path, s);
    }
    void close() noexcept override {
        record("close");
        device_->close();
    }
    void setRts(bool on) override {
        record(on ? "RTS on" : "RTS off");
        device_->setRts(on);
    }
    void setDtr(bool on) override {
        record(on ? "DTR on" : "DTR off");
        device_->setDtr(on);
    }
    std::size_t bytesWaiting() override { return device_->bytesWaiting(); }
    void discardInput() override {
        record("discard input");
        device_->discardInput();
    }
    void discardOutput() override {
        record("discard output");
        device_->discardOutput();
    }
    void writeByte(std::uint8_t byte) override { device_->writeByte(byte); }
    std::uint8_t readByte() override { return device_->readByte(); }
    void waitReadable(detail::Clock::time_point deadline) override {
        device_->waitReadable(deadline);
    }

  private:
    void record(std::string request) {
        static std::mutex mutex;
        std::lock_guard lock(mutex);
        log_->push_back(std::move(request));
    }
    std::shared_ptr<std::vector<std::string>> log_;
    std::unique_ptr<detail::SerialDevice> device_;
};

class RecordedDevices : public ::testing::Test {
  protected:
    void SetUp() override {
        detail::unloadSharedForm();  // the thread's next holder gets a recording device
        detail::setSerialDeviceFactory(
            [log = log] { return std::make_unique<RecordingDevice>(log); });
    }
    void TearDown() override { detail::setSerialDeviceFactory(nullptr); }

    std::vector<std::string> requests() const { return *log; }

    std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
};

void expectBridgeLineSettings(const termios& tio) {
    EXPECT_EQ(::cfgetispeed(&tio), B115200);
    EXPECT_EQ(::cfgetospeed(&tio), B115200);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u) << "8N1, no hardware flow control";
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY), 0u) << "no software flow control";
    EXPECT_EQ(tio.c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL), 0u)
        << "raw input";
    EXPECT_EQ(tio.c_oflag & OPOST, 0u) << "raw output";
    EXPECT_EQ(tio.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0u) << "no line discipline";
    EXPECT_EQ(tio.c_cc[VMIN], 1);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
}

void expectSameSettings(const termios& now, const termios& before) {
    EXPECT_EQ(now.c_iflag, before.c_iflag);
    EXPECT_EQ(now.c_oflag, before.c_oflag);
    EXPECT_EQ(now.c_cflag, before.c_cflag);
    EXPECT_EQ(now.c_lflag, before.c_lflag);
    EXPECT_EQ(::cfgetospeed(&now), ::cfgetospeed(&before));
    for (std::size_t i = 0; i < NCCS; ++i) EXPECT_EQ(now.c_cc[i], before.c_cc[i]) << "c_cc " << i;
}

struct Opener {
    const char* name;
    // Opens the port on `path`, runs `whileOpen`, and closes it.
    void (*openAndClose)(const std::string& path, const std::function<void()>& whileOpen);
};

const Opener kOpeners[] = {
    {"the thread's shared port",
     [](const std::string& path, const std::function<void()>& whileOpen) {
         MapCommunicationPort(61, path);
         clsSerialPort_v100 port;
         port.CommunicationPort_OpenByPortNumber(61);
         whileOpen();
         port.CommunicationPort_Close();
         MapCommunicationPort(61, "");
     }},
    {"a Bridge",
     [](const std::string& path, const std::function<void()>& whileOpen) {
         Bridge bridge(path);
         whileOpen();
     }},
};

TEST_F(RecordedDevices, OpeningSetsEachModemLineOnItsOwnAndAppliesRaw115200EightNOne) {
    for (const Opener& opener : kOpeners) {
        SCOPED_TRACE(opener.name);
        log->clear();
        FreshTerminal terminal;
        const termios before = terminal.settings();
        ASSERT_NE(before.c_lflag & ECHO, 0u) << "a fresh pseudo-terminal echoes";

        opener.openAndClose(terminal.path(),
                            [&] { expectBridgeLineSettings(terminal.settings()); });

        // RTS, then DTR, each asserted without touching the other: no request ever drops DTR.
        const std::vector<std::string> expected = {
            "open " + terminal.path() + " 115200,N,8,1",
            "RTS on",
            "DTR on",
            "discard input",
            "discard output",
        };
        std::vector<std::string> got = requests();
        std::erase(got, "close");  // a holder closes its device, open or not, as it likes
        EXPECT_EQ(got, expected);

        expectSameSettings(terminal.settings(), before);
    }
}

TEST(SerialLines, ASecondOpenAfterCloseFindsTheSettingsOfBefore) {
    FreshTerminal terminal;
    const termios before = terminal.settings();
    for (int round = 0; round < 2; ++round) {
        Bridge bridge(terminal.path());
        expectBridgeLineSettings(terminal.settings());
        bridge.reopen();
        expectBridgeLineSettings(terminal.settings());
    }
    expectSameSettings(terminal.settings(), before);
}

// ---- A session's controlling terminal -----------------------------------------------------------

// A child process that makes the terminal its session's controlling terminal and holds it there
// until the end of the object. Only async-signal-safe calls run in the child.
class SessionOnTerminal {
  public:
    explicit SessionOnTerminal(const std::string& path) {
        int ready[2], hold[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0)
            throw std::runtime_error("cannot create a pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            char result = 'x';
            if (::setsid() >= 0) {
                int fd = ::open(path.c_str(), O_RDWR);
                if (fd >= 0 && ::ioctl(fd, TIOCSCTTY, 0) == 0) result = 'r';
            }
            (void)!::write(ready[1], &result, 1);
            char ignored;
            (void)!::read(hold[0], &ignored, 1);  // until the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        hold_ = hold[1];
        char result = 0;
        ok_ = ::read(ready[0], &result, 1) == 1 && result == 'r';
        ::close(ready[0]);
    }
    ~SessionOnTerminal() {
        ::close(hold_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    SessionOnTerminal(const SessionOnTerminal&) = delete;
    SessionOnTerminal& operator=(const SessionOnTerminal&) = delete;

    bool ok() const { return ok_; }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int hold_ = -1;
    bool ok_ = false;
};

TEST(SerialLines, TheTerminalOfARunningSessionIsRefusedAndLeftAsItWas) {
    FreshTerminal terminal;
    const termios before = terminal.settings();
    SessionOnTerminal session(terminal.path());
    ASSERT_TRUE(session.ok()) << "the child could not take the terminal as its own";

    Error shared = caught([&] {
        MapCommunicationPort(62, terminal.path());
        clsSerialPort_v100 port;
        port.CommunicationPort_OpenByPortNumber(62);
    });
    MapCommunicationPort(62, "");
    EXPECT_EQ(shared.number(), SERIAL_PORT_IN_USE);
    EXPECT_NE(shared.description().find(terminal.path() +
                                        " is the controlling terminal of a running session"),
              std::string::npos)
        << shared.description();
    EXPECT_NE(shared.description().find("process " + std::to_string(session.pid())),
              std::string::npos)
        << shared.description();

    Error bridge = caught([&] { Bridge refused(terminal.path()); });
    EXPECT_EQ(bridge.number(), SERIAL_PORT_IN_USE);
    EXPECT_EQ(bridge.description(), shared.description());

    expectSameSettings(terminal.settings(), before);
}

TEST(SerialLines, TheKernelTellsWhetherASessionHasATerminalAndAskingLeavesItFree) {
    FreshTerminal terminal;
    const int fd = ::open(terminal.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(detail::terminalHasSession(fd), std::optional<bool>(false));
    EXPECT_EQ(detail::terminalHasSession(fd), std::optional<bool>(false)) << "given back";
    {
        // A session can still take it: asking took nothing away.
        SessionOnTerminal session(terminal.path());
        ASSERT_TRUE(session.ok());
        EXPECT_EQ(detail::terminalHasSession(fd), std::optional<bool>(true));
        struct stat info {};
        ASSERT_EQ(::fstat(fd, &info), 0);
        auto found = detail::sessionOfTerminal(fd, info.st_rdev);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->process, session.pid());
        auto scanned = detail::sessionOfTerminal(fd, info.st_rdev, "/proc", false);
        ASSERT_TRUE(scanned.has_value()) << "the scan alone finds it too";
        EXPECT_EQ(scanned->process, session.pid());
    }
    EXPECT_EQ(detail::terminalHasSession(fd), std::optional<bool>(false)) << "the session ended";
    ::close(fd);
}

// The probe program on `path` in a child, after `prepare` ran there (it returns false to give up
// with exit status 126): what it printed, and its wait status.
struct ProbeRun {
    std::string output;
    int status = 0;
};
ProbeRun runProbe(const std::string& path, const std::function<bool()>& prepare) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {"cannot create a pipe", 0};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        if (!prepare()) ::_exit(126);
        const char* probe = KALO_PORT_PROBE;
        ::execl(probe, probe, path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    ProbeRun run;
    char buffer[512];
    ssize_t got;
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0)
        run.output.append(buffer, static_cast<std::size_t>(got));
    ::close(out[0]);
    ::waitpid(pid, &run.status, 0);
    return run;
}

// The probe program, run in a session of its own whose controlling terminal is `path`.
std::string probeOnItsOwnTerminal(const std::string& path) {
    return runProbe(path,
                    [&] {
                        if (::setsid() < 0) return false;
                        int fd = ::open(path.c_str(), O_RDWR);
                        return fd >= 0 && ::ioctl(fd, TIOCSCTTY, 0) == 0;
                    })
        .output;
}

TEST(SerialLines, AProgramsOwnTerminalIsRefusedAndLeftAsItWas) {
    FreshTerminal terminal;
    const termios before = terminal.settings();
    std::string probe = probeOnItsOwnTerminal(terminal.path());
    EXPECT_EQ(probe.rfind("0x80040305 ", 0), 0u) << probe;
    EXPECT_NE(probe.find(terminal.path() + " is the controlling terminal of this program"),
              std::string::npos)
        << probe;
    expectSameSettings(terminal.settings(), before);
}

// ---- Permission denied
// ---------------------------------------------------------------------------

// The probe program on `path`, run as a user who may not open it: "nobody" when the tests run as
// root, else this user with the device's permissions taken away for the run. Empty when the
// child could not become "nobody" (a root without that capability).
std::optional<std::string> probeWithoutPermission(const std::string& path) {
    const bool root = ::geteuid() == 0;
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) return "cannot stat " + path;
    if (!root && ::chmod(path.c_str(), 0) != 0) return "cannot chmod " + path;
    ProbeRun run = runProbe(path, [&] {
        return !root ||
               (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0);
    });
    if (!root) ::chmod(path.c_str(), before.st_mode & 07777);
    if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 126) return std::nullopt;
    return run.output;
}

TEST(SerialLines, PermissionDeniedSaysHowToGetAccess) {
    FreshTerminal terminal;
    std::optional<std::string> run = probeWithoutPermission(terminal.path());
    if (!run) GTEST_SKIP() << "cannot run the probe as another user here";
    const std::string& probe = *run;
    EXPECT_EQ(probe.rfind("0x80040307 Cannot open " + terminal.path() + ": Permission denied. ", 0),
              0u)
        << probe;
    for (const char* hint :
         {"group dialout", "usermod -aG dialout", "60-kalo-serial.rules", "/lib/udev/rules.d"})
        EXPECT_NE(probe.find(hint), std::string::npos) << hint << " in " << probe;
}

}  // namespace
}  // namespace kalo::test
