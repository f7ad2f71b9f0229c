#pragma once

// Runs the built `kalo` program and collects what it printed and how it ended.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace kalo::tool::test {

struct RunResult {
    int exitCode = -1;  // -1: killed or crashed
    std::string out;
    std::string err;

    nlohmann::json json() const { return nlohmann::json::parse(out); }
    /// One JSON object per line (watch mode).
    std::vector<nlohmann::json> jsonLines() const {
        std::vector<nlohmann::json> lines;
        std::size_t start = 0;
        while (start < out.size()) {
            std::size_t end = out.find('\n', start);
            if (end == std::string::npos) end = out.size();
            if (end > start) lines.push_back(nlohmann::json::parse(out.substr(start, end - start)));
            start = end + 1;
        }
        return lines;
    }
};

/// How a run differs from the plain one.
struct RunOptions {
    std::chrono::seconds limit = std::chrono::seconds(60);  // then killed, reported as -1
    std::string input;              // standard input (empty: none, it reads end of file)
    std::string outputFile;         // standard output to this file (e.g. /dev/full)
    bool closeOutput = false;       // standard output closed
    std::string interruptWhenSeen;  // SIGINT once standard output shows this text
    int interruptSignal = SIGINT;
    /// Asked at least every 100 ms while it runs, with its process id and what it printed so
    /// far: true sends interruptSignal.
    std::function<bool(pid_t pid, const RunResult& sofar)> interruptWhen;
    std::string program = KALO_TOOL_PROGRAM;  // another copy of kalo
    std::vector<std::string> environment;     // added to this process's: "LD_DEBUG=libs"
};

inline RunResult runKalo(const std::vector<std::string>& args, const RunOptions& options) {
    int outPipe[2], errPipe[2], inPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0 || pipe(inPipe) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
    if (options.closeOutput)
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    else if (!options.outputFile.empty())
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.outputFile.c_str(),
                                         O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]})
        posix_spawn_file_actions_addclose(&actions, fd);

    std::vector<std::string> argvStrings{options.program};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvStrings) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    std::vector<std::string> extra = options.environment;
    for (auto& e : extra) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    int spawned =
        posix_spawn(&pid, options.program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    close(inPipe[0]);
    if (spawned != 0) throw std::runtime_error(std::string("spawn: ") + std::strerror(spawned));
    // Small inputs only: they fit the pipe, so the write does not wait for the tool.
    if (!options.input.empty() && write(inPipe[1], options.input.data(), options.input.size()) < 0)
        throw std::runtime_error("write to the tool's input");
    close(inPipe[1]);

    RunResult result;
    auto deadline = std::chrono::steady_clock::now() + options.limit;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    bool killed = false;
    bool interrupted = false;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (options.interruptWhen) left = std::min(left, decltype(left){100});
        if (poll(fds, 2, static_cast<int>(left)) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
        if (!interrupted && ((!options.interruptWhenSeen.empty() &&
                              result.out.find(options.interruptWhenSeen) != std::string::npos) ||
                             (options.interruptWhen && options.interruptWhen(pid, result)))) {
            kill(pid, options.interruptSignal);
            interrupted = true;
        }
    }
    for (auto& fd : fds)
        if (fd.fd >= 0) close(fd.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!killed && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

/// Runs kalo with `args`; a run that takes longer than `limit` is killed (and reported as -1).
inline RunResult runKalo(const std::vector<std::string>& args,
                         std::chrono::seconds limit = std::chrono::seconds(60)) {
    RunOptions options;
    options.limit = limit;
    return runKalo(args, options);
}

}  // namespace kalo::tool::test
