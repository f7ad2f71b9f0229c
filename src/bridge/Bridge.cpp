#include "kalo/Bridge.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <mutex>

#include "bridge/BridgeAccess.h"
#include "bridge/BusRecovery.h"
#include "bridge/PipelineDepths.h"
#include "bridge/PipelinedTransaction.h"
#include "bridge/SharedLinks.h"
#include "bridge/Transaction.h"
#include "buses/ProbeScope.h"
#include "legacy/frmVantor.h"
#include "link/BridgeCommands.h"
#include "link/BridgeExchange.h"
#include "link/PipelinedExchange.h"
#include "protocol/ServedBridgeSockets.h"
#include "support/Trap.h"

namespace kalo {

namespace cmd = detail::commands;

// The handle's share of its device's link (port, reply timer and lock, shared with the other
// Bridges on the device), its options and its own observers.
struct Bridge::Impl final : detail::BusPrimitives, detail::PipelineDepthPolicy {
    Impl(detail::LinkLease leased, std::string given, Options chosen)
        : lease(std::move(leased)), name(std::move(given)), options(chosen) {}

    detail::LinkLease lease;
    std::string name;  // the device as this handle named it; empty for a port number
    ExchangeObserver exchangeObserver;
    TransferObserver transferObserver;
    std::function<bool()> interruptCheck;
    Options options;
    bool automatic = false;      // auto: the depth is what probes found for the device
    std::size_t askedDepth = 1;  // a number asked for, lowered after the bridge lost bytes
    std::size_t pipelineOverruns = 0;
    std::string depthKey;   // what the device's depths are known by
    std::string depthPath;  // where its node is

    // The mutex lives in the shared link, so it orders calls from all handles on the device and
    // not just those on this one.
    std::mutex& mutex() { return lease->mutex; }
    /// The serial link, for what needs the bridge's own commands; refused when a server holds
    /// the device.
    detail::frmVantor& link() {
        // The message differs by what the user opened: the server's socket itself, or a device
        // that turned out to be served.
        if (!lease->direct) {
            const std::string& socket = lease->served->socketPath();
            detail::raise(SERIAL_PORT_IN_USE,
                          (lease->deviceName == socket
                               ? socket + " is a bus server's socket"
                               : lease->deviceName + " is served by kalo serve on " + socket) +
                              ": the bus primitives and resets need the bridge itself; "
                              "transactions (transfer, probe, scan, SMBus) go through the "
                              "server. Stop the server to use them");
        }
        return *lease->direct;
    }

    // What the device is known to take whole: what probes found, or what any bridge takes.
    std::size_t knownWhole() const {
        return std::max(detail::kDepthAnyBridgeTakes,
                        detail::knownPipelineDepth(depthKey).answered);
    }

    std::size_t depth() const {
        if (lease->served) return 1;
        return automatic ? knownWhole() : askedDepth;
    }
    // Writes never go past what the device is known to take whole (PipelinedExchange.h).
    std::size_t writeDepth() const { return std::min(depth(), knownWhole()); }

    // Probes for a burst of `wanted` (at most kMaxPipeline) unless the device is known to take
    // it, or known not to: the burst asked for rounded up to a power of two, below any known to
    // lose bytes. When that one loses some, the number that came back, which the first loss lies
    // within (exactly when the bytes arrive faster than the bridge serves one); then halfway
    // between what is known to be taken and what is known not to be.
    void probeFor(std::size_t wanted) {
        std::size_t target = std::bit_ceil(std::min(wanted, kMaxPipeline));
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::size_t refused = detail::knownPipelineDepth(depthKey).refused;
            if (refused != 0) target = std::min(target, refused - 1);
            const std::size_t whole = knownWhole();
            if (target <= whole) return;
            const detail::BurstReplies burst = detail::sendBurst(link(), target);
            if (burst.whole) return detail::recordAnswered(depthKey, depthPath, target);
            detail::recordLoss(depthKey, depthPath, burst.lostAt);
            target = attempt == 0 ? burst.lostAt - 1 : (whole + burst.lostAt) / 2;
        }
    }

    // An auto handle opens knowing its device's depth, from an earlier probe or one of a burst as
    // long as the common transactions (a read word is 11 command bytes).
    static constexpr std::size_t kOpeningProbe = 16;

    void choosePipelineDepth() {
        if (lease->served) return;  // one request a transaction: the server pipelines it
        automatic = options.pipeline == kAutoPipeline;
        askedDepth = automatic ? kMaxPipeline : options.pipeline;
        if (askedDepth <= 1) return;
        depthPath = link().MSComm1.DevicePath();
        depthKey = detail::pipelineDeviceKey(lease->identity, depthPath);
        if (automatic && detail::knownPipelineDepth(depthKey).answered == 0)
            probeFor(kOpeningProbe);
    }

    detail::PipelineLimits limitsFor(std::size_t planBytes, bool beforeStart) override {
        // Mid-transaction the bus waits for no probe: a chip may give up on a clock held low.
        if (automatic && beforeStart) probeFor(planBytes);
        return {depth(), writeDepth()};
    }

    void rerun(std::size_t batchBytes, bool rerunSucceeded) override {
        ++pipelineOverruns;
        // A failure the bridge repeats says nothing of its buffer; a batch it could not take does.
        if (!rerunSucceeded || batchBytes <= detail::kDepthAnyBridgeTakes) return;
        if (!automatic)
            askedDepth =
                std::max(detail::kDepthAnyBridgeTakes, std::min(askedDepth, batchBytes) / 2);
        detail::recordLoss(depthKey, depthPath, batchBytes);
    }

    void run(std::span<I2cMessage> messages, const MuxChannel* channel = nullptr) {
        if (lease->served) {
            // Through a server the transaction is one request: the check comes before it.
            if (interruptCheck && interruptCheck())
                detail::raise(TRANSFER_INTERRUPTED, "Interrupted before the transaction");
            return lease->served->transfer(messages, channel);
        }
        if (askedDepth <= 1) return detail::runTransaction(*this, messages);
        detail::runPipelinedTransaction(link(), *this, messages, *this, &exchangeObserver);
    }

    // One transaction (through a server: on `channel`, which the server selects), with the
    // transfer observer told of it.
    void observed(std::span<I2cMessage> messages, const MuxChannel* channel = nullptr) {
        if (!transferObserver) return run(messages, channel);

        TransferRecord record{
            messages, std::chrono::system_clock::now(), {}, nullptr, detail::probingNow};
        auto began = std::chrono::steady_clock::now();
        auto notify = [&](const Error* error) {
            record.duration = std::chrono::steady_clock::now() - began;
            record.error = error;
            detail::clearErrors([&] { transferObserver(record); });
        };
        try {
            run(messages, channel);
        } catch (const Error& e) {
            // The record carries the error as the caller will see it, with this call's source.
            const Error seen(e.number(), "Bridge: transfer", e.description());
            notify(&seen);
            throw;
        }
        notify(nullptr);
    }
    std::uint8_t exchange(const detail::BridgeCommand& command, std::uint8_t data = 0) {
        // The STOP that ends an interrupted call is never itself interrupted.
        if (interruptCheck && command.code != cmd::stop.code && interruptCheck())
            detail::raise(TRANSFER_INTERRUPTED, "Interrupted; the bus was stopped");
        return detail::runExchange(link(), command, data, &exchangeObserver);
    }

    // These overrides let runTransaction drive the bus through this object. They take no lock
    // themselves, so whoever calls them must hold the mutex.
    void start() override { exchange(cmd::start); }
    void repeatedStart() override { exchange(cmd::repeatedStart); }
    void stop() override { exchange(cmd::stop); }
    ACK_NACK_CODE send(std::uint8_t byte) override {
        // The reply byte is cast straight to the enum, so the enum's values have to match the
        // bridge's reply codes.
        return static_cast<ACK_NACK_CODE>(exchange(cmd::sendWithCheck, byte));
    }
    std::uint8_t receive(bool acknowledge) override {
        return exchange(acknowledge ? cmd::receiveAck : cmd::receiveNack);
    }
    std::uint8_t receiveUnacknowledged() override { return exchange(cmd::receiveNoAck); }
    void masterAcknowledge(bool acknowledge) override {
        exchange(acknowledge ? cmd::masterAck : cmd::masterNack);
    }
};

namespace {

// Runs `body` with the bridge's lock held, through the trap with the call's source.
template <class Impl, class Body>
decltype(auto) locked(const std::unique_ptr<Impl>& impl, const char* source, Body&& body) {
    // The body runs with a plain std::mutex held, so it must not call a public method that locks
    // the same device again; the thread would block on itself. Impl is deduced, so this free
    // function need not name Bridge::Impl.
    return detail::trap(source, [&]() -> decltype(auto) {
        // Tested before the mutex is reached, since a moved-from handle has no link to lock. Being
        // inside the trap, the error still names the method called.
        if (!impl)
            detail::raise(SERIAL_PORT_NOT_OPEN, "This Bridge was moved from; it has no port");
        std::lock_guard lock(impl->mutex());
        return body(*impl);
    });
}

}  // namespace

std::size_t Bridge::parsePipeline(std::string_view text) {
    return detail::trap("Bridge: parsePipeline", [&] {
        return detail::parsePipelineDepth(text, kAutoPipeline, kMaxPipeline);
    });
}

BridgeOptions BridgeOptions::fromEnvironment() {
    return detail::trap("Bridge: Options", [] {
        BridgeOptions options;
        const char* text = std::getenv("KALO_PIPELINE");
        // An unset and an empty variable both leave the default options.
        if (text && *text) {
            try {
                options.pipeline = Bridge::parsePipeline(text);
            } catch (const Error& e) {
                // Raised again with the same number and the variable's name in front, so that the
                // user can tell the bad value came from the environment and not from an argument.
                detail::raise(e.number(), "KALO_PIPELINE: " + e.description());
            }
        }
        return options;
    });
}

namespace {

void checkOptions(const Bridge::Options& options) {
    // There is no exemption for the auto value, so kAutoPipeline must not be above kMaxPipeline.
    if (options.pipeline > Bridge::kMaxPipeline)
        detail::raise(TRANSFER_INVALID_REQUEST,
                      "A pipeline of " + std::to_string(options.pipeline) +
                          " command bytes is deeper than the " +
                          std::to_string(Bridge::kMaxPipeline) + " a Bridge takes");
}

}  // namespace

Bridge::Bridge(std::string_view devicePath, Options options) {
    detail::trap("Bridge: open", [&] {
        if (devicePath.empty())
            detail::raise(SERIAL_CANNOT_OPEN, "No device path given for the bridge");
        // Comes before the lease, so a bad option does not open the device.
        checkOptions(options);
        std::string name(devicePath);
        auto impl = std::make_unique<Impl>(detail::leaseLink(name, 0), name, options);
        // Declared after impl and so destroyed before it: if choosing the depth throws, the mutex
        // is released before the lease that leads to it is given up.
        std::lock_guard lock(impl->mutex());
        impl->choosePipelineDepth();
        // Assigned last, so a constructor that fails leaves nothing behind in the handle.
        impl_ = std::move(impl);
    });
}

Bridge::Bridge(std::uint8_t portNumber, Options options) {
    detail::trap("Bridge: open", [&] {
        checkOptions(options);
        // The empty name records that the user gave only a number; devicePath() then asks the link
        // for the path.
        auto impl =
            std::make_unique<Impl>(detail::leaseLink({}, portNumber), std::string(), options);
        std::lock_guard lock(impl->mutex());
        impl->choosePipelineDepth();
        impl_ = std::move(impl);
    });
}

Bridge::~Bridge() {
    // A destructor is noexcept by default, and an exception leaving it would end the program, so
    // the release runs under clearErrors.
    detail::clearErrors([&] { impl_.reset(); });
}

// Leaves the source with a null impl_, which locked() reports as SERIAL_PORT_NOT_OPEN on later
// use.
Bridge::Bridge(Bridge&&) noexcept = default;

Bridge& Bridge::operator=(Bridge&& other) noexcept {
    // Without this test, assigning a handle to itself would destroy the very link it is about to
    // keep.
    if (this != &other) {
        // This handle's own lease is given up before the other one is taken over.
        detail::clearErrors([&] { impl_.reset(); });
        impl_ = std::move(other.impl_);
    }
    return *this;
}

std::string Bridge::devicePath() const {
    return locked(impl_, "Bridge: devicePath", [](Impl& impl) {
        // The user's own spelling wins, even where the port might report another path.
        if (!impl.name.empty()) return impl.name;
        return impl.lease->direct ? impl.lease->direct->MSComm1.DevicePath()
                                  : impl.lease->deviceName;
    });
}

std::size_t Bridge::pipelineDepth() const {
    return locked(impl_, "Bridge: pipelineDepth", [](Impl& impl) { return impl.depth(); });
}

std::size_t Bridge::pipelineWriteDepth() const {
    return locked(impl_, "Bridge: pipelineWriteDepth",
                  [](Impl& impl) { return impl.writeDepth(); });
}

std::size_t Bridge::pipelineOverruns() const {
    return locked(impl_, "Bridge: pipelineOverruns",
                  [](Impl& impl) { return impl.pipelineOverruns; });
}

bool Bridge::lowLatency() const {
    return locked(impl_, "Bridge: lowLatency", [](Impl& impl) {
        // A served device's latency is its server's: this process waits on a socket.
        return impl.lease->served || impl.link().MSComm1.Latency().low;
    });
}

unsigned Bridge::latencyTimer() const {
    return locked(impl_, "Bridge: latencyTimer", [](Impl& impl) {
        // A served device reports 0 rather than an error, as its timer is not visible from this
        // process.
        return impl.lease->served ? 0u : impl.link().MSComm1.Latency().timerMilliseconds;
    });
}

void Bridge::reopen() {
    locked(impl_, "Bridge: reopen", [](Impl& impl) {
        if (impl.lease->served) return impl.lease->served->reconnect();
        // The device's link, for every Bridge that shares it.
        std::string path = impl.link().MSComm1.DevicePath();
        impl.lease->muxes.forgetAll();  // a device that came back may have reset its muxes
        impl.link().MSComm1.PortOpen(false);
        detail::openBridgeLink(impl.link(), path);
    });
}

// A transaction composed by hand may write a mux: its selections are unknown after one.
void Bridge::start() {
    locked(impl_, "Bridge: start", [](Impl& impl) {
        impl.lease->muxes.forgetAll();
        impl.start();
    });
}
void Bridge::repeatedStart() {
    locked(impl_, "Bridge: repeatedStart", [](Impl& impl) {
        impl.lease->muxes.forgetAll();
        impl.repeatedStart();
    });
}
void Bridge::stop() {
    locked(impl_, "Bridge: stop", [](Impl& impl) { impl.stop(); });
}
ACK_NACK_CODE Bridge::sendByte(std::uint8_t byte) {
    return locked(impl_, "Bridge: sendByte", [=](Impl& impl) { return impl.send(byte); });
}
void Bridge::sendByteNoAckCheck(std::uint8_t byte) {
    locked(impl_, "Bridge: sendByteNoAckCheck",
           [=](Impl& impl) { impl.exchange(cmd::sendNoCheck, byte); });
}
ACK_NACK_CODE Bridge::slaveAcknowledge() {
    return locked(impl_, "Bridge: slaveAcknowledge", [](Impl& impl) {
        return static_cast<ACK_NACK_CODE>(impl.exchange(cmd::slaveAckQuery));
    });
}
std::uint8_t Bridge::receiveByte() {
    return locked(impl_, "Bridge: receiveByte",
                  [](Impl& impl) { return impl.receiveUnacknowledged(); });
}
std::uint8_t Bridge::receiveByteWithAck() {
    return locked(impl_, "Bridge: receiveByteWithAck",
                  [](Impl& impl) { return impl.receive(true); });
}
std::uint8_t Bridge::receiveByteWithNack() {
    return locked(impl_, "Bridge: receiveByteWithNack",
                  [](Impl& impl) { return impl.receive(false); });
}
void Bridge::masterAck() {
    locked(impl_, "Bridge: masterAck", [](Impl& impl) { impl.masterAcknowledge(true); });
}
void Bridge::masterNack() {
    locked(impl_, "Bridge: masterNack", [](Impl& impl) { impl.masterAcknowledge(false); });
}
void Bridge::busReset() {
    locked(impl_, "Bridge: busReset", [](Impl& impl) { impl.exchange(cmd::busReset); });
}
void Bridge::softwareReset() {
    locked(impl_, "Bridge: softwareReset",
           [](Impl& impl) { detail::resetBridgeFirmware(impl.link(), &impl.exchangeObserver); });
}

BusRecovery Bridge::recoverBus(int maxAttempts) {
    // The lock is held through all the attempts, so no other handle can use the bus while it is
    // being freed.
    return locked(impl_, "Bridge: recoverBus",
                  [&](Impl& impl) { return detail::recoverBus(impl, maxAttempts); });
}

void Bridge::transfer(std::span<I2cMessage> messages) {
    locked(impl_, "Bridge: transfer", [&](Impl& impl) {
        detail::validateTransaction(messages);
        if (impl.lease->served) return impl.observed(messages);
        // A write to a mux's address, not a MuxedBus's select, leaves its selection unknown.
        try {
            impl.observed(messages);
        } catch (...) {
            impl.lease->muxes.sawTransaction(messages);
            throw;
        }
        impl.lease->muxes.sawTransaction(messages);
    });
}

void detail::BridgeAccess::transferOnChannel(Bridge& bridge, const MuxChannel& where,
                                             std::span<I2cMessage> messages) {
    locked(bridge.impl_, "Bridge: transfer", [&](Bridge::Impl& impl) {
        detail::validateTransaction(messages);
        if (impl.lease->served) return impl.observed(messages, &where);
        impl.lease->muxes.runOnChannel(where, messages,
                                       [&](std::span<I2cMessage> part) { impl.observed(part); });
    });
}

bool Bridge::probe(std::uint8_t address, ProbeMethod method) {
    // Takes no lock here: kalo::probe is handed this Bridge, whose methods lock for themselves,
    // and a std::mutex cannot be locked twice by one thread.
    return detail::trap("Bridge: probe", [&] { return kalo::probe(*this, address, method); });
}

std::vector<std::uint8_t> Bridge::scan(std::uint8_t first, std::uint8_t last, ProbeMethod method) {
    // Leaves the locking to the Bridge's own methods, for the same reason as probe().
    return detail::trap("Bridge: scan", [&] { return kalo::scan(*this, first, last, method); });
}

void Bridge::setExchangeObserver(ExchangeObserver observer) {
    // Swapped under the lock, so an observer is not replaced while a transaction is calling it.
    locked(impl_, "Bridge: setExchangeObserver",
           [&](Impl& impl) { impl.exchangeObserver = std::move(observer); });
}

void Bridge::setInterruptCheck(std::function<bool()> check) {
    // An empty function switches the check off, since both places that use it test it first. The
    // check is called with the lock held.
    locked(impl_, "Bridge: setInterruptCheck",
           [&](Impl& impl) { impl.interruptCheck = std::move(check); });
}

void Bridge::setTransferObserver(TransferObserver observer) {
    // An empty function brings back the short path in transfer(), which builds no record.
    locked(impl_, "Bridge: setTransferObserver",
           [&](Impl& impl) { impl.transferObserver = std::move(observer); });
}

}  // namespace kalo
