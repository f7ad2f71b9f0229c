#pragma once

// The simulated bridge's state and the work of its thread, one job a file: the line to the host
// (LineIo.cpp), the line modelled in time (Pacing.cpp), the event loop (EventLoop.cpp), the faults
// that strike a command (FaultPlan.cpp) and the serving of each command (CommandServing.cpp).
// Once the bridge's thread runs, only it calls these, except where a member says otherwise.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BridgeLine.h"
#include "Bus.h"
#include "kalo_sim/SimulatedBridge.h"

namespace kalo::sim {

struct SimulatedBridge::Impl {
    using Clock = std::chrono::steady_clock;

    // 115200 baud, 8N1: ten bit times a byte.
    static constexpr auto kByteTime = std::chrono::nanoseconds(1'000'000'000LL * 10 / 115200);

    struct ArmedFault {
        int id;
        Fault fault;
        int seen = 0;
        int hits = 0;
        bool armed() const { return fault.times == 0 || hits < fault.times; }
    };

    // What one command does on the line, decided under the bus lock.
    struct Plan {
        detail::Outcome outcome;
        bool hangUp = false;
        bool noReply = false;
        bool cut = false;
        std::chrono::milliseconds delay{0};
        std::vector<std::uint8_t> strayBefore;
        bool strayAfterReset = false;
        std::chrono::milliseconds resetPause{0};
        std::vector<std::uint8_t> strayAfter;
        std::string notes;
    };

    std::shared_ptr<std::mutex> busMutex = std::make_shared<std::mutex>();
    std::shared_ptr<SimClock> clock = std::make_shared<SimClock>();
    detail::Bus bus{busMutex, clock};
    std::vector<ArmedFault> faults;  // under busMutex
    int nextFaultId = 1;
    std::atomic<bool> paced{false};
    std::atomic<std::uint64_t> served{0};
    std::atomic<std::uint64_t> batches{0};  // of replies, sent by the latency timer
    std::mutex traceMutex;
    TraceHook trace;

    mutable std::mutex ioMutex;  // path, hostPort and connected, read by other threads
    std::string path;
    std::shared_ptr<HostPort> hostPort;
    bool connected = false;
    std::unique_ptr<detail::BridgeLine> line;

    std::thread thread;
    std::atomic<std::thread::id> loopId{};
    std::atomic<bool> stopping{false};
    std::mutex taskMutex;
    std::deque<std::packaged_task<void()>> tasks;

    // The line, modelled in time: every byte carries the moment it arrives (or is due out), so
    // that the model does not depend on when this thread happens to run.
    struct TimedByte {
        std::uint8_t byte;
        Clock::time_point at;
    };
    std::deque<TimedByte> wire;      // read from the terminal, not yet at the receive buffer
    std::deque<TimedByte> rx;        // the receive buffer, with each byte's arrival
    std::deque<TimedByte> outbox;    // replies, each with the moment it reaches the host
    Clock::time_point rxFree{};      // when the line in is free for the next byte (paced)
    Clock::time_point txFree{};      // when the line out is free for the next byte (paced)
    Clock::time_point busyUntil{};   // when the firmware takes its next command
    Clock::time_point batchFlush{};  // when the adapter sends the replies it holds
    bool awaitingData = false;       // a send taken, its data byte not yet
    std::uint8_t commandByte = 0;    // that send
    std::atomic<std::size_t> rxLimit{0};
    std::atomic<std::int64_t> busTimeUs{0};
    std::atomic<std::int64_t> latencyUs{0};
    std::atomic<std::uint64_t> dropped{0};

    // The line to the host (LineIo.cpp).

    void openLine();
    void clearLine();
    void closeLine();
    /// Reads what the host wrote, stamping each byte with its arrival: now, or paced, when its
    /// last bit is in.
    void readLine();
    /// Writes the replies that are due; what the line cannot take now waits. Bytes that
    /// cannot go out at all (line down) are lost, as on a real wire.
    void flushDue(Clock::time_point now);

    // The line modelled in time (Pacing.cpp).

    /// A byte reaches the receive buffer, or is lost when the buffer is full.
    void receive(const TimedByte& arrival);
    /// Queues reply bytes that leave the bridge at `produced`: paced on the line, then held by
    /// the adapter's latency timer.
    void send(const std::vector<std::uint8_t>& bytes, Clock::time_point produced);
    /// When the firmware takes the next byte out of the receive buffer: as soon as it is free
    /// and a byte is there.
    std::optional<Clock::time_point> nextTake() const;

    // The event loop (EventLoop.cpp).

    /// From any thread.
    void wakeLoop() const { line->wake(); }
    /// Runs `work` on the bridge's thread and waits for it; from any thread.
    void runOnLoop(std::function<void()> work);
    void runTasks();
    /// Waits for the line or the wake-up until `next` (forever without one), then takes what
    /// the host wrote: a last stretch under a quarter of a millisecond is spun, as a sleep
    /// would overshoot it by about a byte time on a busy host.
    void waitForEvent(std::optional<Clock::time_point> next);
    void run();

    // The faults that strike a command (FaultPlan.cpp).

    Plan plan(std::uint8_t command, std::uint8_t data);

    // Serving the commands (CommandServing.cpp).

    /// Plays the line forward to `now`, in the order things happened: a command is taken before
    /// a byte that arrives at the same moment, so it frees its room first.
    void advance(Clock::time_point now);
    void serveCommand(std::uint8_t command, std::uint8_t data, bool hasData,
                      Clock::time_point taken);

    /// From any thread.
    TraceHook traceHook() {
        std::lock_guard<std::mutex> guard(traceMutex);
        return trace;
    }
};

}  // namespace kalo::sim
