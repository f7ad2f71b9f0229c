#include "kalo_sim/SimulatedBridge.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <future>
#include <system_error>
#include <thread>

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

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void makeRaw(int fd) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) throwErrno("tcgetattr");
    cfmakeraw(&settings);
    cfsetispeed(&settings, B115200);
    cfsetospeed(&settings, B115200);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &settings) != 0) throwErrno("tcsetattr");
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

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

/// Sleeps until `due` and no later: a plain sleep overshoots by about a byte time on a busy
/// host, which would halve a paced line's speed, so the last stretch is spun.
void sleepPrecisely(std::chrono::steady_clock::time_point due) {
    constexpr auto kSpin = std::chrono::microseconds(150);
    if (due - std::chrono::steady_clock::now() > kSpin) std::this_thread::sleep_until(due - kSpin);
    while (std::chrono::steady_clock::now() < due) {
    }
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

    mutable std::mutex ioMutex;  // path and connected, read by other threads
    std::string path;
    bool connected = false;
    int master = -1;
    int slaveHold = -1;
    // Holds on the slave sides of terminals that hung up. Closing the master removes the
    // terminal's node, as unplugging an adapter removes its device, but its number is free for
    // the next terminal anyone opens once the last slave side closes; a client that opens the old
    // path again would then open another program's terminal. Held, the number stays retired and
    // the old path cannot be opened. The oldest few are let go, so reconnects cost no more fds.
    std::deque<int> retiredHolds;
    static constexpr std::size_t kRetiredHoldsKept = 8;
    int wake = -1;

    std::thread thread;
    std::atomic<std::thread::id> loopId{};
    std::atomic<bool> stopping{false};
    std::mutex taskMutex;
    std::deque<std::packaged_task<void()>> tasks;

    std::deque<std::uint8_t> rx;
    std::deque<Clock::time_point> rxArrival;
    Clock::time_point rxFree{};
    Clock::time_point txFree{};

    ~Impl() {
        closeFd(master);
        closeFd(slaveHold);
        for (int& fd : retiredHolds) closeFd(fd);
        closeFd(wake);
    }

    void openLine() {
        int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m < 0) throwErrno("posix_openpt");
        try {
            makeRaw(m);  // at once, so that nothing is ever echoed
            if (::grantpt(m) != 0) throwErrno("grantpt");
            if (::unlockpt(m) != 0) throwErrno("unlockpt");
            char name[128];
            if (::ptsname_r(m, name, sizeof name) != 0) throwErrno("ptsname_r");
            // Our own hold on the slave side: without it the master sees a hang-up whenever the
            // client has closed its side.
            int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (s < 0) throwErrno(std::string("open ") + name);
            makeRaw(s);
            int flags = ::fcntl(m, F_GETFL);
            ::fcntl(m, F_SETFL, flags | O_NONBLOCK);
            master = m;
            slaveHold = s;
            std::lock_guard<std::mutex> guard(ioMutex);
            path = name;
            connected = true;
        } catch (...) {
            ::close(m);
            throw;
        }
        rx.clear();
        rxArrival.clear();
    }

    void closeLine() {
        {
            std::lock_guard<std::mutex> guard(ioMutex);
            connected = false;  // before the client can see the hang-up
        }
        closeFd(master);  // the client sees the hang-up, the terminal's node goes
        if (slaveHold >= 0) {
            retiredHolds.push_back(slaveHold);
            slaveHold = -1;
            if (retiredHolds.size() > kRetiredHoldsKept) {
                closeFd(retiredHolds.front());
                retiredHolds.pop_front();
            }
        }
        rx.clear();
        rxArrival.clear();
    }

    void wakeLoop() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake, &one, sizeof one);
    }

    void drainWake() const {
        std::uint64_t count = 0;
        [[maybe_unused]] auto got = ::read(wake, &count, sizeof count);
    }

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

    /// Sleeps until the deadline unless the bridge is being shut down; false then.
    bool waitUntil(Clock::time_point deadline) {
        while (!stopping) {
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) return true;
            if (left < std::chrono::milliseconds(2)) {
                std::this_thread::sleep_until(deadline);
                return true;
            }
            pollfd fd{wake, POLLIN, 0};
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
            if (::poll(&fd, 1, static_cast<int>(ms)) > 0) drainWake();  // tasks run later
        }
        return false;
    }

    /// Writes bytes to the line, paced when asked. Bytes that cannot go out (line down) are lost,
    /// as on a real wire.
    void writeLine(const std::vector<std::uint8_t>& bytes) {
        std::size_t done = 0;
        while (done < bytes.size() && master >= 0 && !stopping) {
            std::size_t count = bytes.size() - done;
            if (paced) {
                txFree = std::max(txFree, Clock::now()) + kByteTime;
                sleepPrecisely(txFree);
                count = 1;
            }
            const auto n = ::write(master, bytes.data() + done, count);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                pollfd fds[2] = {{master, POLLOUT, 0}, {wake, POLLIN, 0}};
                if (::poll(fds, 2, 100) > 0 && (fds[1].revents & POLLIN)) drainWake();
                continue;
            }
            return;  // EIO and the like: nobody can hear us
        }
    }

    void readLine() {
        std::uint8_t buffer[512];
        const auto n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // hang-up seen; ride it out
            return;
        }
        const auto now = Clock::now();
        for (ssize_t i = 0; i < n; ++i) {
            rx.push_back(buffer[i]);
            if (paced) {
                rxFree = std::max(rxFree, now) + kByteTime;
                rxArrival.push_back(rxFree);
            } else {
                rxArrival.push_back(now);
            }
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

    void serveCommand(std::uint8_t command, std::uint8_t data, bool hasData) {
        Plan p = plan(command, data);
        TraceEntry entry;
        entry.command.push_back(command);
        if (hasData) entry.command.push_back(data);
        entry.description = p.outcome.description + p.notes;
        TraceHook hook;
        {
            std::lock_guard<std::mutex> guard(traceMutex);
            hook = trace;
        }
        if (p.hangUp) {
            closeLine();
            if (hook) hook(entry);
            return;
        }
        if (p.delay.count() > 0 && !waitUntil(Clock::now() + p.delay)) return;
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
        writeLine(out);
        if (p.strayAfterReset) {
            if (!waitUntil(Clock::now() + p.resetPause)) return;
            writeLine(p.strayAfter);
        }
    }

    void serve() {
        while (!rx.empty() && master >= 0 && !stopping) {
            const std::uint8_t command = rx.front();
            const std::size_t need = 1 + static_cast<std::size_t>(detail::Bus::dataBytes(command));
            if (rx.size() < need) return;  // a send waits for its data byte
            if (paced) sleepPrecisely(rxArrival[need - 1]);
            const std::uint8_t data = need == 2 ? rx[1] : 0;
            rx.erase(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(need));
            rxArrival.erase(rxArrival.begin(),
                            rxArrival.begin() + static_cast<std::ptrdiff_t>(need));
            serveCommand(command, data, need == 2);
            runTasks();  // a hang-up asked for meanwhile takes effect between commands
        }
    }

    void run() {
        while (!stopping) {
            runTasks();
            if (stopping) break;
            pollfd fds[2] = {{wake, POLLIN, 0}, {master, POLLIN, 0}};
            const nfds_t count = master >= 0 ? 2 : 1;
            const int ready = ::poll(fds, count, -1);
            if (ready < 0) {
                if (errno == EINTR) continue;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            if (fds[0].revents & POLLIN) drainWake();
            if (count == 2 && master >= 0) {
                if (fds[1].revents & POLLIN) {
                    readLine();
                    serve();
                } else if (fds[1].revents & (POLLHUP | POLLERR)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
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

std::unique_ptr<SimulatedBridge> SimulatedBridge::Builder::build() {
    auto impl = std::make_unique<Impl>();
    impl->clock->timeScale(timeScale_);
    impl->paced = paced_;
    impl->trace = trace_;
    {
        std::lock_guard<std::mutex> guard(*impl->busMutex);
        for (auto& [chip, address] : chips_) impl->bus.place(chip, address);
    }
    impl->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->wake < 0) throwErrno("eventfd");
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
