#include "kalo_sim/SimulatedBridge.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <future>
#include <optional>
#include <thread>

#include "BridgeLine.h"
#include "Bus.h"
#include "kalo_sim/Ads1100Model.h"
#include "kalo_sim/Ds1631Model.h"
#include "kalo_sim/Ds1775Model.h"
#include "kalo_sim/Eeprom24xx00Model.h"
#include "kalo_sim/Mcp23016Model.h"
#include "kalo_sim/Pcf8574aModel.h"

namespace kalo::sim {

namespace {

using Clock = std::chrono::steady_clock;

// 115200 baud, 8N1: ten bit times a byte.
constexpr auto kByteTime = std::chrono::nanoseconds(1'000'000'000LL * 10 / 115200);

std::string hexBytes(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char buffer[4];
    for (auto b : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02X", b);
        if (!text.empty()) text += ' ';
        text += buffer;
    }
    return text;
}

}  // namespace

std::string SimulatedBridge::hex(std::uint8_t value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "0x%02X", value);
    return buffer;
}

std::string formatTrace(const TraceEntry& entry) {
    std::string reply = entry.reply.empty() ? "(nothing)" : hexBytes(entry.reply);
    return hexBytes(entry.command) + " -> " + reply + "  " + entry.description;
}

struct SimulatedBridge::Impl {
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

    void openLine() {
        line->plugIn();
        {
            std::lock_guard<std::mutex> guard(ioMutex);
            path = line->devicePath();
            hostPort = line->hostPort();
            connected = true;
        }
        clearLine();
    }

    void clearLine() {
        wire.clear();
        rx.clear();
        outbox.clear();
        awaitingData = false;
        busyUntil = batchFlush = Clock::time_point{};
    }

    void closeLine() {
        {
            std::lock_guard<std::mutex> guard(ioMutex);
            connected = false;  // before the client can see the hang-up
        }
        line->unplug();  // the client sees the hang-up, a terminal's node goes
        clearLine();
    }

    void wakeLoop() const { line->wake(); }

    void runOnLoop(std::function<void()> work) {
        if (std::this_thread::get_id() == loopId.load()) {
            work();
            return;
        }
        std::packaged_task<void()> task(std::move(work));
        auto done = task.get_future();
        {
            std::lock_guard<std::mutex> guard(taskMutex);
            tasks.push_back(std::move(task));
        }
        wakeLoop();
        done.get();
    }

    void runTasks() {
        for (;;) {
            std::packaged_task<void()> task;
            {
                std::lock_guard<std::mutex> guard(taskMutex);
                if (tasks.empty()) return;
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            task();
        }
    }

    TraceHook traceHook() {
        std::lock_guard<std::mutex> guard(traceMutex);
        return trace;
    }

    /// Reads what the host wrote, stamping each byte with its arrival: now, or paced, when its
    /// last bit is in.
    void readLine() {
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

    /// A byte reaches the receive buffer, or is lost when the buffer is full.
    void receive(const TimedByte& arrival) {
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

    /// Queues reply bytes that leave the bridge at `produced`: paced on the line, then held by
    /// the adapter's latency timer.
    void send(const std::vector<std::uint8_t>& bytes, Clock::time_point produced) {
        const auto latency = std::chrono::microseconds(latencyUs.load());
        for (auto b : bytes) {
            Clock::time_point atAdapter = produced;
            if (paced) atAdapter = txFree = std::max(txFree, produced) + kByteTime;
            Clock::time_point due = atAdapter;
            if (latency.count() > 0) {
                if (atAdapter > batchFlush) batchFlush = atAdapter + latency;
                due = batchFlush;
            }
            if (!outbox.empty()) due = std::max(due, outbox.back().at);
            outbox.push_back({b, due});
        }
    }

    /// Writes the replies that are due; what the line cannot take now waits. Bytes that
    /// cannot go out at all (line down) are lost, as on a real wire.
    void flushDue(Clock::time_point now) {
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

    /// When the firmware takes the next byte out of the receive buffer: as soon as it is free
    /// and a byte is there.
    std::optional<Clock::time_point> nextTake() const {
        if (rx.empty()) return std::nullopt;
        return std::max(busyUntil, rx.front().at);
    }

    /// Plays the line forward to `now`, in the order things happened: a command is taken before
    /// a byte that arrives at the same moment, so it frees its room first.
    void advance(Clock::time_point now) {
        while (line->pluggedIn() && !stopping) {
            const auto take = nextTake();
            const bool arrival = !wire.empty() && wire.front().at <= now;
            if (take && *take <= now && (!arrival || *take <= wire.front().at)) {
                const std::uint8_t byte = rx.front().byte;
                rx.pop_front();
                if (awaitingData) {
                    awaitingData = false;
                    serveCommand(commandByte, byte, true, *take);
                } else if (detail::Bus::dataBytes(byte)) {
                    // A send waits for its data byte, for as long as it takes, out of the buffer.
                    awaitingData = true;
                    commandByte = byte;
                } else {
                    serveCommand(byte, 0, false, *take);
                }
                continue;
            }
            if (arrival) {
                receive(wire.front());
                wire.pop_front();
                continue;
            }
            return;
        }
    }

    Plan plan(std::uint8_t command, std::uint8_t data) {
        std::lock_guard<std::mutex> guard(*busMutex);
        const auto dataByte =
            detail::Bus::dataBytes(command) ? std::optional<std::uint8_t>(data) : std::nullopt;
        std::vector<const Fault*> strikes;
        for (auto& armed : faults) {
            if (!armed.armed() || !armed.fault.matches(command, dataByte)) continue;
            if (++armed.seen < armed.fault.nth) continue;
            ++armed.hits;
            strikes.push_back(&armed.fault);
        }
        Plan p;
        bool nack = false;
        const Fault* failure = nullptr;
        for (const Fault* f : strikes) {
            p.notes += " [" + f->describe() + "]";
            switch (f->kind) {
                case FaultKind::HangUp:
                    p.hangUp = true;
                    break;
                case FaultKind::FailStatus:
                    failure = f;
                    break;
                case FaultKind::NackByte:
                    nack = true;
                    break;
                case FaultKind::NoReply:
                    p.noReply = true;
                    break;
                case FaultKind::CutReply:
                    p.cut = true;
                    break;
                case FaultKind::DelayReply:
                    p.delay = std::max(p.delay, f->delay);
                    break;
                case FaultKind::StrayBeforeReply:
                    p.strayBefore.insert(p.strayBefore.end(), f->bytes.begin(), f->bytes.end());
                    break;
                case FaultKind::StrayAfterReset:
                    p.strayAfterReset = true;
                    p.resetPause = std::max(p.resetPause, f->delay);
                    p.strayAfter.insert(p.strayAfter.end(), f->bytes.begin(), f->bytes.end());
                    break;
            }
        }
        ++served;
        if (p.hangUp) {
            p.outcome.description = "line hung up instead of answering";
            return p;
        }
        if (failure != nullptr) {
            p.outcome.reply = detail::Bus::failedReply(command, failure->status);
            p.outcome.description = "not carried out";
        } else {
            p.outcome = bus.execute(command, data, nack);
            // Only the NACK note says more than the bus's own description.
        }
        if (command != 0xF1 || p.outcome.reply.front() != kStatusPass) p.strayAfterReset = false;
        return p;
    }

    void serveCommand(std::uint8_t command, std::uint8_t data, bool hasData,
                      Clock::time_point taken) {
        Plan p = plan(command, data);
        TraceEntry entry;
        entry.command.push_back(command);
        if (hasData) entry.command.push_back(data);
        entry.description = p.outcome.description + p.notes;
        TraceHook hook = traceHook();
        if (p.hangUp) {
            // What was said before goes out; then the line is gone.
            for (auto& b : outbox) b.at = Clock::time_point{};
            flushDue(Clock::now());
            closeLine();
            if (hook) hook(entry);
            return;
        }
        Clock::time_point produced = taken + std::chrono::microseconds(busTimeUs.load()) + p.delay;
        std::vector<std::uint8_t> out = p.strayBefore;
        std::vector<std::uint8_t> reply = p.outcome.reply;
        if (p.noReply) reply.clear();
        if (p.cut && reply.size() > 1) reply.resize(1);
        out.insert(out.end(), reply.begin(), reply.end());
        entry.reply = out;
        if (p.strayAfterReset)
            entry.reply.insert(entry.reply.end(), p.strayAfter.begin(), p.strayAfter.end());
        // The hook sees the entry before the reply goes out, so that whoever has read the reply
        // finds the entry already there.
        if (hook) hook(entry);
        send(out, produced);
        if (p.strayAfterReset) {
            // The restarting firmware talks after its pause and takes no command meanwhile.
            produced += p.resetPause;
            send(p.strayAfter, produced);
        }
        busyUntil = produced;
    }

    /// Waits for the line or the wake-up until `next` (forever without one), then takes what
    /// the host wrote: a last stretch under a quarter of a millisecond is spun, as a sleep
    /// would overshoot it by about a byte time on a busy host.
    void waitForEvent(std::optional<Clock::time_point> next) {
        constexpr auto kSpin = std::chrono::microseconds(250);
        const bool waitOut = !outbox.empty() && outbox.front().at <= Clock::now();
        if (next && !waitOut) {
            const auto left = *next - Clock::now();
            if (left <= Clock::duration::zero()) return;
            if (left < kSpin) {
                while (Clock::now() < *next) {
                }
                return;
            }
        }
        std::optional<Clock::time_point> until;
        if (next && !waitOut)
            until = *next - kSpin / 2;
        else if (waitOut)
            until = Clock::now() + std::chrono::milliseconds(100);
        line->wait(until, waitOut);
        readLine();
    }

    void run() {
#if defined(__linux__)
        // Sleeps end when asked, not up to 50 us later: a paced byte takes 87 us.
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
        while (!stopping) {
            runTasks();
            if (stopping) break;
            const auto now = Clock::now();
            advance(now);
            flushDue(now);
            std::optional<Clock::time_point> next;
            auto consider = [&](Clock::time_point t) { next = next ? std::min(*next, t) : t; };
            if (!outbox.empty()) consider(outbox.front().at);
            if (!wire.empty()) consider(wire.front().at);
            if (auto take = nextTake()) consider(*take);
            waitForEvent(next);
        }
    }
};

// Builder ------------------------------------------------------------------------------------

SimulatedBridge::Builder::Builder() = default;
SimulatedBridge::Builder::~Builder() = default;

SimulatedBridge::Builder& SimulatedBridge::Builder::withDefaultChips() {
    withChip<Ds1631Model>(0x48);
    withChip<Ds1775Model>(0x49);
    withChip<Ads1100Model>(0x4A);
    withChip<Mcp23016Model>(0x20);
    withChip<Pcf8574aModel>(0x38);
    withChip<Eeprom24xx00Model>(0x50);  // answers at 0x50..0x57, where nothing else sits
    return *this;
}

SimulatedBridge::Builder& SimulatedBridge::Builder::withChip(std::shared_ptr<ChipModel> chip,
                                                             std::uint8_t address) {
    chips_.emplace_back(std::move(chip), address);
    return *this;
}

SimulatedBridge::Builder& SimulatedBridge::Builder::withChip(std::string_view typeName,
                                                             std::uint8_t address) {
    auto chip = makeChip(typeName);
    if (!chip) {
        throw std::invalid_argument("unknown chip type \"" + std::string(typeName) +
                                    "\" (known: " + knownChipTypes() + ")");
    }
    return withChip(std::move(chip), address);
}

SimulatedBridge::Builder& SimulatedBridge::Builder::timeScale(double scale) {
    timeScale_ = scale;
    return *this;
}

SimulatedBridge::Builder& SimulatedBridge::Builder::paced(bool on) {
    paced_ = on;
    return *this;
}

SimulatedBridge::Builder& SimulatedBridge::Builder::trace(TraceHook hook) {
    trace_ = std::move(hook);
    return *this;
}

SimulatedBridge::Builder& SimulatedBridge::Builder::rxBuffer(std::size_t bytes) {
    rxBuffer_ = bytes;
    return *this;
}

SimulatedBridge::Builder& SimulatedBridge::Builder::busTime(std::chrono::microseconds time) {
    busTime_ = std::max(time, std::chrono::microseconds(0));
    return *this;
}

SimulatedBridge::Builder& SimulatedBridge::Builder::latency(std::chrono::microseconds time) {
    latency_ = std::max(time, std::chrono::microseconds(0));
    return *this;
}

SimulatedBridge::Builder& SimulatedBridge::Builder::inMemory(bool on) {
    inMemory_ = on;
    return *this;
}

std::unique_ptr<SimulatedBridge> SimulatedBridge::Builder::build() {
    auto impl = std::make_unique<Impl>();
    impl->clock->timeScale(timeScale_);
    impl->paced = paced_;
    impl->trace = trace_;
    impl->rxLimit = rxBuffer_;
    impl->busTimeUs = busTime_.count();
    impl->latencyUs = latency_.count();
    {
        std::lock_guard<std::mutex> guard(*impl->busMutex);
        for (auto& [chip, address] : chips_) impl->bus.place(chip, address);
    }
#if defined(_WIN32)
    impl->line = detail::makeMemoryLine();  // no pseudo-terminals there
#else
    impl->line = inMemory_ ? detail::makeMemoryLine() : detail::makePseudoTerminalLine();
#endif
    impl->openLine();
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] {
        raw->loopId = std::this_thread::get_id();
        raw->run();
    });
    return std::unique_ptr<SimulatedBridge>(new SimulatedBridge(std::move(impl)));
}

// SimulatedBridge ----------------------------------------------------------------------------

SimulatedBridge::SimulatedBridge(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SimulatedBridge::~SimulatedBridge() {
    impl_->stopping = true;
    impl_->wakeLoop();
    if (impl_->thread.joinable()) impl_->thread.join();
    // Anyone still waiting on a task gets it run here rather than hanging.
    impl_->runTasks();
}

std::string SimulatedBridge::devicePath() const {
    std::lock_guard<std::mutex> guard(impl_->ioMutex);
    return impl_->path;
}

std::shared_ptr<HostPort> SimulatedBridge::hostPort() const {
    std::lock_guard<std::mutex> guard(impl_->ioMutex);
    return impl_->hostPort;
}

ChipModel& SimulatedBridge::chipAt(std::uint8_t address) const {
    std::lock_guard<std::mutex> guard(*impl_->busMutex);
    ChipModel* chip = impl_->bus.at(address);
    if (chip == nullptr) throw std::out_of_range("no chip at " + hex(address));
    return *chip;
}

bool SimulatedBridge::hasChipAt(std::uint8_t address) const {
    std::lock_guard<std::mutex> guard(*impl_->busMutex);
    return impl_->bus.at(address) != nullptr;
}

std::vector<std::pair<std::uint8_t, std::shared_ptr<ChipModel>>> SimulatedBridge::chips() const {
    std::lock_guard<std::mutex> guard(*impl_->busMutex);
    return impl_->bus.placements();
}

void SimulatedBridge::addChip(std::shared_ptr<ChipModel> chip, std::uint8_t address) {
    std::lock_guard<std::mutex> guard(*impl_->busMutex);
    impl_->bus.place(std::move(chip), address);
}

void SimulatedBridge::removeChip(std::uint8_t address) {
    std::lock_guard<std::mutex> guard(*impl_->busMutex);
    impl_->bus.remove(address);
}

double SimulatedBridge::timeScale() const {
    return impl_->clock->timeScale();
}
void SimulatedBridge::timeScale(double scale) {
    impl_->clock->timeScale(scale);
}
bool SimulatedBridge::paced() const {
    return impl_->paced;
}
void SimulatedBridge::paced(bool on) {
    impl_->paced = on;
}

std::size_t SimulatedBridge::rxBuffer() const {
    return impl_->rxLimit;
}
void SimulatedBridge::rxBuffer(std::size_t bytes) {
    impl_->rxLimit = bytes;
}
std::chrono::microseconds SimulatedBridge::busTime() const {
    return std::chrono::microseconds(impl_->busTimeUs.load());
}
void SimulatedBridge::busTime(std::chrono::microseconds time) {
    impl_->busTimeUs = std::max<std::int64_t>(time.count(), 0);
}
std::chrono::microseconds SimulatedBridge::latency() const {
    return std::chrono::microseconds(impl_->latencyUs.load());
}
void SimulatedBridge::latency(std::chrono::microseconds time) {
    impl_->latencyUs = std::max<std::int64_t>(time.count(), 0);
}
std::uint64_t SimulatedBridge::bytesDropped() const {
    return impl_->dropped;
}

void SimulatedBridge::setTraceHook(TraceHook hook) {
    std::lock_guard<std::mutex> guard(impl_->traceMutex);
    impl_->trace = std::move(hook);
}

int SimulatedBridge::inject(Fault fault) {
    std::lock_guard<std::mutex> guard(*impl_->busMutex);
    const int id = impl_->nextFaultId++;
    impl_->faults.push_back({id, std::move(fault)});
    return id;
}

int SimulatedBridge::faultHits(int id) const {
    std::lock_guard<std::mutex> guard(*impl_->busMutex);
    for (const auto& armed : impl_->faults) {
        if (armed.id == id) return armed.hits;
    }
    return 0;
}

bool SimulatedBridge::faultArmed(int id) const {
    std::lock_guard<std::mutex> guard(*impl_->busMutex);
    for (const auto& armed : impl_->faults) {
        if (armed.id == id) return armed.armed();
    }
    return false;
}

void SimulatedBridge::clearFaults() {
    std::lock_guard<std::mutex> guard(*impl_->busMutex);
    impl_->faults.clear();
}

void SimulatedBridge::hangUp() {
    impl_->runOnLoop([this] { impl_->closeLine(); });
}

void SimulatedBridge::reconnect() {
    impl_->runOnLoop([this] {
        impl_->closeLine();
        impl_->openLine();
        std::lock_guard<std::mutex> guard(*impl_->busMutex);
        impl_->bus.reset();
    });
}

bool SimulatedBridge::connected() const {
    std::lock_guard<std::mutex> guard(impl_->ioMutex);
    return impl_->connected;
}

void SimulatedBridge::holdSda(std::uint8_t address) {
    if (address > 0x7F) throw std::invalid_argument("a 7-bit address is 0x00..0x7F");
    std::lock_guard<std::mutex> guard(*impl_->busMutex);
    impl_->bus.holdSda(address);
}

bool SimulatedBridge::sdaHeld() const {
    std::lock_guard<std::mutex> guard(*impl_->busMutex);
    return impl_->bus.sdaHeld();
}

BusState SimulatedBridge::busState() const {
    std::lock_guard<std::mutex> guard(*impl_->busMutex);
    return impl_->bus.state();
}

std::uint8_t SimulatedBridge::lastAck() const {
    std::lock_guard<std::mutex> guard(*impl_->busMutex);
    return impl_->bus.lastAck();
}

std::uint64_t SimulatedBridge::commandsServed() const {
    return impl_->served;
}

}  // namespace kalo::sim
