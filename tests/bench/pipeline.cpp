// kalo_bench_pipeline: pipelined transactions against the simulated bridge with an adapter's
// latency, paced at 115200 baud, beside one exchange at a time; and a bridge whose receive
// buffer overruns, read thousands of times. Prints markdown tables.
//
//   kalo_bench_pipeline [ROUNDS]          (default 15)
//
// Every round measures each depth once, in a fresh random order, so that the depths of a round
// see the same machine; the ratios are medians of the rounds' ratios.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kalo/Bridge.h"
#include "kalo_sim/kalo_sim.h"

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

void overrunTable(int reads, int readsPerHandle) {
    struct Row {
        const char* name;
        std::size_t pipeline;
    };
    std::printf(
        "\nA bridge that overruns: receive buffer 4 bytes, 300 us bus time a command, "
        "unpaced; %d reads of a random word, a new handle every %d reads (each starts "
        "at its depth again)\n\n",
        reads, readsPerHandle);
    std::printf(
        "| depth asked | reads | right | failed | wrong | run again one at a time | "
        "bytes the bridge lost | depth at the end |\n|---|---|---|---|---|---|---|---|\n");
    for (const Row row : {Row{"16", 16}, Row{"4", 4}, Row{"auto", kalo::Bridge::kAutoPipeline}}) {
        auto bridge = kalo::sim::SimulatedBridge::Builder()
                          .withDefaultChips()
                          .withChip("registers", 0x10)
                          .rxBuffer(4)
                          .busTime(300us)
                          .build();
        auto& registers = bridge->chip<kalo::sim::RegisterChipModel>(0x10);
        std::mt19937 random(7);
        int right = 0, failed = 0, wrong = 0;
        std::size_t overruns = 0, depthAtEnd = 0;
        for (int done = 0; done < reads;) {
            kalo::Bridge handle(bridge->devicePath(), {row.pipeline});
            for (int n = 0; n < readsPerHandle && done < reads; ++n, ++done) {
                const auto value = static_cast<std::uint16_t>(random());
                registers.setWord(0x80, value);
                std::uint8_t reg = 0x80, got[2] = {};
                std::array messages{kalo::I2cMessage::write(0x10, {&reg, 1}),
                                    kalo::I2cMessage::read(0x10, got)};
                try {
                    handle.transfer(messages);
                } catch (const kalo::Error&) {
                    ++failed;
                    continue;
                }
                if (got[0] == static_cast<std::uint8_t>(value) &&
                    got[1] == static_cast<std::uint8_t>(value >> 8))
                    ++right;
                else
                    ++wrong;
            }
            overruns += handle.pipelineOverruns();
            depthAtEnd = handle.pipelineDepth();
        }
        std::printf("| %s | %d | %d | %d | %d | %zu | %llu | %zu |\n", row.name, reads, right,
                    failed, wrong, overruns,
                    static_cast<unsigned long long>(bridge->bytesDropped()), depthAtEnd);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    std::printf("Medians of %d rounds, the depths in random order within each round.\n", rounds);
    pipelineTable(rounds, 1ms, 20);
    pipelineTable(rounds, 16ms, 4);
    overrunTable(2000, 50);
    return 0;
}
