#include "Bus.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace kalo::sim::detail {

namespace {
constexpr std::uint8_t kAck = 0x00;
constexpr std::uint8_t kNack = 0x01;

std::string hex(std::uint8_t value) {
    return SimulatedBridge::hex(value);
}
}  // namespace

Bus::Bus(std::shared_ptr<std::mutex> mutex, std::shared_ptr<SimClock> clock)
    : mutex_(std::move(mutex)), clock_(std::move(clock)) {}

void Bus::place(std::shared_ptr<ChipModel> chip, const ChipAddress& where) {
    if (!chip) throw std::invalid_argument("no chip given");
    const auto range = chip->addressRange();
    const std::string type(chip->typeName());
    const std::string name = type + "@" + where.text();
    const std::uint8_t address = where.address;
    const auto ranges = chip->addressRanges();
    if (address > 0x7F || std::none_of(ranges.begin(), ranges.end(), [&](const AddressRange& r) {
            return r.contains(address);
        })) {
        std::string runs;
        for (const auto& r : ranges)
            runs += (runs.empty() ? "" : ", ") + hex(r.first) + ".." + hex(r.last);
        throw std::invalid_argument("cannot place " + name + ": a " + type + " answers at " + runs);
    }
    if (where.mux) {
        ChipModel* mux = at(ChipAddress(*where.mux));
        if (mux == nullptr)
            throw std::invalid_argument("cannot place " + name + ": no multiplexer at " +
                                        hex(*where.mux));
        if (mux->channels() == 0)
            throw std::invalid_argument("cannot place " + name + ": the " +
                                        std::string(mux->typeName()) + " at " + hex(*where.mux) +
                                        " is no multiplexer");
        if (where.channel >= mux->channels())
            throw std::invalid_argument("cannot place " + name + ": the " +
                                        std::string(mux->typeName()) + " has channels 0.." +
                                        std::to_string(mux->channels() - 1));
        if (chip->channels() != 0)
            throw std::invalid_argument("cannot place " + name +
                                        ": a multiplexer sits on the bridge's own segment, not "
                                        "behind another's channel");
    }
    std::vector<std::uint8_t> addresses;
    if (chip->answersWholeRange()) {
        for (int a = range.first; a <= range.last; ++a)
            addresses.push_back(static_cast<std::uint8_t>(a));
    } else {
        addresses.push_back(address);
    }
    const auto& segment = segments_[segmentOf(where)];
    for (auto a : addresses) {
        if (where.mux && a == *where.mux)
            throw std::invalid_argument("cannot place " + name + ": " + hex(a) +
                                        " is the multiplexer's own address");
        auto taken = segment.find(a);
        if (taken != segment.end()) {
            throw std::invalid_argument("cannot place " + name + ": address " + hex(a) +
                                        " is taken by the " +
                                        std::string(taken->second->typeName()));
        }
    }
    for (const auto& [placed, other] : placements_) {
        if (other == chip) throw std::invalid_argument("cannot place " + name + ": already placed");
    }
    chip->mutex_ = mutex_;
    chip->clock_ = clock_;
    chip->place_ = where;
    chip->onPowerCycle();  // powered up as it goes onto the bus
    for (auto a : addresses) segments_[segmentOf(where)][a] = chip;
    placements_.emplace_back(where, chip);
    std::sort(placements_.begin(), placements_.end(),
              [](const auto& l, const auto& r) { return l.first < r.first; });
}

void Bus::remove(const ChipAddress& where) {
    if (at(where) == nullptr) throw std::out_of_range("no chip at " + where.text());
    auto segment = segments_.find(segmentOf(where));
    auto chip = segment->second.at(where.address);
    for (const auto& [placed, other] : placements_) {
        if (placed.mux && *placed.mux == chip->place_.address && !chip->place_.mux)
            throw std::invalid_argument("cannot remove the " + std::string(chip->typeName()) +
                                        " at " + where.text() + ": the " +
                                        std::string(other->typeName()) + " at " + placed.text() +
                                        " sits behind it");
    }
    std::erase_if(selected_, [&](const auto& entry) { return entry.second == chip.get(); });
    std::erase(declined_, chip.get());
    if (selected_.empty()) ackPending_ = false;
    std::erase_if(segment->second, [&](const auto& entry) { return entry.second == chip; });
    if (segment->second.empty()) segments_.erase(segment);
    std::erase_if(placements_, [&](const auto& entry) { return entry.second == chip; });
    chip->mutex_ = std::make_shared<std::mutex>();
    chip->place_ = ChipAddress();
}

ChipModel* Bus::at(const ChipAddress& where) const {
    auto segment = segments_.find(segmentOf(where));
    if (segment == segments_.end()) return nullptr;
    auto found = segment->second.find(where.address);
    return found == segment->second.end() ? nullptr : found->second.get();
}

std::vector<std::pair<std::uint8_t, std::shared_ptr<ChipModel>>> Bus::placements() const {
    std::vector<std::pair<std::uint8_t, std::shared_ptr<ChipModel>>> own;
    for (const auto& [where, chip] : placements_)
        if (!where.mux) own.emplace_back(where.address, chip);
    return own;
}

std::vector<std::pair<ChipAddress, std::shared_ptr<ChipModel>>> Bus::allPlacements() const {
    return placements_;
}

std::vector<std::pair<ChipAddress, ChipModel*>> Bus::reachedBy(std::uint8_t address) const {
    std::vector<std::pair<ChipAddress, ChipModel*>> reached;
    for (const auto& [key, chips] : segments_) {
        auto found = chips.find(address);
        if (found == chips.end()) continue;
        if (key == kBridgeSegment) {
            reached.emplace_back(ChipAddress(address), found->second.get());
            continue;
        }
        const auto mux = static_cast<std::uint8_t>(key / 8);
        const auto channel = static_cast<std::uint8_t>(key % 8);
        const ChipModel* muxChip = at(ChipAddress(mux));
        if (muxChip != nullptr && ((muxChip->onConnectedChannels() >> channel) & 1U) != 0)
            reached.emplace_back(ChipAddress(mux, channel, address), found->second.get());
    }
    return reached;
}

// A checked send (0x91) replies with status and acknowledge, a receive with status and data; the
// rest, unknown commands included, reply with the status alone.
int Bus::replyBytes(std::uint8_t command) {
    switch (command) {
        case 0x91:
        case 0xA0:
        case 0xA1:
        case 0xA2:
            return 2;
        default:
            return 1;
    }
}

// Keeps a failed reply as long as a successful one, so a host that counts bytes stays in step: a
// refused 0xA0 gives {status, 0xFF}, a refused 0x90 just {status}.
std::vector<std::uint8_t> Bus::failedReply(std::uint8_t command, std::uint8_t status) {
    if (command == 0x91) return {status, kNack};
    if (replyBytes(command) == 2) return {status, 0xFF};
    return {status};
}

namespace {
std::string named(const ChipAddress& where, const ChipModel& chip) {
    return std::string(chip.typeName()) + "@" + where.text();
}
}  // namespace

std::string Bus::selectedName() const {
    if (selected_.empty()) return "nobody at " + hex(selectedAddress_);
    std::string names;
    for (const auto& [where, chip] : selected_)
        names += (names.empty() ? "" : " + ") + named(where, *chip);
    return names;
}

void Bus::endDeclined(bool stop) {
    for (auto* chip : std::exchange(declined_, {})) chip->onEnd(stop);
}

void Bus::releaseForStart() {
    endDeclined(false);
    for (const auto& [where, chip] : selected_) {
        if (ackPending_) chip->onMasterAck(false);
        chip->onEnd(false);
    }
    ackPending_ = false;
    selected_.clear();
}

void Bus::stop() {
    endDeclined(true);
    for (const auto& [where, chip] : selected_) {
        if (ackPending_) chip->onMasterAck(false);
        chip->onEnd(true);
    }
    ackPending_ = false;
    selected_.clear();
    state_ = BusState::Idle;
    for (const auto& [where, chip] : placements_) chip->onBusStop();
}

void Bus::reset() {
    endDeclined(false);
    ackPending_ = false;
    for (const auto& [where, chip] : selected_) chip->onEnd(false);
    selected_.clear();
    state_ = BusState::Idle;
    lastAck_ = kNack;
}

// A slave that holds SDA low leaves the master no condition to make; only clocking it (the nine
// pulses of a receive with SDA released) lets it finish its byte and let go.
Outcome Bus::whileSdaHeld(std::uint8_t command) {
    const std::string holder = "SDA held low by the slave at " + hex(*sdaHolder_);
    switch (command) {
        case 0xA0:
        case 0xA1:
        case 0xA2:
            sdaHolder_.reset();
            endDeclined(false);
            ackPending_ = false;
            for (const auto& [where, chip] : selected_) chip->onEnd(false);
            selected_.clear();
            state_ = BusState::Reading;  // a STOP ends it
            return {{kStatusPass, 0xFF},
                    "receive: nine clocks with SDA released; the slave let SDA go (" + holder +
                        " until now)"};
        case 0xB0:
            return {{lastAck_}, "slave acknowledge status"};
        case 0xF1:
            reset();
            return {{kStatusPass}, "software reset: PASS, bridge restarted (" + holder + ")"};
        default:
            return {failedReply(command, kStatusSdaHeld),
                    "command " + hex(command) + " refused: " + holder};
    }
}

Outcome Bus::execute(std::uint8_t command, std::uint8_t data, bool nack) {
    if (sdaHolder_) return whileSdaHeld(command);
    switch (command) {
        case 0x80:
        case 0x81: {
            const bool idle = state_ == BusState::Idle;
            releaseForStart();
            state_ = BusState::Started;
            std::string what = command == 0x80
                                   ? (idle ? "START" : "START (as REPEATED START)")
                                   : (idle ? "REPEATED START (as START)" : "REPEATED START");
            return {{kStatusPass}, what};
        }
        case 0x82: {
            const bool idle = state_ == BusState::Idle;
            stop();
            return {{kStatusPass}, idle ? "STOP (bus was idle)" : "STOP"};
        }
        case 0x90:
        case 0x91:
            return send(command, data, nack);
        case 0xA0:
        case 0xA1:
        case 0xA2:
            return receive(command);
        case 0xB0:
            return {
                {lastAck_},
                std::string("slave acknowledge status: ") + (lastAck_ == kAck ? "ACK" : "NACK")};
        case 0xC0:
        case 0xC1: {
            const bool ack = command == 0xC0;
            if (!ackPending_) {
                return {{kStatusNoAckPending},
                        std::string(ack ? "MASTER ACK" : "MASTER NACK") +
                            " refused: no received byte waits for an acknowledge"};
            }
            ackPending_ = false;
            for (const auto& [where, chip] : selected_) chip->onMasterAck(ack);
            return {{kStatusPass}, ack ? "MASTER ACK" : "MASTER NACK"};
        }
        case 0xF0:
            stop();
            return {{kStatusPass}, "bus reset: STOP, START, STOP"};
        case 0xF1:
            reset();
            return {{kStatusPass}, "software reset: PASS, bridge restarted"};
        default:
            return {{kStatusUnknownCommand}, "unknown command " + hex(command)};
    }
}

Outcome Bus::send(std::uint8_t command, std::uint8_t byte, bool nack) {
    const std::string what =
        std::string(command == 0x91 ? "send " : "send (unchecked) ") + hex(byte);
    auto result = [&](bool acked, const std::string& detail) {
        lastAck_ = acked ? kAck : kNack;
        Outcome out;
        out.reply.push_back(kStatusPass);
        if (command == 0x91) out.reply.push_back(lastAck_);
        out.description = what + ": " + (acked ? "ACK" : "NACK") + " (" + detail + ")" +
                          (nack ? " [fault: not acknowledged]" : "");
        return out;
    };
    switch (state_) {
        case BusState::Idle:
            return {failedReply(command, kStatusNoTransfer), what + " refused: no transfer open"};
        case BusState::Reading:
            return {failedReply(command, kStatusWrongDirection),
                    what + " refused: addressed for reading"};
        case BusState::Started: {
            selectedAddress_ = static_cast<std::uint8_t>(byte >> 1);
            const bool read = (byte & 0x01) != 0;
            const auto reached = reachedBy(selectedAddress_);
            std::string names;
            selected_.clear();
            for (const auto& [where, chip] : reached) {
                names += (names.empty() ? "" : " + ") + named(where, *chip);
                // Each chip there sees the address and answers for itself; one ACK pulls SDA low.
                if (nack) continue;
                if (chip->onAddressed(selectedAddress_, read))
                    selected_.emplace_back(where, chip);
                else if (chip->followsDeclinedMessages())
                    declined_.push_back(chip);
            }
            const bool acked = !selected_.empty();
            state_ = read ? BusState::Reading : BusState::Writing;
            std::string detail = (reached.empty() ? "no chip at " + hex(selectedAddress_) : names) +
                                 (read ? " read" : " write") +
                                 (!reached.empty() && !acked && !nack ? ", busy" : "");
            return result(acked, detail);
        }
        case BusState::Writing: {
            bool acked = false;
            if (!nack)
                for (const auto& [where, chip] : selected_) acked = chip->onWrite(byte) || acked;
            return result(acked, "to " + selectedName());
        }
    }
    return {failedReply(command, kStatusNoTransfer), what + " refused"};
}

Outcome Bus::receive(std::uint8_t command) {
    const char* mode = command == 0xA1 ? ", MASTER ACK" : command == 0xA2 ? ", MASTER NACK" : "";
    if (state_ == BusState::Idle || state_ == BusState::Started) {
        return {failedReply(command, kStatusNoTransfer), "receive refused: no transfer open"};
    }
    if (state_ == BusState::Writing) {
        return {failedReply(command, kStatusWrongDirection),
                "receive refused: addressed for writing"};
    }
    if (ackPending_) {
        return {failedReply(command, kStatusAckPending),
                "receive refused: the previous byte waits for MASTER ACK or NACK"};
    }
    // Open drain: a 0 from any chip pulls SDA low.
    std::uint8_t value = 0xFF;
    for (const auto& [where, chip] : selected_) value &= chip->onRead();
    for (const auto& [where, chip] : selected_) {
        if (command == 0xA1) chip->onMasterAck(true);
        if (command == 0xA2) chip->onMasterAck(false);
    }
    if (command == 0xA0) ackPending_ = true;
    return {{kStatusPass, value}, "receive " + hex(value) + " from " + selectedName() + mode};
}

}  // namespace kalo::sim::detail
