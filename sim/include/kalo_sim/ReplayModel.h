#pragma once

// A recorded bench replayed: the bus of a recording (--capture FILE.jsonl, the format of
// kalo_recording/Recording.h) answering as it did, so that a program, a driver's test or a panel
// runs without the bench. The model takes every address of the bus (0x00..0x7F): nothing else
// sits on a bus that replays.
//
// Learned (the default): each address (per mux channel, see below) becomes a chip that answers as
// the recorded one did. Its register pointer or command is the first byte of the last write
// message to it, as on a pointer-style or command-style chip; each (address, pointer) answers a
// read with the bytes recorded for it, one recorded read after the other in their order, the last
// again once all are used; a write of data makes the data what the pointer reads from then on;
// an address or a written byte left unacknowledged in the recording is so again in the same
// order (the last one repeating), and a transaction that failed at the bridge fails again at its
// message, whose address goes unacknowledged. What the recording never showed (an address, a
// register read or written) answers as an absent chip does, unacknowledged, with a warning that
// names the address and register, once each (addresses never recorded: the first eight, then
// one line for the rest, so that a scan says little). A read longer than the one recorded gets 0xff
// for the bytes past it.
//
// Mux channels: an address of 0x70..0x77 that the recording only ever wrote one byte to, or read
// that byte back from, in transactions of its own, is taken for a mux (a TCA9548A or the like):
// its byte selects channels, and every other address is learnt per selection. A chip is found
// only under the selection it was recorded under (a chip on the trunk read under two selections
// is learnt twice).
//
// Strict: the recorded transactions are expected in the order they were recorded (perAddress:
// the order of each address's own, a transaction belonging to the address of its first message);
// each is answered as recorded, acknowledges and bytes read. The first divergence (another
// address or direction, other bytes written, another length, another number of messages) is not
// acknowledged and is reported as "transaction N: expected ..., got ..." (N counts the
// recording's transactions from 1, as `kalo capture show` does); from then on every address is
// left unacknowledged. finish() reports the recorded transactions that never came.
//
// Deterministic: what it answers depends on the recording and the bytes received alone, never on
// time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kalo_sim/ChipModel.h"

namespace kalo::sim {

struct ReplayOptions {
    bool strict = false;
    bool perAddress = false;  ///< strict: each address's transactions in their own order
    /// Where divergences and warnings go (default: standard error, "kalo-sim: replay: ...").
    std::function<void(const std::string&)> report;
};

class ReplayModel : public ChipModel {
  public:
    /// Reads the recording; std::runtime_error naming the file and line when it is malformed.
    static std::shared_ptr<ReplayModel> load(const std::string& path, ReplayOptions options = {});
    /// From the recording's text (a test's own).
    static std::shared_ptr<ReplayModel> fromText(const std::string& text,
                                                 ReplayOptions options = {});
    ~ReplayModel() override;

    std::string_view typeName() const override { return "replay"; }
    AddressRange addressRange() const override { return {0x00, 0x7F}; }
    bool answersWholeRange() const override { return true; }

    /// Strict: true once anything diverged (or, after finish(), was left over).
    bool diverged() const;
    /// What was reported so far, divergences and warnings, in order.
    std::vector<std::string> reports() const;
    /// Ends the replay: in strict mode, reports a transaction under way that diverged and the
    /// recorded transactions left over. Returns false when anything diverged (strict). Safe twice.
    bool finish();

    struct State;

  protected:
    bool onAddress(bool read) override;
    bool onAddressed(std::uint8_t address, bool read) override;
    bool followsDeclinedMessages() const override { return true; }
    bool onWrite(std::uint8_t byte) override;
    std::uint8_t onRead() override;
    void onEnd(bool stop) override;
    void onPowerCycle() override {}

  private:
    explicit ReplayModel(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace kalo::sim
