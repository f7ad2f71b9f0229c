#pragma once

// The one way every benchmark here is timed: wall time from the steady clock and the client's CPU
// time from getrusage() around the whole loop, reported per operation.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <exception>

#include "Peers.h"
#include "kalo/ExchangeObserver.h"

namespace kalo::bench {

/// Runs `operation` once per iteration and sets the counters the report reads: `us` (wall time
/// per operation), `cpu_us` (client CPU per operation), `cpu_pct` (CPU over wall) and, when the
/// operation is several exchanges, `exchanges_per_s`.
template <class Operation>
void measure(benchmark::State& state, Operation&& operation, int exchangesPerOperation = 1) {
    using Clock = std::chrono::steady_clock;
    try {
        auto cpuBefore = processCpuTime();
        auto wallBefore = Clock::now();
        for (auto _ : state) operation();
        double wallUs =
            std::chrono::duration<double, std::micro>(Clock::now() - wallBefore).count();
        double cpuUs =
            std::chrono::duration<double, std::micro>(processCpuTime() - cpuBefore).count();
        using benchmark::Counter;
        state.counters["us"] = Counter(wallUs, Counter::kAvgIterations);
        state.counters["cpu_us"] = Counter(cpuUs, Counter::kAvgIterations);
        state.counters["cpu_pct"] = wallUs > 0 ? 100.0 * cpuUs / wallUs : 0.0;
        state.counters["ops_per_s"] =
            wallUs > 0 ? 1e6 * static_cast<double>(state.iterations()) / wallUs : 0.0;
        state.counters["exchanges_per_s"] =
            wallUs > 0
                ? 1e6 * static_cast<double>(state.iterations()) * exchangesPerOperation / wallUs
                : 0.0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        state.SkipWithError(e.what());
    }
}

/// As measure(), for a driver operation whose exchanges are counted as they happen (with the
/// library's exchange observer): sets `exchanges_per_op` and `exchanges_per_s` from the count.
template <class Operation>
void measureCounted(benchmark::State& state, Operation&& operation) {
    long exchanges = 0, wireBytes = 0;
    SetExchangeObserver([&](const ExchangeRecord& record) {
        ++exchanges;
        wireBytes += 1 + (record.hasDataByte ? 1 : 0) + static_cast<long>(record.replyLength);
    });
    measure(state, operation);
    SetExchangeObserver({});
    if (state.iterations() == 0) return;
    const auto iterations = static_cast<double>(state.iterations());
    double perOperation = static_cast<double>(exchanges) / iterations;
    state.counters["exchanges_per_op"] = perOperation;
    // The bytes both ways: their time on a 115200 baud line, which a pseudo-terminal does not
    // take, is part of the cost on a real adapter.
    state.counters["wire_bytes_per_op"] = static_cast<double>(wireBytes) / iterations;
    state.counters["exchanges_per_s"] = state.counters["ops_per_s"].value * perOperation;
}

}  // namespace kalo::bench
