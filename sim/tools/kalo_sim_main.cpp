// kalo-sim: a simulated bridge with chips on its bus, served on a pseudo-terminal.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "SensedValues.h"
#include "kalo_sim/kalo_sim.h"

namespace {

// The defaults stated in this text are those of Options and of the chips, and need changing along
// with them.
constexpr const char* kUsage =
    "Usage: kalo-sim [options]\n"
    "\n"
    "Serves a simulated bridge on a pseudo-terminal and prints the terminal's path. A serial\n"
    "client (the library, or a terminal program at 115200 8N1) drives the I2C bus through it.\n"
    "Runs until SIGINT or SIGTERM.\n"
    "\n"
    "Options:\n"
    "  --chip TYPE@ADDR   put a chip on the bus (repeatable; replaces the default population).\n"
    "                     TYPE: ds1631, ds1775, ads1100, mcp23016, pcf8574a, 24xx00,\n"
    "                     registers (256 byte registers at any address);\n"
    "                     ADDR: 7-bit address, e.g. 0x4f or 79.\n"
    "  --temperature ADDR=DEGC  what the DS1631 or DS1775 at ADDR senses (repeatable)\n"
    "  --voltage ADDR=VOLTS     the input of the ADS1100 at ADDR\n"
    "  --pins ADDR=LEVELS       what drives the pins of the MCP23016 (16 bits, port 1 high)\n"
    "                           or PCF8574A (8 bits) at ADDR\n"
    "  --commands         read commands on standard input while serving: set ADDR\n"
    "                     temperature|voltage|pins VALUE, show, hold-sda ADDR, hangup,\n"
    "                     reconnect, help\n"
    "  --link PATH        publish the terminal's path as a symbolic link at PATH\n"
    "  --pace             pace the line at 115200 baud 8N1 (86.8 us a byte)\n"
    "  --time-scale X     multiply conversion and write-cycle times by X (default 1)\n"
    "  --rx-buffer BYTES  a receive buffer of BYTES (default: unbounded); bytes arriving\n"
    "                     while it is full are lost, as in a UART's overrun\n"
    "  --bus-time US      each command keeps the bridge busy US microseconds, reading no\n"
    "                     input meanwhile (default 0)\n"
    "  --latency MS       hold replies back MS milliseconds, as a USB adapter's latency\n"
    "                     timer does (default 0; fractions allowed)\n"
    "  --trace            print each command and reply served\n"
    "  --help             show this text\n"
    "\n"
    "Default population: ds1631@0x48 ds1775@0x49 ads1100@0x4a mcp23016@0x20 pcf8574a@0x38\n"
    "24xx00@0x50 (the EEPROM answers at all of 0x50..0x57).\n"
    "\n"
    "What the chips sense until told otherwise: 25 degC at each thermometer, 0 V at the\n"
    "ADS1100's input, every expander pin high (nothing drives it low); a new EEPROM holds 0xff.\n"
    "\n"
    "With --commands, each reply and each --trace line is written whole, one line at a time.\n";

// Filled by parse() and constant from then on. The initial values are what holds when an option is
// not given.
struct Options {
    // Type and address in the order given. When empty, main asks the builder for the default
    // population.
    std::vector<std::pair<std::string, std::uint8_t>> chips;
    // Empty means that no link is wanted, which is why parse() refuses an empty path.
    std::string link;
    bool pace = false;
    bool trace = false;
    double timeScale = 1.0;
    // Zero stands for an unbounded buffer, so "--rx-buffer 0" is the same as leaving the option
    // out.
    std::size_t rxBuffer = 0;
    std::chrono::microseconds busTime{0};
    std::chrono::microseconds latency{0};
    // What the chips sense at start: address, quantity, value.
    std::vector<std::vector<std::string>> sensed;
    bool commands = false;
};

// The trace (on the bridge's thread) and the command replies (on the main thread) share standard
// output: each goes out as whole lines under one lock, so that neither cuts into the other.
void printLine(const std::string& text) {
    // One lock for the whole process, built at the first call. The flush by endl lets a reader on
    // a pipe see each line at once.
    static std::mutex out;
    std::lock_guard<std::mutex> guard(out);
    std::cout << text << std::endl;
}

// Status 2 marks a wrong command line, against 1 for a failure to start. Callers rely on this not
// returning: they go on to use the value they have just tested.
[[noreturn]] void usageError(const std::string& message) {
    std::cerr << "kalo-sim: " << message << "\nTry 'kalo-sim --help'.\n";
    std::exit(2);
}

// Base 0 reads "0x4f" and "79" as the same address. The option's name is passed in only for the
// message.
std::uint8_t parseAddress(const std::string& text, const std::string& option) {
    if (text.empty()) usageError("missing address in " + option);
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 0);
    // The test against the start catches text without digits, and the test for the terminator
    // catches trailing characters, as in "0x4fz".
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < 0 || value > 0x7F) {
        usageError("bad 7-bit address \"" + text + "\" in " + option);
    }
    return static_cast<std::uint8_t>(value);
}

/// A number within [0, limit] in full, or a usage error naming the option.
double parseAmount(const std::string& text, const std::string& option, double limit) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // The finite test is needed for "nan", for which both comparisons with the limits are false.
    if (text.empty() || errno != 0 || end == text.c_str() || *end != '\0' ||
        !std::isfinite(value) || value < 0.0 || value > limit) {
        // The limit is shown as a whole number: 1 << 20 reads "from 0 to 1048576".
        usageError("bad value \"" + text + "\" for " + option + " (a number from 0 to " +
                   std::to_string(static_cast<long long>(limit)) + ")");
    }
    return value;
}

// Takes both "--name=value" and "--name value". Repeating a single-valued option keeps the last
// value, while --chip and the sensed settings pile up.
Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Without an '=' this moves i on to the next argument, so a branch must call it once at
        // most; a second call would swallow another option. Only the first '=' splits, so
        // "--temperature=0x48=30.5" yields "0x48=30.5".
        auto value = [&](const std::string& name) -> std::string {
            const auto eq = arg.find('=');
            if (eq != std::string::npos) return arg.substr(eq + 1);
            if (i + 1 >= argc) usageError(name + " needs a value");
            return argv[++i];
        };
        // When there is no '=', find gives npos and substr returns the whole argument.
        const std::string name = arg.substr(0, arg.find('='));
        if (name == "--help" || name == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else if (name == "--pace") {
            options.pace = true;
        } else if (name == "--trace") {
            options.trace = true;
        } else if (name == "--link") {
            options.link = value(name);
            if (options.link.empty()) usageError("--link needs a path");
        } else if (name == "--time-scale") {
            const std::string text = value(name);
            char* end = nullptr;
            const double scale = std::strtod(text.c_str(), &end);
            // Zero is refused here, unlike in parseAmount, so this option has its own check.
            // Written as !(scale > 0.0), the test is true for NaN as well.
            if (end == text.c_str() || *end != '\0' || !std::isfinite(scale) || !(scale > 0.0)) {
                usageError("bad time scale \"" + text + "\" (a finite number above 0)");
            }
            options.timeScale = scale;
        } else if (name == "--rx-buffer") {
            const std::string text = value(name);
            const double bytes = parseAmount(text, name, 1 << 20);
            // The amount is parsed as a double, so 16.5 would otherwise be cut to 16 without a
            // word.
            if (bytes != std::floor(bytes)) usageError("--rx-buffer takes whole bytes");
            options.rxBuffer = static_cast<std::size_t>(bytes);
        } else if (name == "--bus-time") {
            // Rounded to the nearest microsecond; the limit is one second.
            options.busTime =
                std::chrono::microseconds(std::llround(parseAmount(value(name), name, 1'000'000)));
        } else if (name == "--latency") {
            // Milliseconds are scaled before rounding so that fractions survive: 1.5 becomes 1500
            // microseconds. The limit is ten seconds.
            options.latency = std::chrono::microseconds(
                std::llround(parseAmount(value(name), name, 10'000) * 1000.0));
        } else if (name == "--chip") {
            const std::string spec = value(name);
            const auto at = spec.find('@');
            if (at == std::string::npos) usageError("--chip takes TYPE@ADDR, not \"" + spec + "\"");
            const std::string type = spec.substr(0, at);
            // Makes a chip and throws it away just to test the name, so that a misspelt type is a
            // usage error listing the known ones.
            if (!kalo::sim::makeChip(type)) {
                usageError("unknown chip type \"" + type +
                           "\" (known: " + kalo::sim::knownChipTypes() + ")");
            }
            options.chips.emplace_back(type, parseAddress(spec.substr(at + 1), "--chip " + spec));
        } else if (name == "--temperature" || name == "--voltage" || name == "--pins") {
            const std::string setting = value(name);
            const auto eq = setting.find('=');
            if (eq == std::string::npos)
                usageError(name + " takes ADDR=VALUE, not \"" + setting + "\"");
            // Dropping the two dashes turns "--voltage" into "voltage", the quantity name
            // setSensedValue expects. Address and value stay text here because they can be checked
            // only against the chips of a built bridge.
            options.sensed.push_back(
                {setting.substr(0, eq), name.substr(2), setting.substr(eq + 1)});
        } else if (name == "--commands") {
            options.commands = true;
        } else {
            usageError("unknown option \"" + arg + "\"");
        }
    }
    return options;
}

/// Points the link at the terminal; refuses to replace anything but a symbolic link.
bool publishLink(const std::string& link, const std::string& target) {
    struct stat info {};
    // lstat looks at the link itself and not at its target, so a link left by an earlier run,
    // pointing at a terminal long gone, is still found and replaced.
    if (::lstat(link.c_str(), &info) == 0) {
        if (!S_ISLNK(info.st_mode)) {
            std::cerr << "kalo-sim: " << link << " exists and is not a symbolic link\n";
            return false;
        }
        ::unlink(link.c_str());
    }
    if (::symlink(target.c_str(), link.c_str()) != 0) {
        std::cerr << "kalo-sim: cannot create " << link << ": " << std::strerror(errno) << "\n";
        return false;
    }
    return true;
}

/// Waits for SIGINT or SIGTERM; meanwhile, with --commands, carries out the commands that come
/// on standard input, one a line, answering each on standard output (errors on standard error).
void serveUntilSignalled(kalo::sim::SimulatedBridge& bridge, const sigset_t& signals,
                         const Options& options) {
    // Makes the signals readable from a descriptor, so that one poll can wait for them and for
    // input together. They must already be blocked, as main does, or their default action would
    // end the process instead.
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    // Without commands there is nothing else to wait for, and sigwait alone does. The same wait
    // serves when no descriptor could be made.
    if (signalFd < 0 || !options.commands) {
        if (signalFd >= 0) ::close(signalFd);
        int received = 0;
        sigwait(&signals, &received);
        return;
    }
    constexpr std::size_t kLongestCommand = 1024;  // anything longer is no command of ours
    // Holds text not yet ended by a newline: one read may bring half a line or several.
    std::string pending;
    bool input = true;
    for (;;) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // Once input has ended only the first entry is polled; a closed standard input is always
        // ready, and the loop would spin on it.
        if (::poll(fds, input ? 2 : 1, -1) < 0) {
            // An interrupted wait is no failure and is simply started again.
            if (errno == EINTR) continue;
            break;
        }
        // Looked at before the input, so that a signal ends serving even while commands are
        // queued.
        if (fds[0].revents != 0) break;  // a signal
        if (!input || fds[1].revents == 0) continue;
        char buffer[512];
        // poll has reported the input ready, so this does not hold up the wait for a signal.
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input = false;  // the end of the commands; serve on until a signal
            continue;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        // Carries out each complete line and keeps the rest: "show\nhel" runs "show" and leaves
        // "hel" for the next read.
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            // Caught for each command, so a refused line costs only its error message and serving
            // goes on.
            try {
                const std::string reply =
                    kalo::sim::program::runControlCommand(bridge, line, options.link);
                if (!reply.empty()) printLine(reply);
            } catch (const std::exception& e) {
                std::cerr << "kalo-sim: " << e.what() << std::endl;
            }
        }
        // Complete lines are gone by now, so this measures only an unfinished one. It keeps
        // pending at 1536 bytes or less: up to 1024 left over plus one read of 512.
        if (pending.size() > kLongestCommand) {
            std::cerr << "kalo-sim: a command longer than " << kLongestCommand
                      << " bytes was dropped" << std::endl;
            pending.clear();
        }
    }
    ::close(signalFd);
}

}  // namespace

// The path is printed only after the sensed values are set and the link is in place, so a script
// that waits for the path can rely on both.
int main(int argc, char** argv) {
    const Options options = parse(argc, argv);

    // The signals are taken by sigwait below; block them before any thread starts.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Threads inherit this mask. One started with the signals unblocked could receive SIGINT, and
    // the default action would end the process before the link is removed.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // Held by pointer so that it can be built inside the try and destroyed ahead of the link's
    // removal at the end.
    std::unique_ptr<kalo::sim::SimulatedBridge> bridge;
    try {
        kalo::sim::SimulatedBridge::Builder builder;
        // A single --chip is enough to drop the default population; the two are not merged.
        if (options.chips.empty()) builder.withDefaultChips();
        for (const auto& [type, address] : options.chips) builder.withChip(type, address);
        builder.timeScale(options.timeScale)
            .paced(options.pace)
            .rxBuffer(options.rxBuffer)
            .busTime(options.busTime)
            .latency(options.latency);
        if (options.trace) {
            builder.trace(
                [](const kalo::sim::TraceEntry& entry) { printLine(formatTrace(entry)); });
        }
        bridge = builder.build();
    } catch (const std::exception& e) {
        std::cerr << "kalo-sim: " << e.what() << "\n";
        return 1;
    }

    for (const auto& setting : options.sensed) {
        try {
            // The three strings are address, quantity and value, in the order parse() stored them.
            kalo::sim::program::setSensedValue(*bridge, setting[0], setting[1], setting[2]);
        } catch (const std::invalid_argument& e) {
            // Puts the option back together as the user gave it, as in "--voltage 0x4a=12:
            // voltage: 12 is outside -10..10 V".
            usageError("--" + setting[1] + " " + setting[0] + "=" + setting[2] + ": " + e.what());
        }
    }

    const std::string path = bridge->devicePath();
    if (!options.link.empty() && !publishLink(options.link, path)) return 1;
    // Flushed at once, because a program reading this through a pipe needs the path before it can
    // connect.
    std::cout << path << std::endl;
    // The summary goes to standard error, and only with --trace or a terminal there, so that
    // standard output stays easy for scripts to read.
    if (options.trace || ::isatty(STDERR_FILENO)) {
        std::cerr << "kalo-sim: serving on " << path;
        if (!options.link.empty()) std::cerr << " (linked at " << options.link << ")";
        std::cerr << (options.pace ? ", paced at 115200 baud" : "");
        if (options.rxBuffer != 0) std::cerr << ", receive buffer " << options.rxBuffer << " bytes";
        if (options.busTime.count() != 0)
            std::cerr << ", " << options.busTime.count() << " us a command";
        // Kept in microseconds and shown in milliseconds with the fraction: 1500 prints as "1.5
        // ms".
        if (options.latency.count() != 0)
            std::cerr << ", latency "
                      << std::chrono::duration<double, std::milli>(options.latency).count()
                      << " ms";
        std::cerr << "; chips:";
        for (const auto& [address, chip] : bridge->chips()) {
            std::cerr << " " << chip->typeName() << "@" << kalo::sim::SimulatedBridge::hex(address);
        }
        std::cerr << std::endl;
    }

    serveUntilSignalled(*bridge, signals, options);

    bridge.reset();
    if (!options.link.empty()) {
        struct stat info {};
        // Looked at again because something else may have taken the path while serving; only a
        // symbolic link is removed.
        if (::lstat(options.link.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
            ::unlink(options.link.c_str());
        }
    }
    return 0;
}
