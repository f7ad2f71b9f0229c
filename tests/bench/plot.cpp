// kalo_bench_plot: `kalo plot` of a log of a million rows (a thermometer, and five expander ports
// whose pins change at every row), as a whole process: its time, its peak memory (the largest
// resident set, from wait4()) and the size of the picture it wrote. Prints a markdown table.
//
//   kalo_bench_plot [RUNS] [ROWS]          (default 5 runs of 1,000,000 rows)

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void writeLog(const fs::path& path, std::size_t rows) {
    std::ofstream out(path, std::ios::binary);
    out << "time,elapsed_s,ds1631@0x48_degC,pcf8574a@0x38_pins,pcf8574a@0x39_pins,"
           "pcf8574a@0x3A_pins,mcp23016@0x20_pins,mcp23016@0x21_pins,failed\n";
    char row[256];
    for (std::size_t i = 0; i < rows; ++i) {
        const unsigned s = static_cast<unsigned>(i % 60), m = static_cast<unsigned>(i / 60 % 60),
                       h = static_cast<unsigned>(i / 3600);
        const double degC = i == rows * 3 / 5 ? 80.0 : 20.0 + static_cast<double>(i % 7) / 10;
        const unsigned changing = static_cast<unsigned>(i * 2654435761u);
        std::snprintf(
            row, sizeof row, "2026-12-%02uT%02u:%02u:%02u.000Z,%zu.000,%.1f,%u,%u,%u,%u,%u,\n",
            1 + h / 24 % 28, h % 24, m, s, i, degC, changing & 0xFFu, (changing >> 8) & 0xFFu,
            (changing >> 16) & 0xFFu, changing & 0xFFFFu, (changing >> 12) & 0xFFFFu);
        out << row;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::size_t rows = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1'000'000;
    const fs::path folder =
        fs::temp_directory_path() / ("kalo_bench_plot_" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path log = folder / "log.csv", svg = folder / "log.svg";
    writeLog(log, rows);

    std::vector<double> ms, megabytes;
    for (int run = 0; run < runs; ++run) {
        std::vector<std::string> words = {KALO_BENCH_KALO, "plot", log.string(), "-o",
                                          svg.string()};
        std::vector<char*> args;
        for (auto& w : words) args.push_back(w.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const auto began = Clock::now();
        pid_t pid = 0;
        if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) return 1;
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
        posix_spawn_file_actions_destroy(&actions);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "kalo plot failed\n");
            return 1;
        }
        megabytes.push_back(static_cast<double>(usage.ru_maxrss) / 1024);  // Linux: kilobytes
    }
    std::printf(
        "\nkalo plot of %zu rows (a thermometer and five expander ports changing at every row; "
        "the log %.1f MB), medians of %d runs\n\n| ms | peak resident MB | SVG KB "
        "|\n|---|---|---|\n"
        "| %.0f | %.1f | %.0f |\n",
        rows, static_cast<double>(fs::file_size(log)) / 1e6, runs, median(ms), median(megabytes),
        static_cast<double>(fs::file_size(svg)) / 1e3);
    fs::remove_all(folder);
    return 0;
}
