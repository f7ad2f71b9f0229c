#pragma once

// The bus server's transactions run on a thread of their own, one at a time, so that the event
// loop goes on while one runs: it answers the requests that do not need the bus, takes new
// clients, tells waiting clients that the server is busy, and notices a client that went away
// in the middle of its transaction, which is then given up (transactionAbandoned()).
//
// What the bus's commands cost is measured (CommandCost), so that the time a client is told to
// wait for is derived from the bus it is on: a USB adapter whose latency timer stays at 16 ms
// takes some 16 ms a command, a pseudo-terminal microseconds.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "RequestHandler.h"

namespace kalo::busserver {

/// The cost of one of the bus's commands: a moving average of what they took, or the prior until
/// one was measured. Safe from any thread.
class CommandCost {
  public:
    explicit CommandCost(std::chrono::nanoseconds prior) : prior_(prior.count()) {}

    /// A command (or, averaged, each of a transaction's) took `duration`.
    void took(std::chrono::nanoseconds duration) noexcept;
    std::chrono::nanoseconds perCommand() const noexcept;
    /// How long `commands` may take: three times their cost and two seconds, for a bus that slows
    /// down for a while (another program on the machine, a chip stretching the clock).
    std::chrono::milliseconds allowance(std::size_t commands) const noexcept;

  private:
    const std::int64_t prior_;
    std::atomic<std::int64_t> average_{0};  // nanoseconds; 0 until measured
};

/// One request for the bus, and its reply once it ran.
struct BusJob {
    std::uint64_t connection = 0;
    std::vector<std::uint8_t> body;
    ClientSettings settings;
    std::size_t commands = 1;
    std::chrono::steady_clock::time_point began;
    std::vector<std::uint8_t> reply;
};

class BusThread {
  public:
    using Run = std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t> body,
                                                        ClientSettings& settings)>;

    /// `finished` is called on the bus thread after each job (the loop's wake-up).
    BusThread(Run run, std::function<void()> finished);
    /// Gives up the job that runs, and waits for its end.
    ~BusThread();
    BusThread(const BusThread&) = delete;
    BusThread& operator=(const BusThread&) = delete;

    /// The loop's side: whether a job is given and not yet taken back.
    bool busy() const { return current_.has_value(); }
    const BusJob& current() const { return *current_; }
    void start(BusJob job);
    /// The job, once it ran; the thread is then free for the next.
    std::optional<BusJob> takeFinished();
    /// The client of the job that runs has gone: the rest of its transaction is given up.
    void abandon() noexcept { abandoned_ = true; }

    /// True on the bus thread once the job it runs has been abandoned; false on any other thread.
    static bool abandoned() noexcept;

  private:
    void serve(std::stop_token stop);

    Run run_;
    std::function<void()> finished_;
    std::optional<BusJob> current_;  // the loop's
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::optional<BusJob> given_, done_;  // under mutex_
    std::atomic<bool> abandoned_{false};
    std::jthread thread_;  // last: it ends first
};

}  // namespace kalo::busserver
