#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kalo_sim/ChipAddress.h"
#include "kalo_sim/ChipModel.h"
#include "kalo_sim/Fault.h"
#include "kalo_sim/HostPort.h"
#include "kalo_sim/ReplayModel.h"

namespace kalo::sim {

/// Status bytes of the simulated bridge. 0x00 means the command was carried out (for 0xF1 it is
/// the PASS code); the non-zero values tell what was wrong, though a host makes no distinction.
enum BridgeStatus : std::uint8_t {
    kStatusPass = 0x00,
    /// A command byte the bridge does not know. The reply is this one byte.
    kStatusUnknownCommand = 0x01,
    /// A send or receive with no transfer open: the bus is idle, or a START has gone out but no
    /// address byte yet (receive only: the address byte is a send).
    kStatusNoTransfer = 0x02,
    /// A send while addressed for reading, or a receive while addressed for writing.
    kStatusWrongDirection = 0x03,
    /// A receive while the acknowledge of the previous 0xA0 receive is still outstanding.
    kStatusAckPending = 0x04,
    /// A MASTER ACK or MASTER NACK (0xC0/0xC1) with no 0xA0 receive waiting for one.
    kStatusNoAckPending = 0x05,
    /// A START, REPEATED START, STOP, send, master acknowledge or bus reset while a slave holds
    /// SDA low (see SimulatedBridge::holdSda): the condition cannot be made.
    kStatusSdaHeld = 0x06,
};

/// The I2C bus state beneath the commands.
enum class BusState {
    Idle,     ///< after STOP, bus reset or bridge reset
    Started,  ///< START or REPEATED START sent, waiting for the address byte
    Writing,  ///< addressed for writing (the slave may have NACKed)
    Reading,  ///< addressed for reading (the slave may have NACKed)
};

/// One command served: the bytes received, the bytes sent back (as they went out, with faults),
/// and a line of text saying what the bridge did.
struct TraceEntry {
    std::vector<std::uint8_t> command;
    std::vector<std::uint8_t> reply;
    std::string description;
};
/// Runs on the bridge's thread for each command, just before its reply goes out.
using TraceHook = std::function<void(const TraceEntry&)>;

/// "91 90 -> 00 00  send 0x90: ACK (ds1631@0x48 addressed for write)"
std::string formatTrace(const TraceEntry& entry);

/// A bridge on a pseudo-terminal, or on a line in memory, serving on its own thread.
///
/// On a pseudo-terminal the bridge holds the master side (raw, no echo) and one descriptor of the
/// slave side, so that clients may close and reopen devicePath() as often as they like. On a line
/// in memory (Builder::inMemory(), and always on Windows, which has no pseudo-terminals) a host
/// in this process talks to it through hostPort(). Commands are served in order, one reply each;
/// a 0x90/0x91 waits for its data byte for as long as it takes.
///
/// Bus behaviour: an address byte after START or REPEATED START selects the chip placed at that
/// address, which acknowledges (or not, when busy); with no chip there the byte is not
/// acknowledged, the transfer stays open and its receives read 0xFF. Chips behind a
/// multiplexer's channel (ChipAddress) take part only while the channel is connected; the lines
/// are open-drain, so chips at one address on the bridge's segment and on connected channels
/// answer together: the address is acknowledged when any acknowledges, each byte written reaches
/// all that did, and a byte read is the AND of theirs. REPEATED START on an idle bus
/// acts as START; START on a busy bus acts as REPEATED START. STOP on an idle bus is harmless
/// (status 0). An 0xA0 receive leaves the acknowledge outstanding for 0xC0/0xC1; a STOP or
/// (REPEATED) START takes it as a NACK. 0xB0 reports the acknowledge of the last byte sent (NACK
/// after power-up and resets). 0xF0 ends any transfer with STOP, START, STOP. 0xF1 answers the PASS
/// code, then restarts the bridge: the bus is idle, the chips keep their state. See BridgeStatus
/// for the failures.
///
/// Limits, all off unless asked for (LineLimits): a bounded receive buffer that drops the bytes
/// arriving while it is full, as a real UART does; bus time for each command, during which the
/// firmware reads no input (the buffer still fills); and an adapter's latency timer, which holds
/// the replies back.
///
/// All public members are thread-safe.
class SimulatedBridge {
  public:
    class Builder {
      public:
        Builder();
        ~Builder();
        /// The chips of defaultBench() (Bench.h).
        Builder& withDefaultChips();
        /// Places a chip at an address, on the bridge's own segment or behind a multiplexer's
        /// channel (ChipAddress(0x70, 1, 0x76)); a multiplexer is placed before the chips
        /// behind it, whatever the order of the calls.
        Builder& withChip(std::shared_ptr<ChipModel> chip, const ChipAddress& where);
        /// By type name (see makeChip()); throws std::invalid_argument for an unknown name.
        Builder& withChip(std::string_view typeName, const ChipAddress& where);
        template <class Model>
        Builder& withChip(const ChipAddress& where) {
            return withChip(std::make_shared<Model>(), where);
        }
        /// The bus of a recording replayed (ReplayModel.h), at every address: reached as
        /// chip<ReplayModel>(0x00). Throws std::runtime_error for a malformed recording. (Inline:
        /// only a program that replays links the recordings' reader, kalo_recording.)
        Builder& replay(const std::string& path, const ReplayOptions& options = {}) {
            return withChip(ReplayModel::load(path, options), 0x00);
        }
        Builder& timeScale(double scale);
        /// Paces the line at 115200 baud 8N1 (86.8 us a byte, both directions).
        Builder& paced(bool on = true);
        Builder& trace(TraceHook hook);
        /// The bridge's receive buffer in bytes (0: unbounded, the default). A byte that arrives
        /// while the buffer holds this many unread bytes is lost, as in a UART's overrun. The
        /// buffer fills while a command's bus time runs (an unpaced host write arrives at once).
        Builder& rxBuffer(std::size_t bytes);
        /// How long each command keeps the bridge busy (0 by default). Meanwhile it takes no
        /// byte out of its receive buffer; its reply goes out at the end.
        Builder& busTime(std::chrono::microseconds time);
        /// A USB adapter's latency timer (0 by default): a reply byte that reaches the adapter
        /// when it holds none opens a batch, sent to the host this long later with every byte
        /// that joined it meanwhile. Each round trip then costs at least this long.
        Builder& latency(std::chrono::microseconds time);
        /// Serves on a line in memory, reached through hostPort(), instead of a pseudo-terminal.
        /// Windows has no pseudo-terminals: there every bridge serves in memory.
        Builder& inMemory(bool on = true);
        /// Opens the line (a pseudo-terminal, or one in memory) and starts serving. Throws
        /// std::invalid_argument for a chip outside its address range or two chips on one address,
        /// std::system_error when the pseudo-terminal cannot be had.
        std::unique_ptr<SimulatedBridge> build();

      private:
        std::vector<std::pair<std::shared_ptr<ChipModel>, ChipAddress>> chips_;
        double timeScale_ = 1.0;
        bool paced_ = false;
        TraceHook trace_;
        std::size_t rxBuffer_ = 0;
        std::chrono::microseconds busTime_{0};
        std::chrono::microseconds latency_{0};
        bool inMemory_ = false;
    };

    ~SimulatedBridge();
    SimulatedBridge(const SimulatedBridge&) = delete;
    SimulatedBridge& operator=(const SimulatedBridge&) = delete;

    /// The slave side of the pseudo-terminal ("/dev/pts/N"); changes after reconnect(). Empty
    /// for a line in memory.
    std::string devicePath() const;
    /// The host's end of the line in memory; a new one after reconnect(). Null on a
    /// pseudo-terminal.
    std::shared_ptr<HostPort> hostPort() const;

    /// The chip placed at the address, on the bridge's own segment or behind a multiplexer's
    /// channel (a 24xx00 is found at each of 0x50..0x57). Throws std::out_of_range when there is
    /// none and std::invalid_argument when it is another model.
    template <class Model>
    Model& chip(const ChipAddress& where) const {
        auto* model = dynamic_cast<Model*>(&chipAt(where));
        if (model == nullptr) {
            throw std::invalid_argument("the chip at " + where.text() + " is not of that model");
        }
        return *model;
    }
    ChipModel& chipAt(const ChipAddress& where) const;
    bool hasChipAt(const ChipAddress& where) const;
    /// The chips on the bridge's own segment, each with the address it was placed at, in address
    /// order (a multiplexer among them; the chips behind its channels are in placedChips()).
    std::vector<std::pair<std::uint8_t, std::shared_ptr<ChipModel>>> chips() const;
    /// Every chip, each with where it was placed, in ChipAddress order: a chip behind a channel
    /// after its multiplexer.
    std::vector<std::pair<ChipAddress, std::shared_ptr<ChipModel>>> placedChips() const;
    /// Throws std::invalid_argument as Builder::build() does.
    void addChip(std::shared_ptr<ChipModel> chip, const ChipAddress& where);
    /// Throws std::out_of_range when no chip is there, std::invalid_argument for a multiplexer
    /// with chips behind its channels.
    void removeChip(const ChipAddress& where);

    double timeScale() const;
    void timeScale(double scale);
    /// Chip time held still, moved on and let run (see SimClock): conversions, write cycles and
    /// busy times neither go on nor end while held, whatever the host's speed.
    void holdTime();
    void advanceTime(SimClock::ChipDuration chipTime);
    void runTime();
    bool paced() const;
    void paced(bool on);
    void setTraceHook(TraceHook hook);
    /// The limits (see the Builder); a change applies to the bytes that arrive from then on.
    std::size_t rxBuffer() const;
    void rxBuffer(std::size_t bytes);
    std::chrono::microseconds busTime() const;
    void busTime(std::chrono::microseconds time);
    std::chrono::microseconds latency() const;
    void latency(std::chrono::microseconds time);
    /// The number of received bytes lost because the receive buffer was full.
    std::uint64_t bytesDropped() const;

    /// Arms a fault; returns its id.
    int inject(Fault fault);
    /// How often the fault has struck so far.
    int faultHits(int id) const;
    /// True while the fault may still strike.
    bool faultArmed(int id) const;
    void clearFaults();

    /// Closes the line now, as an unplugged adapter: the client's reads fail and devicePath()
    /// disappears (a HostPort is no longer connected()).
    void hangUp();
    /// After a hang-up, plugs in again on a new line (see devicePath(), hostPort()). Unanswered
    /// bytes are dropped, the bus is idle.
    void reconnect();
    bool connected() const;

    /// The slave at `address` (a chip or none) was left mid-byte by a host that died during a
    /// read: it holds SDA low until it is clocked. Meanwhile every START, STOP, send and bus reset
    /// fails with kStatusSdaHeld; a receive clocks nine pulses with SDA released, which frees it
    /// (the bridge clocks a receive whatever the bus state; the reply is then 0xFF).
    void holdSda(std::uint8_t address);
    /// True while a slave holds SDA low.
    bool sdaHeld() const;

    BusState busState() const;
    /// The acknowledge code 0xB0 would report now.
    std::uint8_t lastAck() const;
    /// The number of commands served (replied to or not).
    std::uint64_t commandsServed() const;
    /// The number of batches the adapter's latency timer has sent replies in (none without a
    /// latency): a round trip each, for a host that waits for every reply before it sends on.
    std::uint64_t replyBatches() const;

    static std::string hex(std::uint8_t value);

  private:
    struct Impl;
    explicit SimulatedBridge(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kalo::sim
