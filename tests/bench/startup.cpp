// kalo_bench_startup: one `kalo get 0x48 0xAA w`, a whole process from exec to exit, beside a
// one-shot C client of the same read (kalo_bench_oneshot_read), and `kalo --version` (the start
// alone), against the simulated bridge in this process. Paired and interleaved: each round runs
// the three in a fresh random order; the ratios are medians of the rounds' ratios.
//
//   kalo_bench_startup [ROUNDS]          (default 40)

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kalo_sim/kalo_sim.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double quartile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
}

// Runs a program to its end with its output to /dev/null; its wall time in microseconds.
double runOnce(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto began = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot run %s\n", argv[0]);
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - began).count();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        std::exit(1);
    }
    return us;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 40;
    auto bridge = kalo::sim::SimulatedBridge::Builder().withDefaultChips().build();
    const std::string path = bridge->devicePath();
    const std::map<std::string, std::vector<std::string>> commands = {
        {"one-shot C client", {KALO_BENCH_ONESHOT, path}},
        {"kalo get 0x48 0xAA w", {KALO_BENCH_KALO, "--port", path, "get", "0x48", "0xAA", "w"}},
        {"kalo --version", {KALO_BENCH_KALO, "--version"}},
    };
    std::vector<std::string> names;
    for (const auto& [name, command] : commands) names.push_back(name);
    for (const auto& name : names) runOnce(commands.at(name));  // warm the page cache
    std::map<std::string, std::vector<double>> us;
    std::vector<double> getRatio, versionRatio;
    std::mt19937 random(11);
    for (int round = 0; round < rounds; ++round) {
        std::shuffle(names.begin(), names.end(), random);
        std::map<std::string, double> thisRound;
        for (const auto& name : names)
            us[name].push_back(thisRound[name] = runOnce(commands.at(name)));
        getRatio.push_back(thisRound["kalo get 0x48 0xAA w"] / thisRound["one-shot C client"]);
        versionRatio.push_back(thisRound["kalo --version"] / thisRound["one-shot C client"]);
    }
    std::printf("Start-up: a whole process, exec to exit, medians of %d interleaved rounds\n\n",
                rounds);
    std::printf("| process | us | / one-shot C client (median, IQR) |\n|---|---|---|\n");
    std::printf("| one-shot C client (the same read) | %.0f | 1.00x |\n",
                median(us["one-shot C client"]));
    std::printf("| kalo get 0x48 0xAA w | %.0f | %.2fx (%.2f-%.2f) |\n",
                median(us["kalo get 0x48 0xAA w"]), median(getRatio), quartile(getRatio, 0.25),
                quartile(getRatio, 0.75));
    std::printf("| kalo --version (no bridge) | %.0f | %.2fx (%.2f-%.2f) |\n",
                median(us["kalo --version"]), median(versionRatio), quartile(versionRatio, 0.25),
                quartile(versionRatio, 0.75));
    return 0;
}
