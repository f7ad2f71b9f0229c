// kalo-sim: a simulated bridge with chips on its bus, served on a pseudo-terminal.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "CommandLine.h"
#include "SensedValues.h"
#include "kalo_sim/kalo_sim.h"
#include "kalo_simtext/BenchText.h"

namespace {

using kalo::sim::program::Options;

// The trace (on the bridge's thread) and the command replies (on the main thread) share standard
// output: each goes out as whole lines under one lock, so that neither cuts into the other.
void printLine(const std::string& text) {
    // One lock for the whole process, built at the first call. The flush by endl lets a reader on
    // a pipe see each line at once.
    static std::mutex out;
    std::lock_guard<std::mutex> guard(out);
    std::cout << text << std::endl;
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

int main(int argc, char** argv) {
    auto parsed = kalo::sim::program::parseCommandLine(argc, argv);
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    const Options& options = std::get<Options>(parsed);

    // The signals are taken by sigwait below; block them before any thread starts.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::unique_ptr<kalo::sim::SimulatedBridge> bridge;
    std::shared_ptr<kalo::sim::ReplayModel> replay;
    try {
        kalo::sim::SimulatedBridge::Builder builder;
        if (!options.replay.empty()) {
            kalo::sim::ReplayOptions replayOptions;
            replayOptions.strict = options.strict;
            replayOptions.perAddress = options.perAddress;
            replay = kalo::sim::ReplayModel::load(options.replay, replayOptions);
            builder.withChip(replay, 0x00);
        } else if (options.chips.empty()) {
            builder.withDefaultChips();
        }
        for (std::size_t i = 0; i < options.chips.size(); ++i) {
            const auto& chip = options.chips[i];
            bool imaged = false;
            for (const auto& image : options.images) {
                if (image.chip != i) continue;
                auto model = std::make_shared<kalo::sim::RegisterChipModel>();
                kalo::sim::loadRegisterImage(*model, image.file, image.words);
                builder.withChip(model, chip.where);
                imaged = true;
            }
            if (!imaged) builder.withChip(chip.type, chip.where);
        }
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
            kalo::sim::text::setSensed(*bridge, setting.spec);
        } catch (const std::invalid_argument& e) {
            return kalo::sim::program::usageFailure(setting.given + ": " + e.what());
        }
    }

    const std::string path = bridge->devicePath();
    if (!options.link.empty() && !publishLink(options.link, path)) return 1;
    std::cout << path << std::endl;
    if (options.trace || ::isatty(STDERR_FILENO)) {
        std::cerr << "kalo-sim: serving on " << path;
        if (!options.link.empty()) std::cerr << " (linked at " << options.link << ")";
        std::cerr << (options.pace ? ", paced at 115200 baud" : "");
        if (options.rxBuffer != 0) std::cerr << ", receive buffer " << options.rxBuffer << " bytes";
        if (options.busTime.count() != 0)
            std::cerr << ", " << options.busTime.count() << " us a command";
        if (options.latency.count() != 0)
            std::cerr << ", latency "
                      << std::chrono::duration<double, std::milli>(options.latency).count()
                      << " ms";
        std::cerr << "; chips:";
        for (const auto& [where, chip] : bridge->placedChips())
            std::cerr << " " << kalo::sim::text::chipName(*chip, where);
        std::cerr << std::endl;
    }

    serveUntilSignalled(*bridge, signals, options);

    bridge.reset();
    // A strict replay that went another way than the recording, or left some of it, fails.
    const bool replayedAsRecorded = !replay || replay->finish();
    if (!options.link.empty()) {
        struct stat info {};
        if (::lstat(options.link.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
            ::unlink(options.link.c_str());
        }
    }
    return replayedAsRecorded ? 0 : 1;
}
