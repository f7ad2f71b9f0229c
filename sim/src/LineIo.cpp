// The line to the host: plugging in and out, taking what the host wrote and writing the replies
// that are due.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "SimulatedBridgeImpl.h"

namespace kalo::sim {

void SimulatedBridge::Impl::openLine() {
    line->plugIn();
    {
        std::lock_guard<std::mutex> guard(ioMutex);
        path = line->devicePath();
        hostPort = line->hostPort();
        connected = true;
    }
    clearLine();
}

void SimulatedBridge::Impl::clearLine() {
    wire.clear();
    rx.clear();
    outbox.clear();
    awaitingData = false;
    busyUntil = batchFlush = Clock::time_point{};
}

void SimulatedBridge::Impl::closeLine() {
    {
        std::lock_guard<std::mutex> guard(ioMutex);
        connected = false;  // before the client can see the hang-up
    }
    line->unplug();  // the client sees the hang-up, a terminal's node goes
    clearLine();
}

void SimulatedBridge::Impl::readLine() {
    std::uint8_t buffer[512];
    const std::size_t n = line->read(buffer, sizeof buffer);
    if (n == 0) return;
    const auto now = Clock::now();
    for (std::size_t i = 0; i < n; ++i) {
        if (paced) {
            rxFree = std::max(rxFree, now) + kByteTime;
            wire.push_back({buffer[i], rxFree});
        } else {
            wire.push_back({buffer[i], now});
        }
    }
}

void SimulatedBridge::Impl::flushDue(Clock::time_point now) {
    std::uint8_t buffer[256];
    while (!outbox.empty() && outbox.front().at <= now && line->pluggedIn()) {
        std::size_t count = 0;
        while (count < outbox.size() && count < sizeof buffer && outbox[count].at <= now)
            buffer[count] = outbox[count].byte, ++count;
        const auto n = line->write(buffer, count);
        if (!n) {
            outbox.clear();  // nobody can hear us
            return;
        }
        if (*n == 0) return;
        outbox.erase(outbox.begin(), outbox.begin() + static_cast<std::ptrdiff_t>(*n));
    }
}

}  // namespace kalo::sim
