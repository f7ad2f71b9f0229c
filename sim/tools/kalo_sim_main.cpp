// kalo-sim: a simulated bridge with chips on its bus, served on a pseudo-terminal.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "kalo_sim/kalo_sim.h"

namespace {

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
    "  --link PATH        publish the terminal's path as a symbolic link at PATH\n"
    "  --pace             pace the line at 115200 baud 8N1 (86.8 us a byte)\n"
    "  --time-scale X     multiply conversion and write-cycle times by X (default 1)\n"
    "  --trace            print each command and reply served\n"
    "  --help             show this text\n"
    "\n"
    "Default population: ds1631@0x48 ds1775@0x49 ads1100@0x4a mcp23016@0x20 pcf8574a@0x38\n"
    "24xx00@0x50 (the EEPROM answers at all of 0x50..0x57).\n";

struct Options {
    std::vector<std::pair<std::string, std::uint8_t>> chips;
    std::string link;
    bool pace = false;
    bool trace = false;
    double timeScale = 1.0;
};

[[noreturn]] void usageError(const std::string& message) {
    std::cerr << "kalo-sim: " << message << "\nTry 'kalo-sim --help'.\n";
    std::exit(2);
}

std::uint8_t parseAddress(const std::string& text, const std::string& option) {
    if (text.empty()) usageError("missing address in " + option);
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < 0 || value > 0x7F) {
        usageError("bad 7-bit address \"" + text + "\" in " + option);
    }
    return static_cast<std::uint8_t>(value);
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const std::string& name) -> std::string {
            const auto eq = arg.find('=');
            if (eq != std::string::npos) return arg.substr(eq + 1);
            if (i + 1 >= argc) usageError(name + " needs a value");
            return argv[++i];
        };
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
            if (end == text.c_str() || *end != '\0' || !(scale > 0.0)) {
                usageError("bad time scale \"" + text + "\" (a number above 0)");
            }
            options.timeScale = scale;
        } else if (name == "--chip") {
            const std::string spec = value(name);
            const auto at = spec.find('@');
            if (at == std::string::npos) usageError("--chip takes TYPE@ADDR, not \"" + spec + "\"");
            const std::string type = spec.substr(0, at);
            if (!kalo::sim::makeChip(type)) {
                usageError("unknown chip type \"" + type +
                           "\" (known: " + kalo::sim::knownChipTypes() + ")");
            }
            options.chips.emplace_back(type, parseAddress(spec.substr(at + 1), "--chip " + spec));
        } else {
            usageError("unknown option \"" + arg + "\"");
        }
    }
    return options;
}

/// Points the link at the terminal; refuses to replace anything but a symbolic link.
bool publishLink(const std::string& link, const std::string& target) {
    struct stat info {};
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

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);

    // The signals are taken by sigwait below; block them before any thread starts.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::unique_ptr<kalo::sim::SimulatedBridge> bridge;
    try {
        kalo::sim::SimulatedBridge::Builder builder;
        if (options.chips.empty()) builder.withDefaultChips();
        for (const auto& [type, address] : options.chips) builder.withChip(type, address);
        builder.timeScale(options.timeScale).paced(options.pace);
        if (options.trace) {
            builder.trace([](const kalo::sim::TraceEntry& entry) {
                static std::mutex out;
                std::lock_guard<std::mutex> guard(out);
                std::cout << formatTrace(entry) << std::endl;
            });
        }
        bridge = builder.build();
    } catch (const std::exception& e) {
        std::cerr << "kalo-sim: " << e.what() << "\n";
        return 1;
    }

    const std::string path = bridge->devicePath();
    if (!options.link.empty() && !publishLink(options.link, path)) return 1;
    std::cout << path << std::endl;
    if (options.trace || ::isatty(STDERR_FILENO)) {
        std::cerr << "kalo-sim: serving on " << path;
        if (!options.link.empty()) std::cerr << " (linked at " << options.link << ")";
        std::cerr << (options.pace ? ", paced at 115200 baud" : "") << "; chips:";
        for (const auto& [address, chip] : bridge->chips()) {
            std::cerr << " " << chip->typeName() << "@" << kalo::sim::SimulatedBridge::hex(address);
        }
        std::cerr << std::endl;
    }

    int received = 0;
    sigwait(&signals, &received);

    bridge.reset();
    if (!options.link.empty()) {
        struct stat info {};
        if (::lstat(options.link.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
            ::unlink(options.link.c_str());
        }
    }
    return 0;
}
