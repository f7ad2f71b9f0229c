// The bridge on a line in memory: two bounded queues between the bridge's thread and a HostPort,
// under one lock and one condition variable that outlive each plugged-in line, so that a wake()
// reaches the bridge's wait whether a line is plugged in or not.

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "BridgeLine.h"
#include "kalo_sim/HostPort.h"

namespace kalo::sim::detail {

struct MemoryLineState {
    std::mutex mutex;
    std::condition_variable changed;  // every change, for the bridge and the host alike
    // Remembers a wake() that comes before the bridge is waiting, so that its next wait returns at
    // once.
    bool woken = false;
};

// One plugged-in line; once down it stays down.
struct MemoryConnection {
    // Both queues are guarded by MemoryLineState's mutex, and the writing side keeps each within
    // HostPort::kCapacity.
    std::deque<std::uint8_t> toBridge;
    std::deque<std::uint8_t> toHost;
    bool down = false;
};

namespace {

class MemoryLine final : public BridgeLine {
  public:
    // Unplugging releases a host thread blocked in HostPort::write() or waitReadable(); the port's
    // shared pointers keep the mutex and the queues alive while it returns.
    ~MemoryLine() override { unplug(); }

    // Expects the line to be unplugged. A connection replaced here is not marked down, so a host
    // still holding its port would not learn that the line has gone. Each plug-in makes a new
    // HostPort, while older ports stay tied to their own dead connection.
    void plugIn() override {
        auto connection = std::make_shared<MemoryConnection>();
        std::lock_guard lock(state_->mutex);
        connection_ = connection;
        port_ = std::make_shared<HostPort>(state_, connection);
    }

    void unplug() override {
        std::lock_guard lock(state_->mutex);
        if (!connection_) return;
        // The HostPort shares ownership of the connection, so dropping our pointer alone would
        // tell it nothing; the flag does. Bytes still queued either way are lost.
        connection_->down = true;
        connection_->toBridge.clear();
        connection_->toHost.clear();
        connection_.reset();
        state_->changed.notify_all();
    }

    bool pluggedIn() const override {
        std::lock_guard lock(state_->mutex);
        return connection_ != nullptr;
    }
    std::string devicePath() const override { return {}; }
    std::shared_ptr<HostPort> hostPort() const override {
        std::lock_guard lock(state_->mutex);
        return port_;
    }

    std::size_t read(std::uint8_t* buffer, std::size_t size) override {
        std::lock_guard lock(state_->mutex);
        if (!connection_) return 0;
        auto& queue = connection_->toBridge;
        const std::size_t count = std::min(size, queue.size());
        std::copy_n(queue.begin(), count, buffer);
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(count));
        if (count != 0) state_->changed.notify_all();  // room for a host that waits to write
        return count;
    }

    // Never blocks and may take only part: with room for 10 bytes and 25 offered, it queues 10 and
    // returns 10. A return of 0 means the queue is full, nullopt that no line is plugged in.
    std::optional<std::size_t> write(const std::uint8_t* bytes, std::size_t count) override {
        std::lock_guard lock(state_->mutex);
        if (!connection_) return std::nullopt;
        auto& queue = connection_->toHost;
        const std::size_t taken = std::min(count, HostPort::kCapacity - queue.size());
        queue.insert(queue.end(), bytes, bytes + taken);
        if (taken != 0) state_->changed.notify_all();
        return taken;
    }

    void wait(std::optional<Clock::time_point> deadline, bool forRoom) override {
        std::unique_lock lock(state_->mutex);
        auto ready = [&] {
            if (state_->woken) return true;
            // While unplugged, only wake() or the deadline ends the wait.
            if (!connection_) return false;
            // Room towards the host counts only when asked for; otherwise a queue with space left
            // would end every wait at once and the bridge's loop would spin.
            return !connection_->toBridge.empty() ||
                   (forRoom && connection_->toHost.size() < HostPort::kCapacity);
        };
        if (deadline)
            state_->changed.wait_until(lock, *deadline, ready);
        else
            state_->changed.wait(lock, ready);
        // Cleared whatever ended the wait, so several wake() calls before this point merge into
        // one. Nothing is lost by that, as the bridge's loop looks at its tasks and its stop flag
        // after each wait.
        state_->woken = false;
    }

    void wake() override {
        std::lock_guard lock(state_->mutex);
        state_->woken = true;
        state_->changed.notify_all();
    }

  private:
    std::shared_ptr<MemoryLineState> state_ = std::make_shared<MemoryLineState>();
    std::shared_ptr<MemoryConnection> connection_;  // null while unplugged
    std::shared_ptr<HostPort> port_;                // the last line's, kept after an unplug
};

}  // namespace

std::unique_ptr<BridgeLine> makeMemoryLine() {
    return std::make_unique<MemoryLine>();
}

}  // namespace kalo::sim::detail

namespace kalo::sim {

HostPort::HostPort(std::shared_ptr<detail::MemoryLineState> line,
                   std::shared_ptr<detail::MemoryConnection> connection)
    : line_(std::move(line)), connection_(std::move(connection)) {}

HostPort::~HostPort() = default;

// Blocks until every byte is queued or the line goes down. A false result can come after part of
// the bytes was already queued, and an empty span just reports whether the line is up.
bool HostPort::write(std::span<const std::uint8_t> bytes) {
    std::unique_lock lock(line_->mutex);
    auto& queue = connection_->toBridge;
    while (!bytes.empty()) {
        line_->changed.wait(lock, [&] { return connection_->down || queue.size() < kCapacity; });
        if (connection_->down) return false;
        const std::size_t taken = std::min(bytes.size(), kCapacity - queue.size());
        queue.insert(queue.end(), bytes.begin(),
                     bytes.begin() + static_cast<std::ptrdiff_t>(taken));
        bytes = bytes.subspan(taken);
        // Must happen for each portion, not once at the end: with more bytes than the queue holds,
        // the bridge would sleep on while this thread waits for it to make room.
        line_->changed.notify_all();
    }
    return !connection_->down;
}

std::size_t HostPort::waiting() const {
    std::lock_guard lock(line_->mutex);
    return connection_->toHost.size();
}

// Never blocks. A return of 0 can mean that nothing has arrived or that the line is down;
// connected() tells the two apart.
std::size_t HostPort::read(std::span<std::uint8_t> buffer) {
    std::lock_guard lock(line_->mutex);
    auto& queue = connection_->toHost;
    const std::size_t count = std::min(buffer.size(), queue.size());
    std::copy_n(queue.begin(), count, buffer.begin());
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(count));
    if (count != 0) line_->changed.notify_all();  // room for the bridge's replies
    return count;
}

bool HostPort::waitReadable(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(line_->mutex);
    // A hang-up ends the wait early, and the second test then gives false because unplug() has
    // emptied the queue. That test still runs under the lock, so true means there were bytes at
    // that moment.
    return line_->changed.wait_until(lock, deadline, [&] {
        return connection_->down || !connection_->toHost.empty();
    }) && !connection_->toHost.empty();
}

void HostPort::discardInput() {
    std::lock_guard lock(line_->mutex);
    connection_->toHost.clear();
    // Emptying the queue makes room, which a bridge waiting to write needs to hear about.
    line_->changed.notify_all();
}

bool HostPort::connected() const {
    std::lock_guard lock(line_->mutex);
    return !connection_->down;
}

}  // namespace kalo::sim
