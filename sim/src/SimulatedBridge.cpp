// The simulated bridge's face: the builder that places the chips and starts the bridge's thread,
// and the members that other threads call (chips, limits, the trace, the line's plug; the faults'
// are in FaultPlan.cpp).

#include "kalo_sim/SimulatedBridge.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "SimulatedBridgeImpl.h"
#include "kalo_sim/Bench.h"

namespace kalo::sim {

namespace {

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

// Builder ------------------------------------------------------------------------------------

SimulatedBridge::Builder::Builder() = default;
SimulatedBridge::Builder::~Builder() = default;

SimulatedBridge::Builder& SimulatedBridge::Builder::withDefaultChips() {
    for (const PlacedChip& placed : defaultBench()) withChip(placed.type, placed.address);
    return *this;
}

SimulatedBridge::Builder& SimulatedBridge::Builder::withChip(std::shared_ptr<ChipModel> chip,
                                                             const ChipAddress& where) {
    chips_.emplace_back(std::move(chip), where);
    return *this;
}

SimulatedBridge::Builder& SimulatedBridge::Builder::withChip(std::string_view typeName,
                                                             const ChipAddress& where) {
    auto chip = makeChip(typeName);
    if (!chip) {
        throw std::invalid_argument("unknown chip type \"" + std::string(typeName) +
                                    "\" (known: " + knownChipTypes() + ")");
    }
    return withChip(std::move(chip), where);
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
        // The bridge's own segment first: the multiplexers are there when the chips behind
        // their channels come.
        for (bool behind : {false, true})
            for (auto& [chip, where] : chips_)
                if (where.behindMux() == behind) impl->bus.place(chip, where);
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

ChipModel& SimulatedBridge::chipAt(const ChipAddress& where) const {
    std::lock_guard<std::mutex> guard(*impl_->busMutex);
    ChipModel* chip = impl_->bus.at(where);
    if (chip == nullptr) throw std::out_of_range("no chip at " + where.text());
    return *chip;
}

bool SimulatedBridge::hasChipAt(const ChipAddress& where) const {
    std::lock_guard<std::mutex> guard(*impl_->busMutex);
    return impl_->bus.at(where) != nullptr;
}

std::vector<std::pair<std::uint8_t, std::shared_ptr<ChipModel>>> SimulatedBridge::chips() const {
    std::lock_guard<std::mutex> guard(*impl_->busMutex);
    return impl_->bus.placements();
}

std::vector<std::pair<ChipAddress, std::shared_ptr<ChipModel>>> SimulatedBridge::placedChips()
    const {
    std::lock_guard<std::mutex> guard(*impl_->busMutex);
    return impl_->bus.allPlacements();
}

void SimulatedBridge::addChip(std::shared_ptr<ChipModel> chip, const ChipAddress& where) {
    std::lock_guard<std::mutex> guard(*impl_->busMutex);
    impl_->bus.place(std::move(chip), where);
}

void SimulatedBridge::removeChip(const ChipAddress& where) {
    std::lock_guard<std::mutex> guard(*impl_->busMutex);
    impl_->bus.remove(where);
}

double SimulatedBridge::timeScale() const {
    return impl_->clock->timeScale();
}
void SimulatedBridge::timeScale(double scale) {
    impl_->clock->timeScale(scale);
}
void SimulatedBridge::holdTime() {
    impl_->clock->hold();
}
void SimulatedBridge::advanceTime(SimClock::ChipDuration chipTime) {
    impl_->clock->advance(chipTime);
}
void SimulatedBridge::runTime() {
    impl_->clock->run();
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

std::uint64_t SimulatedBridge::replyBatches() const {
    return impl_->batches;
}

}  // namespace kalo::sim