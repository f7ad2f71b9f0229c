// kalo_bench_pipeline: pipelined transactions against the simulated bridge with an adapter's
// latency, paced at 115200 baud, beside one exchange at a time; or the overrun table: every
// operation at depths 4, 16 and 256 against bridges whose receive buffer overruns. Prints
// markdown tables.
//
//   kalo_bench_pipeline [ROUNDS]                 (default 15)
//   kalo_bench_pipeline overruns [OPERATIONS]    (a cell; default 400)
//
// Every round measures each depth once, in a fresh random order, so that the depths of a round
// see the same machine; the ratios are medians of the rounds' ratios.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kalo/Bridge.h"
#include "kalo_sim/kalo_sim.h"
#include "support/OverrunCells.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double quartile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
}

// One DS1631 temperature read as a transaction: the register pointer 0xAA, then two bytes. It is
// an SMBus read word: 8 commands, 11 command bytes, 13 reply bytes.
void readWord(kalo::Bridge& bridge) {
    std::uint8_t reg = 0xAA, value[2] = {};
    std::array messages{kalo::I2cMessage::write(0x48, {&reg, 1}),
                        kalo::I2cMessage::read(0x48, value)};
    bridge.transfer(messages);
}

constexpr double kByteUs = 1e6 * 10 / 115200;

struct Depth {
    const char* name;
    std::size_t pipeline;
};

void pipelineTable(int rounds, std::chrono::microseconds latency, int readsPerRound) {
    auto bridge = kalo::sim::SimulatedBridge::Builder()
                      .withDefaultChips()
                      .paced(true)
                      .latency(latency)
                      .build();
    const std::vector<Depth> depths = {{"1 (one exchange at a time)", 1},
                                       {"4", 4},
                                       {"16", 16},
                                       {"auto", kalo::Bridge::kAutoPipeline}};
    std::map<std::string, std::vector<double>> us, ratio;
    std::map<std::string, std::size_t> found;
    std::mt19937 random(42);
    std::vector<std::size_t> order(depths.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    for (int round = 0; round < rounds; ++round) {
        std::shuffle(order.begin(), order.end(), random);
        std::map<std::string, double> thisRound;
        for (std::size_t i : order) {
            kalo::Bridge handle(bridge->devicePath(), {depths[i].pipeline});
            found[depths[i].name] = handle.pipelineDepth();
            readWord(handle);  // warm
            const auto began = Clock::now();
            for (int n = 0; n < readsPerRound; ++n) readWord(handle);
            const double perRead =
                std::chrono::duration<double, std::micro>(Clock::now() - began).count() /
                readsPerRound;
            thisRound[depths[i].name] = perRead;
            us[depths[i].name].push_back(perRead);
        }
        for (const auto& d : depths)
            ratio[d.name].push_back(thisRound[depths[0].name] / thisRound[d.name]);
    }
    const double latencyUs = std::chrono::duration<double, std::micro>(latency).count();
    const double floorUs = latencyUs + 13 * kByteUs;
    std::printf(
        "\nRead word (a DS1631 temperature read: 8 commands, 11 bytes out, 13 back), paced "
        "at 115200 8N1, adapter latency %.0f ms; floor = one latency + 13 reply bytes = "
        "%.0f us\n\n",
        latencyUs / 1000, floorUs);
    std::printf(
        "| depth | depth used | us/read | faster than one at a time (median, IQR) | "
        "/ floor |\n|---|---|---|---|---|\n");
    for (const auto& d : depths) {
        const auto& r = ratio[d.name];
        std::printf("| %s | %zu | %.0f | %.2fx (%.2f-%.2f) | %.2fx |\n", d.name, found[d.name],
                    median(us[d.name]), median(r), quartile(r, 0.25), quartile(r, 0.75),
                    median(us[d.name]) / floorUs);
    }
}

// The overrun table: every operation at depths above and below what the bridge takes, against
// buffers of 1 to 16 bytes and bus times of 90 to 300 us, paced at 115200 8N1; the cells run
// side by side, each on a simulated bridge of its own.
void overrunTable(int operations) {
    using namespace kalo::test::overruns;
    struct AskedDepth {
        const char* name;
        std::size_t depth;
        bool probedFirst;
    };
    const std::vector<AskedDepth> depths = {{"4", 4, false},
                                            {"16", 16, false},
                                            {"256", 256, false},
                                            {"4 after a probe", 4, true},
                                            {"16 after a probe", 16, true},
                                            {"256 after a probe", 256, true},
                                            {"auto", kalo::Bridge::kAutoPipeline, false}};
    const std::vector<std::size_t> buffers = {1, 2, 4, 8, 16};
    const std::vector<std::chrono::microseconds> busTimes = {90us, 150us, 300us};
    std::vector<Cell> cells;
    for (Operation operation : kOperations)
        for (const AskedDepth& depth : depths)
            for (std::size_t buffer : buffers)
                for (auto busTime : busTimes)
                    cells.push_back(
                        {depth.depth, buffer, busTime, operation, operations, depth.probedFirst});
    std::vector<Tally> tallies(cells.size());
    std::atomic<std::size_t> next{0};
    const unsigned workers = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 6u);
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w)
        pool.emplace_back([&] {
            for (std::size_t i; (i = next++) < cells.size();) tallies[i] = runCell(cells[i]);
        });
    for (auto& thread : pool) thread.join();

    std::printf(
        "\nOverruns: %d operations a cell on a register chip, paced at 115200 8N1, against "
        "receive buffers of 1 to 16 bytes and bus times of 90, 150 and 300 us a command. Each "
        "cell: right / operations, then (transfers run again one exchange at a time, bytes the "
        "bridge lost), over the three bus times. Wrong: a read that returned other values than "
        "the chip holds; false: a write that returned with the chip not holding it; foreign: a "
        "byte on the bus that no message of the caller holds there, or a byte the bridge took "
        "for a command that is none.\n\n",
        operations);
    std::printf("| operation | depth |");
    for (std::size_t buffer : buffers) std::printf(" buffer %zu |", buffer);
    std::printf(" wrong | false | errors | foreign |\n|---|---|");
    for (std::size_t i = 0; i < buffers.size() + 4; ++i) std::printf("---|");
    std::printf("\n");
    Tally total;
    std::size_t at = 0;
    for (Operation operation : kOperations) {
        for (const AskedDepth& depth : depths) {
            Tally row;
            std::printf("| %s | %s |", nameOf(operation), depth.name);
            for (std::size_t b = 0; b < buffers.size(); ++b) {
                Tally cell;
                for (std::size_t t = 0; t < busTimes.size(); ++t, ++at) {
                    const Tally& one = tallies[at];
                    cell.right += one.right;
                    cell.wrong += one.wrong;
                    cell.falseSuccesses += one.falseSuccesses;
                    cell.errors += one.errors;
                    cell.foreignBytes += one.foreignBytes;
                    cell.reruns += one.reruns;
                    cell.lost += one.lost;
                    if (!one.firstProblem.empty())
                        std::fprintf(stderr, "%s, depth %s, buffer %zu, %lld us: %s\n",
                                     nameOf(operation), depth.name, buffers[b],
                                     static_cast<long long>(busTimes[t].count()),
                                     one.firstProblem.c_str());
                }
                std::printf(" %d/%d (%zu, %llu) |", cell.right,
                            operations * static_cast<int>(busTimes.size()), cell.reruns,
                            static_cast<unsigned long long>(cell.lost));
                row.wrong += cell.wrong;
                row.falseSuccesses += cell.falseSuccesses;
                row.errors += cell.errors;
                row.foreignBytes += cell.foreignBytes;
            }
            std::printf(" %d | %d | %d | %d |\n", row.wrong, row.falseSuccesses, row.errors,
                        row.foreignBytes);
            total.wrong += row.wrong;
            total.falseSuccesses += row.falseSuccesses;
            total.errors += row.errors;
            total.foreignBytes += row.foreignBytes;
        }
    }
    std::printf("\nIn all %zu cells: %d wrong, %d false successes, %d errors, %d foreign bytes\n",
                cells.size(), total.wrong, total.falseSuccesses, total.errors, total.foreignBytes);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "overruns") {
        overrunTable(argc > 2 ? std::max(1, std::atoi(argv[2])) : 400);
        return 0;
    }
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    std::printf("Medians of %d rounds, the depths in random order within each round.\n", rounds);
    pipelineTable(rounds, 1ms, 20);
    pipelineTable(rounds, 16ms, 4);
    return 0;
}
