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
#include <thread>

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
    std::vector<std::string> program;
};

// The preload library: KALO_I2CDEV_LIBRARY, else beside this program as installed, else in the
// build tree.
std::string preloadLibrary() {
    if (const char* chosen = std::getenv("KALO_I2CDEV_LIBRARY"); chosen && *chosen) return chosen;
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error) throw ToolError("cannot find this program's own path: " + error.message());
    for (const char* relative : {KALO_PRELOAD_FROM_BIN, KALO_PRELOAD_FROM_BUILD}) {
        fs::path candidate = exe.parent_path() / relative / "libkalo_i2cdev.so";
        if (fs::exists(candidate, error)) return fs::weakly_canonical(candidate, error).string();
    }
    throw ToolError("libkalo_i2cdev.so not found beside " + exe.string() +
                    " (set KALO_I2CDEV_LIBRARY to its path)");
}

bool busExists(long long n) {
    std::string number = std::to_string(n);
    std::error_code error;
    for (const std::string& path :
         {"/dev/i2c-" + number, "/dev/i2c/" + number, "/sys/bus/i2c/devices/i2c-" + number,
          "/sys/class/i2c-dev/i2c-" + number})
        if (fs::exists(path, error)) return true;
    return false;
}

// A private folder for the socket, removed with its contents at the end.
class SocketFolder {
  public:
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
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    std::string socket() const { return folder_ + "/bus.sock"; }

  private:
    std::string folder_;
};

std::atomic<pid_t> childPid{0};

extern "C" void forwardSignal(int signal) {
    if (pid_t pid = childPid.load(); pid > 0) ::kill(pid, signal);
}

// Runs the program and returns its exit code as a shell reports it.
int runProgram(const std::vector<std::string>& program,
               const std::vector<std::string>& environment) {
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
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
    sigaction(SIGTERM, &forward, &oldTerm);
    sigaction(SIGHUP, &forward, &oldHup);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int failed = ::posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    int code = 0;
    if (failed != 0) {
        std::cerr << "kalo run: cannot run " << program[0] << ": " << std::strerror(failed) << '\n';
        code = failed == ENOENT ? 127 : 126;
    } else {
        childPid = pid;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        childPid = 0;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGHUP, &oldHup, nullptr);
    return code;
}

int run(Context& context, const RunOptions& options) {
    const bool serveHere = context.options.sim || !context.options.port.empty();
    if (serveHere && !options.socket.empty())
        throw UsageError("--socket names a server elsewhere: it excludes --port and --sim");
    if (!serveHere && options.socket.empty())
        throw UsageError(
            "no bridge given: use --port N|PATH, --sim, or --socket PATH of a kalo serve");
    if (options.program.empty())
        throw UsageError("no program given: kalo run ... -- PROGRAM ARGS...");

    std::string library = preloadLibrary();
    if (library.find_first_of(" :") != std::string::npos)
        throw ToolError("the preload library's path " + library +
                        " holds a space or a colon, which LD_PRELOAD cannot carry");

    long long bus = options.bus;
    if (bus < 0) {
        for (bus = 0; busExists(bus); ++bus) {
        }
    } else if (bus > 0xFFFFF) {
        throw UsageError("--bus " + std::to_string(bus) + ": bus numbers are 0 to 1048575");
    }

    std::unique_ptr<SocketFolder> folder;
    std::unique_ptr<ServedBridge> served;
    std::unique_ptr<kalo::busserver::BusServer> server;
    std::thread serving;
    std::string socket = options.socket;
    if (serveHere) {
        served = std::make_unique<ServedBridge>(context.options);
        folder = std::make_unique<SocketFolder>();
        socket = folder->socket();
        server = std::make_unique<kalo::busserver::BusServer>(served->bridge(), socket);
        serving = std::thread([&] {
            try {
                server->run();
            } catch (const std::exception& e) {
                std::cerr << "kalo run: the bus server stopped: " << e.what() << std::endl;
            }
        });
    } else {
        socket = fs::absolute(socket).string();
        using State = kalo::busserver::ProbeResult::State;
        auto probe = kalo::busserver::probeServer(socket, kalo::busserver::Probe::askServer,
                                                  std::chrono::seconds(5));
        if (probe.state == State::Nothing)
            throw ToolError("no bus server answers on " + socket +
                            " (start one with: kalo --port PORT serve --socket " + socket + ")");
        if (probe.state == State::Refused)
            throw ToolError("the bus server on " + socket +
                            " does not serve this user: " + probe.detail);
        if (probe.state != State::Serving)
            throw ToolError("the bus server on " + socket + " did not answer: " + probe.detail);
    }

    std::vector<std::string> environment;
    std::string preload = library;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view e(*entry);
        if (e.starts_with("KALO_I2CDEV_BUS=") || e.starts_with("KALO_I2CDEV_SOCKET=")) continue;
        if (e.starts_with("LD_PRELOAD=")) {
            if (e.size() > 11) preload += ":" + std::string(e.substr(11));
            continue;
        }
        environment.emplace_back(e);
    }
    environment.push_back("LD_PRELOAD=" + preload);
    environment.push_back("KALO_I2CDEV_BUS=" + std::to_string(bus));
    environment.push_back("KALO_I2CDEV_SOCKET=" + socket);

    std::cerr << "kalo run: /dev/i2c-" << bus << " is "
              << (served ? served->describe() : "the bus served on " + socket) << std::endl;
    int code = runProgram(options.program, environment);

    if (server) {
        server->stop();
        serving.join();
        auto failures = server->linkFailures();
        if (failures.count > 0)
            std::cerr << "kalo run: " << failures.count << " transaction"
                      << (failures.count == 1 ? "" : "s")
                      << " failed because the bridge did not answer or went away; the last: "
                      << failures.last << '\n';
    }
    return code;
}

RegisterCommand registration("run", [](CLI::App& app, Action& action) {
    auto* cmd = app.add_subcommand(
        "run",
        "Run a program with /dev/i2c-N made the bridge's bus (i2c-tools, Python smbus2, ...): "
        "kalo [--port P | --sim] run [--socket PATH] [--bus N] -- PROGRAM ARGS...");
    static RunOptions options;
    cmd->add_option("--socket,-s", options.socket,
                    "The socket of a running kalo serve, in place of --port or --sim")
        ->type_name("PATH");
    cmd->add_option("--bus,-b", options.bus,
                    "The bus number N of /dev/i2c-N (default: the first one this machine lacks)")
        ->type_name("N");
    cmd->add_option("program", options.program, "The program and its arguments, after --")
        ->required();
    cmd->footer("Put -- before the program: its own options are then left to it.");
    cmd->callback([&action] {
        action = [](Context& context) {
            int code = run(context, options);
            std::cout.flush();
            std::exit(code);
        };
    });
});

}  // namespace

}  // namespace kalo::tool
