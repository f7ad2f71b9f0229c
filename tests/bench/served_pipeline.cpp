// kalo_bench_served_pipeline: a pipelined read word (a DS1631's temperature, 8 commands) by every
// front end beside the same read by an auto Bridge in this process, on simulated bridges with a
// modelled 1 ms adapter latency and a 16-byte receive buffer, unpaced and paced at 115200 8N1:
//
//   - kalo --pipeline auto run, with smbus2 in Python reading /dev/i2c-N through it;
//   - the web panel's console (kalo --pipeline auto serve --http), one POST a read;
//   - kalo --pipeline auto get as a whole process beside plain kalo get, with the depth
//     remembered by an earlier process and with nothing remembered (a fresh runtime folder).
//
//   kalo_bench_served_pipeline [ROUNDS]          (default 15)
//
// Each front end has a simulated bridge of its own (a terminal is one program's at a time), all
// alike. Paired and interleaved: each round runs every client once, in a fresh random order; the
// ratios are medians of the rounds' ratios (IQR in brackets).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "kalo/Bridge.h"
#include "kalo/SMBus.h"
#include "kalo_sim/kalo_sim.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kReads = 20;      // reads a measurement, in this process, Python and the panel
constexpr unsigned kBus = 250;  // the /dev/i2c-N that kalo run makes (this machine lacks it)

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double quartile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "kalo_bench_served_pipeline: %s\n", what.c_str());
    std::exit(1);
}

std::unique_ptr<kalo::sim::SimulatedBridge> makeBridge(bool paced) {
    return kalo::sim::SimulatedBridge::Builder()
        .withDefaultChips()
        .paced(paced)
        .latency(1ms)
        .rxBuffer(16)
        .build();
}

// The environment of this process without KALO_PIPELINE (each command says its own), with
// `extra` added.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (!std::string_view(*entry).starts_with("KALO_PIPELINE=")) env.emplace_back(*entry);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

struct Spawned {
    pid_t pid = 0;
    int output = -1;  // the program's standard output, when captured
};

Spawned spawn(const std::vector<std::string>& command, const std::vector<std::string>& env,
              bool captureOutput) {
    std::vector<char*> argv, envp;
    for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (captureOutput) {
        if (::pipe(pipeFds) != 0) fail("pipe");
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    Spawned spawned;
    if (posix_spawn(&spawned.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        fail("cannot run " + command[0]);
    posix_spawn_file_actions_destroy(&actions);
    if (captureOutput) {
        ::close(pipeFds[1]);
        spawned.output = pipeFds[0];
    }
    return spawned;
}

// Waits for the program; fails unless it ended with 0.
void awaitSuccess(const Spawned& spawned, const std::string& name) {
    int status = 0;
    ::waitpid(spawned.pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(name + " failed");
}

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// One line of the program's output (without its newline); empty at its end.
std::string readLine(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

// A read word by smbus2 in Python under `kalo --pipeline auto run`: its microseconds a read, as
// the script measured them (the processes' starts are not part of it).
double pythonReads(const std::string& device) {
    const Spawned run =
        spawn({KALO_BENCH_KALO, "--port", device, "--pipeline", "auto", "run", "--bus",
               std::to_string(kBus), "--", "/usr/bin/python3", KALO_BENCH_SMBUS2_READS,
               std::to_string(kBus), std::to_string(kReads)},
              environmentWith({}), true);
    const std::string out = readAll(run.output);
    awaitSuccess(run, "kalo run with smbus2");
    return std::stod(out);
}

// `command` as a whole process, exec to exit: its microseconds.
double wholeProcess(const std::vector<std::string>& command,
                    const std::vector<std::string>& extraEnvironment) {
    const auto env = environmentWith(extraEnvironment);
    const auto began = Clock::now();
    const Spawned process = spawn(command, env, false);
    awaitSuccess(process, command[0]);
    return std::chrono::duration<double, std::micro>(Clock::now() - began).count();
}

// The web panel of `kalo serve --http`, and a kept-alive connection to it.
class Panel {
  public:
    explicit Panel(const std::string& device) {
        server_ = spawn({KALO_BENCH_KALO, "--port", device, "--pipeline", "auto", "serve", "--http",
                         "127.0.0.1:0"},
                        environmentWith({}), true);
        // "kalo serve: web panel at http://127.0.0.1:PORT/?token=TOKEN"
        const std::string line = readLine(server_.output);
        const auto at = line.find("http://127.0.0.1:");
        const auto tokenAt = line.find("token=");
        if (at == std::string::npos || tokenAt == std::string::npos)
            fail("the panel did not say where it is: " + line);
        port_ = std::stoi(line.substr(at + 17));
        token_ = line.substr(tokenAt + 6);
        connectToPanel();
    }
    ~Panel() {
        ::close(socket_);
        ::kill(server_.pid, SIGTERM);
        int status = 0;
        ::waitpid(server_.pid, &status, 0);
        ::close(server_.output);
    }

    // One console read of the word: the panel's SMBus read word on its Bridge.
    void consoleRead() {
        const std::string body = R"({"op":"get","address":"0x48","register":"0xAA","width":"w"})";
        const std::string request =
            "POST /api/console HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
            "\r\nX-Kalo-Token: " + token_ +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body;
        if (::send(socket_, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size()))
            fail("the panel's connection broke");
        std::string answer;
        std::size_t headEnd = std::string::npos, length = 0;
        char buffer[4096];
        while (headEnd == std::string::npos || answer.size() < headEnd + 4 + length) {
            const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
            if (n <= 0) fail("the panel closed the connection");
            answer.append(buffer, static_cast<std::size_t>(n));
            if (headEnd == std::string::npos &&
                (headEnd = answer.find("\r\n\r\n")) != std::string::npos) {
                const auto field = answer.find("Content-Length: ");
                if (field == std::string::npos || field > headEnd) fail("no Content-Length");
                length = std::stoul(answer.substr(field + 16));
            }
        }
        if (answer.rfind("HTTP/1.1 200", 0) != 0 || answer.find("\"value\"") == std::string::npos)
            fail("the console read failed: " + answer);
    }

  private:
    void connectToPanel() {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            fail("cannot connect to the panel");
        int on = 1;
        ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }

    Spawned server_;
    int port_ = 0;
    std::string token_;
    int socket_ = -1;
};

// A folder for $XDG_RUNTIME_DIR, private as the served bridges' folder must be.
std::string runtimeFolder() {
    char pattern[] = "/tmp/kalo-bench-rt-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) fail("mkdtemp");
    return pattern;
}

struct Row {
    std::string name;
    std::vector<double> us;
};

void table(bool paced, int rounds) {
    auto inProcessSim = makeBridge(paced), runSim = makeBridge(paced), panelSim = makeBridge(paced),
         getSim = makeBridge(paced);
    kalo::Bridge inProcess(inProcessSim->devicePath(), {kalo::Bridge::kAutoPipeline});
    kalo::SMBus smbus(inProcess);
    Panel panel(panelSim->devicePath());

    // With a depth remembered: an earlier auto process found it in this folder.
    const std::string remembered = runtimeFolder();
    const std::vector<std::string> get = {
        KALO_BENCH_KALO, "--port", getSim->devicePath(), "get", "0x48", "0xAA", "w"};
    std::vector<std::string> autoGet = get;
    autoGet.insert(autoGet.begin() + 1, {"--pipeline", "auto"});
    wholeProcess(autoGet, {"XDG_RUNTIME_DIR=" + remembered});

    enum Client { InProcess, Python, Console, Get, AutoGetRemembered, AutoGetFresh, kClients };
    std::vector<Row> rows = {{"auto Bridge in this process (us/read)", {}},
                             {"kalo run + smbus2 (us/read)", {}},
                             {"web panel console (us/read)", {}},
                             {"kalo get (us/process)", {}},
                             {"kalo --pipeline auto get, depth remembered (us/process)", {}},
                             {"kalo --pipeline auto get, nothing remembered (us/process)", {}}};
    std::vector<int> order(kClients);
    for (int i = 0; i < kClients; ++i) order[static_cast<std::size_t>(i)] = i;
    std::mt19937 random(42);
    std::vector<std::string> fresh;
    for (int round = 0; round < rounds; ++round) {
        std::shuffle(order.begin(), order.end(), random);
        for (int client : order) {
            double us = 0;
            switch (client) {
                case InProcess: {
                    smbus.readWordData(0x48, 0xAA);
                    const auto began = Clock::now();
                    for (int n = 0; n < kReads; ++n) smbus.readWordData(0x48, 0xAA);
                    us = std::chrono::duration<double, std::micro>(Clock::now() - began).count() /
                         kReads;
                    break;
                }
                case Python:
                    us = pythonReads(runSim->devicePath());
                    break;
                case Console: {
                    panel.consoleRead();
                    const auto began = Clock::now();
                    for (int n = 0; n < kReads; ++n) panel.consoleRead();
                    us = std::chrono::duration<double, std::micro>(Clock::now() - began).count() /
                         kReads;
                    break;
                }
                case Get:
                    us = wholeProcess(get, {});
                    break;
                case AutoGetRemembered:
                    us = wholeProcess(autoGet, {"XDG_RUNTIME_DIR=" + remembered});
                    break;
                case AutoGetFresh:
                    fresh.push_back(runtimeFolder());
                    us = wholeProcess(autoGet, {"XDG_RUNTIME_DIR=" + fresh.back()});
                    break;
            }
            rows[static_cast<std::size_t>(client)].us.push_back(us);
        }
    }
    for (const auto& folder : fresh) std::filesystem::remove_all(folder);
    std::filesystem::remove_all(remembered);

    std::printf(
        "\nRead word, simulated bridge with a 1 ms adapter latency and a 16-byte receive "
        "buffer, %s; medians of %d rounds\n\n| client | us | / its reference (median, IQR) "
        "|\n|---|---|---|\n",
        paced ? "paced at 115200 8N1" : "unpaced", rounds);
    auto ratioTo = [&](Client client, Client reference) {
        std::vector<double> r;
        for (std::size_t i = 0; i < rows[client].us.size(); ++i)
            r.push_back(rows[client].us[i] / rows[reference].us[i]);
        return r;
    };
    const Client references[kClients] = {InProcess, InProcess, InProcess, Get, Get, Get};
    for (int client = 0; client < kClients; ++client) {
        const auto& row = rows[static_cast<std::size_t>(client)];
        const Client reference = references[client];
        if (reference == client) {
            std::printf("| %s | %.0f | 1.00x (the reference) |\n", row.name.c_str(),
                        median(row.us));
            continue;
        }
        const auto r = ratioTo(static_cast<Client>(client), reference);
        std::printf("| %s | %.0f | %.2fx (%.2f-%.2f) of %s |\n", row.name.c_str(), median(row.us),
                    median(r), quartile(r, 0.25), quartile(r, 0.75),
                    reference == InProcess ? "the Bridge in this process" : "kalo get");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    struct stat info {};
    if (::stat(("/dev/i2c-" + std::to_string(kBus)).c_str(), &info) == 0)
        fail("/dev/i2c-" + std::to_string(kBus) + " exists on this machine: kalo run leaves it be");
    table(false, rounds);
    table(true, rounds);
    return 0;
}
