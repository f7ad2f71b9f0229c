// The minimal bridge responder of the benchmarks: a separate process that owns a pseudo-terminal
// and answers each command with the shortest correct reply, and nothing more. It knows only how
// many bytes each command carries and answers: 0x90 and 0x91 carry a data byte, 0x91 and the
// receives answer two bytes, 0xB0 answers its code alone, everything else a status byte.
//
//   kalo_bench_responder [--delay-us N] [--baud B]
//
// It prints the path of the terminal side on its first line of output, then serves until its
// standard input reaches end of file (the parent went away).
//   --delay-us N  answers each command N microseconds after its last byte came in.
//   --baud B      paces the line at B baud, 8N1 (10 bit times a byte): every byte coming in is
//                 taken to arrive one byte time after it was sent (or after the byte before it),
//                 and every reply byte is handed over one byte time after the one before it.

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "kalo_bench_responder: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

// Sleeps most of the way and spins the rest: the pacing should be exact to a few microseconds,
// and this process's CPU time is not what the benchmarks measure.
void waitUntil(Clock::time_point when) {
    constexpr auto kSpin = std::chrono::microseconds(120);
    auto now = Clock::now();
    if (when - now > kSpin) std::this_thread::sleep_until(when - kSpin);
    while (Clock::now() < when) {
    }
}

void writeAll(int fd, const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        ssize_t n = ::write(fd, bytes, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 10);
                continue;
            }
            die("write");
        }
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
}

bool carriesDataByte(std::uint8_t command) {
    return command == 0x90 || command == 0x91;
}

// The reply to one command; a DS1631 temperature of 25.0625 degrees for the receives.
std::size_t replyTo(std::uint8_t command, std::uint8_t* reply) {
    switch (command) {
        case 0x91:
            reply[0] = 0x00;
            reply[1] = 0x00;  // ACK
            return 2;
        case 0xA0:
        case 0xA1:
            reply[0] = 0x00;
            reply[1] = 0x19;
            return 2;
        case 0xA2:
            reply[0] = 0x00;
            reply[1] = 0x10;
            return 2;
        case 0xB0:
            reply[0] = 0x00;  // ACK
            return 1;
        default:
            reply[0] = 0x00;
            return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    long delayUs = 0;
    long baud = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--delay-us" && i + 1 < argc)
            delayUs = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--baud" && i + 1 < argc)
            baud = std::strtol(argv[++i], nullptr, 10);
        else {
            std::fprintf(stderr, "usage: kalo_bench_responder [--delay-us N] [--baud B]\n");
            return 2;
        }
    }
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);

    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) die("posix_openpt");
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0) die("grantpt");
    const char* name = ::ptsname(master);
    if (!name) die("ptsname");
    std::string path = name;

    // Hold the terminal side open ourselves, raw, so that clients opening and closing it between
    // runs never hang the line up and no byte is ever echoed.
    int slave = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) die("open terminal side");
    termios tio{};
    if (::tcgetattr(slave, &tio) != 0) die("tcgetattr");
    ::cfmakeraw(&tio);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(slave, TCSANOW, &tio) != 0) die("tcsetattr");

    std::printf("%s\n", path.c_str());
    std::fflush(stdout);

    const auto byteTime =
        baud > 0 ? std::chrono::nanoseconds(10'000'000'000LL / baud) : std::chrono::nanoseconds(0);
    const auto delay = std::chrono::microseconds(delayUs);
    Clock::time_point lineIn{};   // when the last byte coming in finished arriving
    Clock::time_point lineOut{};  // when the last reply byte finished going out

    std::uint8_t command = 0;
    bool awaitingData = false;
    std::uint8_t buffer[256];
    for (;;) {
        pollfd watch[2] = {{master, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(watch, 2, -1) < 0) {
            if (errno == EINTR) continue;
            die("poll");
        }
        if (watch[1].revents) {
            char sink[64];
            ssize_t n = ::read(STDIN_FILENO, sink, sizeof sink);
            if (n <= 0) return 0;
        }
        if (!(watch[0].revents & POLLIN)) continue;
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            die("read");
        }
        auto readAt = Clock::now();
        for (ssize_t i = 0; i < n; ++i) {
            std::uint8_t byte = buffer[i];
            if (baud > 0) lineIn = std::max(lineIn, readAt) + byteTime;
            if (awaitingData) {
                awaitingData = false;
            } else {
                command = byte;
                if (carriesDataByte(command)) {
                    awaitingData = true;
                    continue;
                }
            }
            std::uint8_t reply[2];
            std::size_t length = replyTo(command, reply);
            if (baud > 0) {
                for (std::size_t k = 0; k < length; ++k) {
                    lineOut = std::max(lineOut, lineIn) + byteTime;
                    waitUntil(lineOut);
                    writeAll(master, &reply[k], 1);
                }
            } else {
                if (delayUs > 0) waitUntil(readAt + delay);
                writeAll(master, reply, length);
            }
        }
    }
}
