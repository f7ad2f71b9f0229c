// `kalo run`: runs an unchanged Linux program with /dev/i2c-N made the bridge. The program gets
// libkalo_i2cdev.so preloaded and the bus server's socket in its environment; with --port or
// --sim this process serves the bridge for as long as the program runs, with --socket a
// `kalo serve` elsewhere does.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include "app/Capture.h"
#include "app/PipelineOption.h"
#include "app/SimulatedBench.h"
#include "kalo/BusNumbers.h"
#include "kalo/ServedBridges.h"
#include "kalo/clsSerialPort_v100.h"
#include "kalo_busserver/BusServer.h"
#include "kalo_busserver/Probe.h"
#include "serve/Serve.h"

extern char** environ;

namespace kalo::tool {

namespace {

namespace fs = std::filesystem;

struct RunOptions {
    std::string socket;
    long long bus = -1;
    std::string mux;  // --mux ADDR: the parent bus and its channels' buses
    std::vector<std::string> program;
};

// The preload library: KALO_I2CDEV_LIBRARY, else beside this program as installed, else in the
// build tree.
std::string preloadLibrary() {
    // An empty variable counts as unset. A chosen path is returned as given, without the existence
    // test that the searched candidates get.
    if (const char* chosen = std::getenv("KALO_I2CDEV_LIBRARY"); chosen && *chosen) return chosen;
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error) throw ToolError("cannot find this program's own path: " + error.message());
    // Tried in order, so an installed library wins over one in the build tree. With the error_code
    // overload of exists(), a candidate that cannot be examined is passed over instead of ending
    // the search with an exception.
    for (const char* relative : {KALO_PRELOAD_FROM_BIN, KALO_PRELOAD_FROM_BUILD}) {
        fs::path candidate = exe.parent_path() / relative / "libkalo_i2cdev.so";
        if (fs::exists(candidate, error)) return fs::weakly_canonical(candidate, error).string();
    }
    throw ToolError("libkalo_i2cdev.so not found beside " + exe.string() +
                    " (set KALO_I2CDEV_LIBRARY to its path)");
}

// A private folder for the socket, removed with its contents at the end.
class SocketFolder {
  public:
    // mkdtemp writes the final name over the X's, which is why the pattern is a modifiable string,
    // and makes the folder with mode 0700, so other ordinary users cannot reach the sockets in it.
    // An unset, empty or non-directory XDG_RUNTIME_DIR falls back to /tmp.
    SocketFolder() {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        std::string base = runtime && *runtime && fs::is_directory(runtime) ? runtime : "/tmp";
        std::string pattern = base + "/kalo-run-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw ToolError("cannot make a folder for the socket in " + base + ": " +
                            std::strerror(errno));
        folder_ = pattern;
    }
    ~SocketFolder() {
        // The error_code overload keeps remove_all from throwing out of a destructor. A folder
        // that cannot be removed is left behind silently.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    // `n` is the order of serving and not a bus number: Servers passes its count of entries, so
    // the first socket is bus-1.sock even when it serves /dev/i2c-3.
    std::string socket(std::size_t n) const {
        return folder_ + "/bus-" + std::to_string(n) + ".sock";
    }

  private:
    std::string folder_;
};

// The running program's pid, or 0 while there is none. It is the one thing the signal handler
// shares with runProgram().
std::atomic<pid_t> childPid{0};

extern "C" void forwardSignal(int signal) {
    // The test for a positive pid matters: kill() with pid 0 would signal this process's whole
    // group.
    if (pid_t pid = childPid.load(); pid > 0) ::kill(pid, signal);
}

// Runs the program and returns its exit code as a shell reports it.
int runProgram(const std::vector<std::string>& program,
               const std::vector<std::string>& environment) {
    // The pointers in argv and envp borrow from the strings of `program` and `environment`, which
    // must stay unchanged until the spawn returns. Both arrays need the closing null.
    std::vector<char*> argv;
    for (const auto& word : program) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    // Ctrl-C reaches the program from the terminal; kalo run waits for it to end. SIGTERM and
    // SIGHUP sent to kalo run are passed on.
    struct sigaction ignore {
    }, forward{}, oldInt{}, oldQuit{}, oldTerm{}, oldHup{};
    ignore.sa_handler = SIG_IGN;
    forward.sa_handler = forwardSignal;
    sigemptyset(&ignore.sa_mask);
    sigemptyset(&forward.sa_mask);
    // Set before the spawn, so that a Ctrl-C while the program starts does not kill this process,
    // which would leave the socket folder behind. The old actions are put back at the end, also
    // when the spawn fails.
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
    sigaction(SIGTERM, &forward, &oldTerm);
    sigaction(SIGHUP, &forward, &oldHup);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so without this reset the program would inherit
    // SIG_IGN for SIGINT and SIGQUIT and not react to Ctrl-C. SIGPIPE is reset as well, whatever
    // this process does with it.
    for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // posix_spawnp searches PATH for a name without a slash. It returns the error number instead
    // of setting errno, so `failed` itself goes to strerror.
    int failed = ::posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    int code = 0;
    if (failed != 0) {
        std::cerr << "kalo run: cannot run " << program[0] << ": " << std::strerror(failed) << '\n';
        // The shell's convention: 127 for a command that was not found, 126 for one that could not
        // be run.
        code = failed == ENOENT ? 127 : 126;
    } else {
        childPid = pid;
        int status = 0;
        // forwardSignal is installed without SA_RESTART, so a passed-on SIGTERM interrupts the
        // wait with EINTR. Without the retry, the status would be read before the program had
        // ended.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Once the program is reaped the kernel may give its pid to another process, so the
        // handler must stop using it.
        childPid = 0;
        // A program that exits with 3 gives 3; one killed by SIGTERM, signal 15, gives 128 + 15 =
        // 143.
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGHUP, &oldHup, nullptr);
    return code;
}

// One bridge served to the program: by this process (a bridge of its own, on a socket in the
// private folder), or by a `kalo serve` elsewhere (its socket).
struct ServedHere {
    std::unique_ptr<ServedBridge> bridge;
    std::unique_ptr<kalo::busserver::BusServer> server;
    kalo::ObserverFanOut<kalo::ExchangeRecord>::Subscription measuring;  // ends before the server
    kalo::ObserverFanOut<kalo::ExchangeRecord>::Subscription capturing;
    std::thread serving;
};

class Servers {
  public:
    // Covers the ways out of run() by exception. After an explicit stop() it does nothing, because
    // each server pointer is already reset.
    ~Servers() { stop(); }

    // Serves the bridge of `options` on a socket of its own, or finds the `kalo serve` that
    // serves it already; returns the socket.
    std::string serve(const GlobalOptions& options, std::string& description,
                      CaptureRecorder* capture) {
        if (!options.sim) {
            PortChoice port = choosePort(options);
            std::string device =
                port.number != 0 ? kalo::CommunicationPortDevicePath(port.number) : port.path;
            if (std::string socket = kalo::findServedBridge(device); !socket.empty()) {
                // Its transactions go through the server's own bridge, which this process does
                // not see: a capture is that server's (kalo serve --capture).
                if (capture != nullptr)
                    throw UsageError("--capture: " + device + " is served by a kalo serve on " +
                                     socket + "; capture there (kalo serve --capture FILE)");
                sayPipelineIsTheServers("kalo run", socket, options);
                description = "the bridge served on " + socket;
                return socket;
            }
        }
        if (!folder_) folder_ = std::make_unique<SocketFolder>();
        auto& here = *served_.emplace_back(std::make_unique<ServedHere>());
        here.bridge = std::make_unique<ServedBridge>(options, "kalo run");
        description = here.bridge->describe();
        // The program's transactions reach this bridge through the server, not the session's.
        if (capture != nullptr) here.capturing = here.bridge->exchanges().add(capture->observer());
        std::string socket = folder_->socket(served_.size());
        here.server = std::make_unique<kalo::busserver::BusServer>(here.bridge->bridge(), socket,
                                                                   here.bridge->serverLimits());
        here.measuring = here.bridge->serveThrough(*here.server);
        here.serving = std::thread([server = here.server.get()] {
            try {
                server->run();
            } catch (const std::exception& e) {
                std::cerr << "kalo run: the bus server stopped: " << e.what() << std::endl;
            }
        });
        return socket;
    }

    void stop() {
        for (auto& here : served_) {
            if (!here->server) continue;
            here->server->stop();
            here->serving.join();
            auto failures = here->server->linkFailures();
            if (failures.count > 0)
                std::cerr << "kalo run: " << failures.count << " transaction"
                          << (failures.count == 1 ? "" : "s") << " on " << here->bridge->describe()
                          << " failed because the bridge did not answer or went away; the last: "
                          << failures.last << '\n';
            here->measuring.reset();
            here->capturing.reset();
            here->server.reset();
        }
    }

  private:
    // Declared before served_, so the folder is removed after the servers with sockets in it are
    // gone. It stays null until this process has something to serve.
    std::unique_ptr<SocketFolder> folder_;
    std::vector<std::unique_ptr<ServedHere>> served_;
};

// What one bus (or every missing bus, `bus` empty) is: the socket, and words for the user.
struct BusChoice {
    std::optional<unsigned> bus;
    std::string socket;
    std::string description;
    std::optional<kalo::MuxChannel> channel;  // the bus is this channel of the socket's bus
    std::string name;                         // as i2cdetect -l lists it; empty: not listed
};

std::string channelText(const kalo::MuxChannel& channel) {
    return hexByte(channel.muxAddress) + "/" + std::to_string(channel.channel);
}

// The words for a choice: its own bus first, else the one bus of --bus, else every missing bus.
// With --bus 3 and a bridge for every bus, the message says /dev/i2c-3.
std::string busName(const std::optional<unsigned>& bus, const std::optional<long long>& only) {
    if (bus) return "/dev/i2c-" + std::to_string(*bus);
    if (only) return "/dev/i2c-" + std::to_string(*only);
    return "every /dev/i2c-N this machine lacks";
}

int run(Context& context, const RunOptions& options) {
    const bool bridgeGiven = context.options.sim || !context.options.port.empty();
    if (bridgeGiven && !options.socket.empty())
        throw UsageError("--socket names a server elsewhere: it excludes --port and --sim");
    if (options.program.empty())
        throw UsageError("no program given: kalo run ... -- PROGRAM ARGS...");
    std::optional<long long> onlyBus;
    if (options.bus >= 0) {
        if (options.bus > kalo::kMaxBusNumber)
            throw UsageError("--bus " + std::to_string(options.bus) + ": bus numbers are 0 to " +
                             std::to_string(kalo::kMaxBusNumber));
        onlyBus = options.bus;
    }

    std::optional<std::uint8_t> mux;
    if (!options.mux.empty()) {
        mux = parseAddress(options.mux, 0x08, 0x77, "--mux");
        const long long parent = onlyBus.value_or(1);
        if (parent + kalo::MuxChannel::kChannels > kalo::kMaxBusNumber)
            throw UsageError("--bus " + std::to_string(parent) +
                             " leaves no bus numbers for the "
                             "channels of --mux (the parent's number and the 8 after it)");
        onlyBus = parent;
    }

    std::string library = preloadLibrary();
    if (library.find_first_of(" :") != std::string::npos)
        throw ToolError("the preload library's path " + library +
                        " holds a space or a colon, which LD_PRELOAD cannot carry");

    // Which bridge is which bus: --port, --sim or --socket for every bus; else the buses'
    // own bridges (KALO_BUS_<n>) and KALO_PORT for the rest, as kalo.SMBus(n) finds them.
    Servers servers;
    std::vector<BusChoice> choices;
    if (!options.socket.empty()) {
        std::string socket = fs::absolute(options.socket).string();
        using State = kalo::busserver::ProbeResult::State;
        // As long as a program's own request may wait: the server answers between
        // transactions, and one of 42 long messages takes a while.
        auto probe = kalo::busserver::probeServer(socket, kalo::busserver::Probe::askServer,
                                                  std::chrono::seconds(30));
        if (probe.state == State::Nothing)
            throw ToolError("no bus server answers on " + socket +
                            " (start one with: kalo --port PORT serve --socket " + socket + ")");
        if (probe.state == State::Refused)
            throw ToolError("the bus server on " + socket +
                            " does not serve this user: " + probe.detail);
        if (probe.state == State::Full)
            throw ToolError("the bus server on " + socket +
                            " has no room for another program now: " + probe.detail);
        if (probe.state != State::Serving)
            throw ToolError("the bus server on " + socket + " did not answer: " + probe.detail);
        if (context.capture != nullptr)
            throw UsageError("--capture: the bus served on " + socket +
                             " goes through that server's bridge; capture there (kalo serve "
                             "--capture FILE)");
        sayPipelineIsTheServers("kalo run", socket, context.options);
        choices.push_back({std::nullopt, socket, "the bus served on " + socket, {}, {}});
    } else if (bridgeGiven) {
        BusChoice all;
        all.socket = servers.serve(context.options, all.description, context.capture);
        choices.push_back(std::move(all));
    } else if (mux) {
        // The parent bus's own bridge (KALO_BUS_N, else KALO_PORT): the mux is on it.
        const auto parent = static_cast<unsigned>(*onlyBus);
        kalo::BusOnBridge onBridge = kalo::busOnBridge(parent);
        if (onBridge.channel)
            throw UsageError("--mux: bus " + std::to_string(parent) + " is itself a mux channel (" +
                             onBridge.bridge.variable + "); muxes behind muxes are not served");
        GlobalOptions busOptions = context.options;
        busOptions.port = std::getenv(onBridge.bridge.variable.c_str());
        BusChoice choice{parent, {}, {}, {}, {}};
        choice.socket = servers.serve(busOptions, choice.description, context.capture);
        choices.push_back(std::move(choice));
    } else {
        std::vector<unsigned> own = kalo::busNumbersWithOwnBridge();
        if (onlyBus)
            std::erase_if(own,
                          [&](unsigned bus) { return bus != static_cast<unsigned>(*onlyBus); });
        for (unsigned bus : own) {
            // A channel's bus (KALO_BUS_3=/dev/ttyUSB0#0x70/2): its bridge, and the channel.
            kalo::BusOnBridge onBridge = kalo::busOnBridge(bus);
            GlobalOptions busOptions = context.options;
            busOptions.port = onBridge.bridge.portNumber != 0
                                  ? std::to_string(onBridge.bridge.portNumber)
                                  : onBridge.bridge.devicePath;
            BusChoice choice{bus, {}, {}, {}, {}};
            choice.socket = servers.serve(busOptions, choice.description, context.capture);
            choice.channel = onBridge.channel;
            choice.name = onBridge.channel
                              ? "kalo " + busOptions.port + " mux " +
                                    hexByte(onBridge.channel->muxAddress) + " channel " +
                                    std::to_string(onBridge.channel->channel)
                              : kalo::busName(bus, std::nullopt);
            if (choice.channel)
                choice.description += ", channel " + std::to_string(choice.channel->channel) +
                                      " of the mux at " + hexByte(choice.channel->muxAddress);
            choices.push_back(std::move(choice));
        }
        const char* port = std::getenv("KALO_PORT");
        if (port && *port && (!onlyBus || own.empty())) {
            BusChoice rest;
            rest.socket = servers.serve(context.options, rest.description, context.capture);
            choices.push_back(std::move(rest));
        }
        if (choices.empty())
            throw UsageError(
                "no bridge given: use --port N|PATH, --sim, --socket PATH of a kalo serve, or set "
                "KALO_PORT (every bus) or KALO_BUS_<N> (bus N) to the bridge's device");
    }

    // --mux: the parent bus N is the bridge's (or the socket's) segment, and N+1..N+8 its mux's
    // channels 0..7 on the same server, which selects each before its transactions.
    std::string onlyBuses = onlyBus ? std::to_string(*onlyBus) : std::string("missing");
    if (mux) {
        BusChoice parent = choices.front();
        const auto parentBus = static_cast<unsigned>(*onlyBus);
        parent.bus = parentBus;
        parent.name = kalo::busName(parentBus, std::nullopt);
        choices = {parent};
        for (std::uint8_t c = 0; c < kalo::MuxChannel::kChannels; ++c) {
            BusChoice channel = parent;
            channel.bus = parentBus + 1 + c;
            channel.channel = kalo::MuxChannel{*mux, c};
            channel.name = kalo::busName(parentBus, channel.channel);
            channel.description = "channel " + std::to_string(c) + " of the mux at " +
                                  hexByte(*mux) + " on /dev/i2c-" + std::to_string(parentBus);
            onlyBuses += "," + std::to_string(*channel.bus);
            choices.push_back(std::move(channel));
        }
    } else if (onlyBus || choices.size() == 1) {
        // One bus, or one bridge for every bus a program may open: i2cdetect -l lists bus 1.
        for (auto& choice : choices)
            if (choice.name.empty())
                choice.name = kalo::busName(
                    choice.bus.value_or(static_cast<unsigned>(onlyBus.value_or(1))), std::nullopt);
    }

    std::vector<std::string> environment;
    std::string preload = library;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view e(*entry);
        if (e.starts_with("KALO_I2CDEV_BUS=") || e.starts_with("KALO_I2CDEV_SOCKET") ||
            e.starts_with("KALO_I2CDEV_CHANNEL_") || e.starts_with("KALO_I2CDEV_NAME_"))
            continue;
        if (e.starts_with("LD_PRELOAD=")) {
            if (e.size() > 11) preload += ":" + std::string(e.substr(11));
            continue;
        }
        environment.emplace_back(e);
    }
    environment.push_back("LD_PRELOAD=" + preload);
    environment.push_back("KALO_I2CDEV_BUS=" + onlyBuses);
    for (const auto& choice : choices) {
        environment.push_back(choice.bus ? "KALO_I2CDEV_SOCKET_" + std::to_string(*choice.bus) +
                                               "=" + choice.socket
                                         : "KALO_I2CDEV_SOCKET=" + choice.socket);
        const std::string n =
            std::to_string(choice.bus.value_or(static_cast<unsigned>(onlyBus.value_or(1))));
        if (choice.channel)
            environment.push_back("KALO_I2CDEV_CHANNEL_" + n + "=" + channelText(*choice.channel));
        if (!choice.name.empty())
            environment.push_back("KALO_I2CDEV_NAME_" + n + "=" + choice.name);
        std::cerr << "kalo run: " << busName(choice.bus, onlyBus) << " is " << choice.description
                  << std::endl;
    }
    int code = runProgram(options.program, environment);
    servers.stop();
    return code;
}

RegisterCommand registration("run", [](CLI::App& app, Action& action) {
    auto* cmd = app.add_subcommand(
        "run",
        "Run a program with /dev/i2c-N made the bridge's bus (i2c-tools, Python smbus2, ...): "
        "kalo [--port P | --sim] run [--socket PATH] [--bus N] [--mux ADDR] -- PROGRAM ARGS...");
    static RunOptions options;
    cmd->add_option("--socket,-s", options.socket,
                    "The socket of a running kalo serve, in place of --port or --sim")
        ->type_name("PATH");
    cmd->add_option("--bus,-b", options.bus,
                    "Only the bus number N of /dev/i2c-N (default: every /dev/i2c-N this "
                    "machine lacks; real ones are left alone)")
        ->type_name("N");
    cmd->add_option("--mux,-m", options.mux,
                    "A TCA9548A at ADDR on the bus: /dev/i2c-N (--bus, default 1) is the bus "
                    "itself and /dev/i2c-N+1 .. N+8 its channels 0..7, each selected before its "
                    "transactions")
        ->type_name("ADDR");
    cmd->add_option("program", options.program, "The program and its arguments, after --")
        ->required();
    cmd->footer(footerWith(
        "Put -- before the program: its own options are then left to it. With no --port, --sim "
        "or --socket, bus N is the bridge of KALO_BUS_N, else of KALO_PORT (a kalo serve that "
        "serves it is used)."));
    cmd->callback([&action] {
        action = [](Context& context) {
            int code = run(context, options);
            // std::exit leaves the capture unfinished: its last transaction, and a failure to
            // write it, would be lost.
            if (context.capture != nullptr) context.capture->finish();
            // A strict replay that went another way than its recording fails the run.
            if (!finishReplays() && code == 0) code = kExitFailure;
            std::cout.flush();
            std::exit(code);
        };
    });
});

}  // namespace

}  // namespace kalo::tool
