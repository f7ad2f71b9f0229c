// The line modelled in time: the receive buffer that bytes reach (or are lost at), the replies
// paced out and held by the adapter's latency timer, and when the firmware takes its next byte.

#include <algorithm>
#include <chrono>
#include <string>

#include "SimulatedBridgeImpl.h"

namespace kalo::sim {

void SimulatedBridge::Impl::receive(const TimedByte& arrival) {
    const std::size_t limit = rxLimit;
    if (limit == 0 || rx.size() < limit) {
        rx.push_back(arrival);
        return;
    }
    ++dropped;
    if (auto hook = traceHook()) {
        hook({{arrival.byte},
              {},
              "lost: the receive buffer was full (" + std::to_string(limit) + " bytes)"});
    }
}

void SimulatedBridge::Impl::send(const std::vector<std::uint8_t>& bytes,
                                 Clock::time_point produced) {
    const auto latency = std::chrono::microseconds(latencyUs.load());
    for (auto b : bytes) {
        Clock::time_point atAdapter = produced;
        if (paced) atAdapter = txFree = std::max(txFree, produced) + kByteTime;
        Clock::time_point due = atAdapter;
        if (latency.count() > 0) {
            if (atAdapter > batchFlush) {
                batchFlush = atAdapter + latency;
                ++batches;
            }
            due = batchFlush;
        }
        if (!outbox.empty()) due = std::max(due, outbox.back().at);
        outbox.push_back({b, due});
    }
}

auto SimulatedBridge::Impl::nextTake() const -> std::optional<Clock::time_point> {
    if (rx.empty()) return std::nullopt;
    return std::max(busyUntil, rx.front().at);
}

}  // namespace kalo::sim
