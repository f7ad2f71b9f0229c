// The scripted bridge's line in memory: two queues between the bridge's thread and the library's
// port, which reaches them through a serial device put behind the library's device seam. A port
// opened on another path gets the system's real device, so tests of absent ports still see the
// operating system's errors.

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "link/SerialDevice.h"
#include "support/ScriptedLine.h"
#include "support/Trap.h"

namespace kalo::test {

namespace {

// One state shared by both ends through shared_ptr, with every field guarded by mutex. Both
// directions use the one condition variable, so writers call notify_all and each waiter tests its
// own predicate. Nothing sets down back to false, so a line that has hung up stays dead.
struct LineState {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::uint8_t> toHost;
    std::deque<std::uint8_t> toBridge;
    bool down = false;
    bool woken = false;
};

// The lines alive now, by path; the device seam routes those paths here.
std::mutex registryMutex;
// Weak pointers keep the registry from prolonging a line's life. Callers hold registryMutex while
// they use the map.
std::map<std::string, std::weak_ptr<LineState>>& registry() {
    static std::map<std::string, std::weak_ptr<LineState>> lines;
    return lines;
}
// Guarded by registryMutex; at zero the destructor can take the routing away again.
int linesAlive = 0;

// Gives null for an unknown path and for a line already gone. A non-null result keeps the state
// alive even if the bridge's end is destroyed meanwhile.
std::shared_ptr<LineState> lineAt(const std::string& path) {
    std::lock_guard lock(registryMutex);
    auto it = registry().find(path);
    return it == registry().end() ? nullptr : it->second.lock();
}

// The library's end: a port on a memory line, or the system's device for any other path.
class MemoryLineDevice final : public detail::SerialDevice {
  public:
    // Closes first, so reopening starts with neither end set. The registry then decides: a known
    // path binds to the shared state, and any other goes to a new system device, whose own errors
    // pass through.
    void open(const std::string& path, const detail::LineSettings& settings) override {
        close();
        line_ = lineAt(path);
        if (!line_) {
            real_ = detail::makeSystemSerialDevice();
            real_->open(path, settings);
            return;
        }
        std::lock_guard lock(line_->mutex);
        if (line_->down) {
            line_.reset();
            detail::raise(SERIAL_CANNOT_OPEN, "Cannot open " + path + ": the line is down");
        }
        path_ = path;
    }
    // Drops only this end's reference. Bytes still queued stay in the shared state, so a port
    // reopened on the same path finds them.
    void close() noexcept override {
        if (real_) real_->close();
        real_.reset();
        line_.reset();
    }
    void setRts(bool on) override {
        if (real_) real_->setRts(on);
    }
    void setDtr(bool on) override {
        if (real_) real_->setDtr(on);
    }
    std::size_t bytesWaiting() override {
        if (real_) return real_->bytesWaiting();
        auto lock = live();
        return line_->toHost.size();
    }
    void discardInput() override {
        if (real_) return real_->discardInput();
        auto lock = live();
        line_->toHost.clear();
    }
    void discardOutput() override {
        if (real_) return real_->discardOutput();
        (void)live();  // what was written has reached the bridge already
    }
    void writeByte(std::uint8_t byte) override {
        if (real_) return real_->writeByte(byte);
        {
            // The inner scope releases the mutex before the notification, so the woken bridge
            // thread does not run straight into a held lock.
            auto lock = live();
            line_->toBridge.push_back(byte);
        }
        line_->changed.notify_all();
    }
    void writeBytes(const std::uint8_t* bytes, std::size_t count) override {
        if (real_) return real_->writeBytes(bytes, count);
        {
            auto lock = live();
            line_->toBridge.insert(line_->toBridge.end(), bytes, bytes + count);
        }
        line_->changed.notify_all();
    }
    std::uint8_t readByte() override {
        if (real_) return real_->readByte();
        auto lock = live();
        // Reading does not wait: an empty queue is an error at once, so callers wait for input or
        // check bytesWaiting() first.
        if (line_->toHost.empty())
            detail::raise(SERIAL_READ_FAILED, "Cannot read from " + path_ + ": no byte waiting");
        const std::uint8_t byte = line_->toHost.front();
        line_->toHost.pop_front();
        return byte;
    }
    // Drops the result, so running into the deadline returns normally here and the caller must
    // look for itself whether a byte came.
    void waitReadable(detail::Clock::time_point deadline) override { awaitInput(deadline); }
    bool awaitInput(detail::Clock::time_point deadline) override {
        if (real_) return real_->awaitInput(deadline);
        auto lock = live();
        // The mutex is released during the wait, which lets the bridge add bytes. Testing down as
        // well ends the wait at a hang-up instead of at the deadline.
        line_->changed.wait_until(lock, deadline,
                                  [&] { return !line_->toHost.empty() || line_->down; });
        if (line_->down) disconnected(lock);
        return !line_->toHost.empty();
    }

  private:
    // The line's lock, once the line is known to be up: a hung-up line fails every call, as an
    // unplugged adapter's port does.
    std::unique_lock<std::mutex> live() {
        // After a hang-up the first call raises SERIAL_DEVICE_DISCONNECTED and drops line_, so the
        // next one ends here with SERIAL_PORT_NOT_OPEN until the port is opened again.
        if (!line_) detail::raise(SERIAL_PORT_NOT_OPEN, "The port is not open");
        std::unique_lock lock(line_->mutex);
        if (line_->down) disconnected(lock);
        return lock;
    }
    [[noreturn]] void disconnected(std::unique_lock<std::mutex>& lock) {
        // Unlocking must come before the reset: this may be the last reference, and the mutex
        // would then be destroyed while the caller's lock still held it.
        lock.unlock();
        const std::string path = path_;
        line_.reset();
        detail::raise(SERIAL_DEVICE_DISCONNECTED, "The device " + path + " went away (hang-up)");
    }

    // At most one of line_ and real_ is set. Each method tries real_ first, and live() rejects the
    // case where both are null.
    std::shared_ptr<LineState> line_;
    std::unique_ptr<detail::SerialDevice> real_;
    std::string path_;
};

// The factory applies to the whole process and runs before the path is known, so each port gets a
// MemoryLineDevice, and open() chooses between memory and system.
void routePortsToMemoryLines() {
    detail::setSerialDeviceFactory([] { return std::make_unique<MemoryLineDevice>(); });
}

// The bridge's end.
class MemoryLine final : public ScriptedLine {
  public:
    MemoryLine() : state_(std::make_shared<LineState>()) {
        // One lock covers the counter, the registry and linesAlive, so lines may be made on
        // several threads.
        std::lock_guard lock(registryMutex);
        static int made = 0;
        // Numbers are not reused: the first line is memory-line-1, the next memory-line-2, even if
        // the first is gone. An old path therefore cannot reach a newer line.
        path_ = "memory-line-" + std::to_string(++made);
        registry()[path_] = state_;
        ++linesAlive;
        routePortsToMemoryLines();
    }
    ~MemoryLine() override {
        // Hanging up first makes a port still waiting on this line fail promptly; its own
        // shared_ptr keeps the state valid after this object is gone.
        hangUp();
        std::lock_guard lock(registryMutex);
        registry().erase(path_);
#if !defined(_WIN32)
        if (--linesAlive == 0) detail::setSerialDeviceFactory(nullptr);
#endif
    }

    const std::string& path() const override {
        return path_;
    }

    // A wake takes precedence over waiting bytes, which stay queued for the next call. The flag is
    // cleared here, so one wake() ends one wait. A hang-up is not part of the condition and lets
    // the limit run out.
    Wait waitReadable(std::chrono::milliseconds limit) override {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait_for(lock, limit,
                                 [&] { return !state_->toBridge.empty() || state_->woken; });
        if (state_->woken) {
            state_->woken = false;
            return Wait::Woken;
        }
        return state_->toBridge.empty() ? Wait::Nothing : Wait::Readable;
    }
    bool read(std::uint8_t& byte) override {
        std::lock_guard lock(state_->mutex);
        if (state_->toBridge.empty()) return false;
        byte = state_->toBridge.front();
        state_->toBridge.pop_front();
        return true;
    }
    bool write(std::uint8_t byte) override {
        {
            std::lock_guard lock(state_->mutex);
            // Checked under the same lock as the push, so no byte can enter the queue after
            // hangUp() has emptied it.
            if (state_->down) return false;
            state_->toHost.push_back(byte);
        }
        state_->changed.notify_all();
        return true;
    }
    std::size_t waitingAtHost() override {
        std::lock_guard lock(state_->mutex);
        return state_->toHost.size();
    }
    // Replies the host has not read are lost, while toBridge is kept, so the bridge can still read
    // what was written before. Repeating the call does no harm, and the destructor relies on that.
    void hangUp() override {
        {
            std::lock_guard lock(state_->mutex);
            state_->down = true;
            state_->toHost.clear();
        }
        state_->changed.notify_all();
    }
    bool up() const override {
        std::lock_guard lock(state_->mutex);
        return !state_->down;
    }
    void wake() override {
        {
            std::lock_guard lock(state_->mutex);
            // The flag stays set until waitReadable() takes it, so a wake that comes before the
            // wait is not lost.
            state_->woken = true;
        }
        state_->changed.notify_all();
    }

  private:
    std::shared_ptr<LineState> state_;
    std::string path_;
};

}  // namespace

std::unique_ptr<ScriptedLine> makeMemoryLine() {
    return std::make_unique<MemoryLine>();
}

}  // namespace kalo::test
