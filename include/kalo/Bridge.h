#pragma once

// A handle on one bridge. Every Bridge of a process on one device shares that device's link,
// whatever name each opened it by (a path, a by-id link, "usb:SERIAL", a port number): the first
// opens the serial device, the last to end closes it. The link is independent of the calling
// thread's shared port that the cls*_v100 classes use, so a program may hold several Bridges on
// one thread, and destroying one of those objects never closes a Bridge.
//
//   kalo::Bridge bridge("/dev/ttyUSB0");
//   std::uint8_t reg = 0xAA, temp[2];
//   std::array messages{kalo::I2cMessage::write(0x48, {&reg, 1}),
//                       kalo::I2cMessage::read(0x48, temp)};
//   bridge.transfer(messages);
//
// Every call is safe from several threads: each device's link has one lock, held for a whole
// call, so a transaction is atomic on the bus, also between Bridges that share the link.
// Failures are kalo::Error with the source "Bridge: <call>".

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kalo/Error.h"
#include "kalo/ExchangeObserver.h"
#include "kalo/Export.h"
#include "kalo/I2cBus.h"
#include "kalo/Probe.h"
#include "kalo/modGlobalConstants.h"

namespace kalo {

namespace detail {
struct BridgeAccess;
}

/// One transaction as it ended, for traces: the messages (read messages hold the bytes that
/// arrived before any failure), when it began, how long it took and its error, if any.
struct TransferRecord {
    std::span<const I2cMessage> messages;
    std::chrono::system_clock::time_point began;
    std::chrono::nanoseconds duration{0};
    const Error* error = nullptr;
    /// A probe (probe(), each address of scan()): it asks only whether an address answers, so
    /// its address NACK is an answer, not a failure. Counters keep probes apart from transfers.
    bool probe = false;
};
using TransferObserver = std::function<void(const TransferRecord&)>;

/// What Bridge::recoverBus() did and saw.
struct BusRecovery {
    bool freed = false;              ///< the final START and STOP went through: the bus is idle
    int attempts = 0;                ///< rounds of clocking made
    std::vector<std::string> steps;  ///< each step and its outcome, in order
};

/// How a Bridge works its link (Bridge::Options).
struct KALO_EXPORT BridgeOptions {
    /// The pipeline depth is found by probing the bridge (see pipeline).
    static constexpr std::size_t kAutoPipeline = 0;
    /// The deepest pipeline a handle takes or probes for.
    static constexpr std::size_t kMaxPipeline = 256;

    /// Command bytes in flight in a transfer(): 1 (the default) is one exchange at a time,
    /// as the cls*_v100 classes always work. N lets up to N command bytes go out before
    /// their replies are read, in writes of several commands: a transaction then costs
    /// about one round trip instead of one a command. kAutoPipeline probes the bridge with
    /// a burst of the acknowledge query (0xB0, which changes nothing) as long as the common
    /// transactions at open, and a longer one when a transaction could use it, and goes as
    /// deep as the bridge answered whole; what the probes found is kept for the device, for
    /// the process and for the user's other processes (in $XDG_RUNTIME_DIR/kalo, not on
    /// Windows), so that later handles need no probe.
    ///
    /// Results, errors and their sources are those of one exchange at a time; after a
    /// failure the commands already in flight are carried out (clocked to no listener, they
    /// change no chip) before the STOP. A bridge whose receive buffer overruns loses bytes,
    /// and a lost data byte would make it send the next byte to the chip in its place: so
    /// the bytes that go to chips are kept within what the bridge is known to take whole
    /// (pipelineWriteDepth(): what a probe found, or without one 2 bytes, which any bridge
    /// takes), whatever N. What lies beyond, up to N, are receives, acknowledges and
    /// STOPs; one of those lost shows in the replies, and the transaction is run again one
    /// exchange at a time and the depth halved, so no value from a lost byte is ever
    /// returned. The bus primitives (start(), sendByte(), ...) are always one exchange each.
    std::size_t pipeline = 1;
    /// KALO_PIPELINE ("auto" or a number), when set and not empty; else the defaults.
    static BridgeOptions fromEnvironment();
};

class KALO_EXPORT Bridge final : public I2cBus {
  public:
    using Options = BridgeOptions;
    static constexpr std::size_t kAutoPipeline = BridgeOptions::kAutoPipeline;
    static constexpr std::size_t kMaxPipeline = BridgeOptions::kMaxPipeline;

    /// "auto" (kAutoPipeline) or a number of command bytes, 1 to kMaxPipeline; anything else
    /// is TRANSFER_INVALID_REQUEST, in words.
    static std::size_t parsePipeline(std::string_view text);

    /// Opens the bridge on a device path (/dev/ttyUSB0, /dev/serial/by-id/..., a pty), or on
    /// "usb:SERIAL", the USB adapter with that serial number (kalo/SerialPorts.h). A path that
    /// names a Unix socket is a bus server's (`kalo serve --socket PATH`, or an ssh -L forward
    /// of one): its bridge through it, transactions only, as for a device that is served.
    explicit Bridge(std::string_view devicePath, Options options = {});
    /// Opens the bridge on a port number, as MapCommunicationPort binds it.
    explicit Bridge(std::uint8_t portNumber, Options options = {});
    ~Bridge() override;
    Bridge(Bridge&&) noexcept;
    Bridge& operator=(Bridge&&) noexcept;
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    /// The device this bridge opened.
    std::string devicePath() const;
    /// The pipeline depth transfer() uses now: what Options::pipeline asked for, what probes
    /// found for auto, or less after the bridge lost bytes; 1 through a server (which
    /// pipelines for its clients as it was asked).
    std::size_t pipelineDepth() const;
    /// How far into a batch the bytes that go to chips may lie: what probes found the bridge
    /// takes whole (2 without a probe, which any bridge takes), at most pipelineDepth(). A
    /// number asked for above it is held to it for those bytes.
    std::size_t pipelineWriteDepth() const;
    /// The number of pipelined transfers whose replies were unusable (the bridge lost command
    /// bytes, or failed a command), each run again one exchange at a time.
    std::size_t pipelineOverruns() const;
    /// False when the device has a USB adapter's latency timer above 1 ms that this process may
    /// not lower (no write permission): every round trip then costs the timer's time. True
    /// otherwise, including devices without such a timer and devices reached through a server.
    bool lowLatency() const;
    /// The adapter's latency timer in milliseconds as found at open, 0 when it has none (or the
    /// device is reached through a server).
    unsigned latencyTimer() const;

    /// Closes the device and opens it again with the bridge's line settings: after an unplugged
    /// adapter (SERIAL_DEVICE_DISCONNECTED) came back.
    void reopen();

    // The bus primitives, one command exchange each, for composing by hand.
    void start();
    void repeatedStart();
    void stop();
    /// Sends a byte and returns the slave's acknowledge.
    ACK_NACK_CODE sendByte(std::uint8_t byte);
    /// Sends a byte without asking for the acknowledge; see slaveAcknowledge().
    void sendByteNoAckCheck(std::uint8_t byte);
    /// The acknowledge of the byte sent last.
    ACK_NACK_CODE slaveAcknowledge();
    /// Receives a byte and leaves the acknowledge to masterAck() or masterNack().
    std::uint8_t receiveByte();
    std::uint8_t receiveByteWithAck();
    std::uint8_t receiveByteWithNack();
    void masterAck();
    void masterNack();
    /// Clocks the bus free and leaves it idle.
    void busReset();
    /// Restarts the bridge's firmware and waits out its restart.
    void softwareReset();
    /// Frees a bus that a slave holds (SDA low: a slave left mid-byte by a host that died during
    /// a read), which busReset() cannot: clocks nine SCL pulses with SDA released (a receive with
    /// NACK), sends a STOP, then checks with a START and a STOP; up to `maxAttempts` rounds (1 to
    /// 16). Steps the bridge refuses are reported, not raised; a link failure is raised.
    BusRecovery recoverBus(int maxAttempts = 3);

    void transfer(std::span<I2cMessage> messages) override;

    /// True when a chip acknowledges `address`; false when nothing does. Only failures of the
    /// link itself (the port gone, no reply from the bridge) throw.
    bool probe(std::uint8_t address, ProbeMethod method = ProbeMethod::Auto);
    /// The addresses in [first, last] that answer a probe, in order.
    std::vector<std::uint8_t> scan(std::uint8_t first = 0x08, std::uint8_t last = 0x77,
                                   ProbeMethod method = ProbeMethod::Auto);

    /// Observers of this bridge's exchanges and transactions; empty ones switch observing off.
    /// They run on the calling thread with the bridge's lock held: they must not use the bridge.
    void setExchangeObserver(ExchangeObserver observer);
    void setTransferObserver(TransferObserver observer);

    /// A check asked before each command exchange of this handle's calls (every byte of a
    /// transaction, every probe of a scan): when it returns true the call ends with
    /// TRANSFER_INTERRUPTED, after a STOP has left the bus idle, and the Bridge stays usable.
    /// It runs on the calling thread with the link's lock held and must be quick; empty: none.
    /// Through a bus server a transaction is one request, so the check comes between them.
    void setInterruptCheck(std::function<bool()> check);

  private:
    friend struct detail::BridgeAccess;  // a mux channel's transactions (kalo/MuxedBus.h)
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kalo
