/*
 * Turns the bridge's command bytes into transfers on a simulated I2C bus and works out the reply
 * to each. Commands enter through execute(): a START opens a transfer, the first byte sent after
 * it picks a chip and a direction, and later sends or receives go to that chip until a STOP, START
 * or reset lets it go. state_, selected_, ackPending_ and lastAck_ carry the transfer from one
 * command to the next. While sdaHolder_ is set, whileSdaHeld() answers instead. A refused command
 * yields a status in its reply; exceptions come from place() and remove().
 */
#include "Bus.h"

#include <algorithm>
#include <stdexcept>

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

// All checks come before the first change, so a throw leaves both the bus and the chip as they
// were.
void Bus::place(std::shared_ptr<ChipModel> chip, std::uint8_t address) {
    if (!chip) throw std::invalid_argument("no chip given");
    const auto range = chip->addressRange();
    const std::string name = std::string(chip->typeName()) + "@" + hex(address);
    if (address > 0x7F || !range.contains(address)) {
        throw std::invalid_argument("cannot place " + name + ": a " +
                                    std::string(chip->typeName()) + " answers at " +
                                    hex(range.first) + ".." + hex(range.last));
    }
    std::vector<std::uint8_t> addresses;
    if (chip->answersWholeRange()) {
        // The counter is an int because a uint8_t would wrap from 0xFF to 0 and never get past a
        // range that ends there.
        for (int a = range.first; a <= range.last; ++a)
            addresses.push_back(static_cast<std::uint8_t>(a));
    } else {
        addresses.push_back(address);
    }
    for (auto a : addresses) {
        auto taken = byAddress_.find(a);
        if (taken != byAddress_.end()) {
            throw std::invalid_argument("cannot place " + name + ": address " + hex(a) +
                                        " is taken by the " +
                                        std::string(taken->second->typeName()));
        }
    }
    // The address check cannot catch a chip that is placed a second time at a free address; that
    // would overwrite its address_ while the old entries still point to it.
    for (const auto& [placed, other] : placements_) {
        if (other == chip) throw std::invalid_argument("cannot place " + name + ": already placed");
    }
    // From here the chip shares the bus's lock and clock. The clock must be in place before
    // onPowerCycle(), since a chip may compute a deadline from it there, as the DS1775 does for
    // its first conversion.
    chip->mutex_ = mutex_;
    chip->clock_ = clock_;
    chip->address_ = address;
    chip->onPowerCycle();  // powered up as it goes onto the bus
    // A chip that answers its whole range gets an entry for each address, all pointing to the same
    // object, but a single entry in placements_ under the address it was given.
    for (auto a : addresses) byAddress_[a] = chip;
    placements_.emplace_back(address, chip);
    std::sort(placements_.begin(), placements_.end(),
              [](const auto& l, const auto& r) { return l.first < r.first; });
}

// Any address the chip answers at will do; all its entries go. state_ stays as it is, so a
// transfer open to this chip goes on with nobody selected: sends get NACK and receives read 0xFF.
void Bus::remove(std::uint8_t address) {
    auto found = byAddress_.find(address);
    if (found == byAddress_.end()) throw std::out_of_range("no chip at " + hex(address));
    auto chip = found->second;
    // selected_ is a plain pointer and would dangle once the last owner lets the chip go.
    if (selected_ == chip.get()) {
        selected_ = nullptr;
        ackPending_ = false;
    }
    std::erase_if(byAddress_, [&](const auto& entry) { return entry.second == chip; });
    std::erase_if(placements_, [&](const auto& entry) { return entry.second == chip; });
    // The chip gets a lock of its own again, so that later calls on it no longer contend with the
    // bus.
    chip->mutex_ = std::make_shared<std::mutex>();
    chip->address_ = 0;
}

ChipModel* Bus::at(std::uint8_t address) const {
    auto found = byAddress_.find(address);
    return found == byAddress_.end() ? nullptr : found->second.get();
}

std::vector<std::pair<std::uint8_t, std::shared_ptr<ChipModel>>> Bus::placements() const {
    return placements_;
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

std::string Bus::selectedName() const {
    if (selected_ == nullptr) return "nobody at " + hex(selectedAddress_);
    return std::string(selected_->typeName()) + "@" + hex(selectedAddress_);
}

// Ends the open transfer without a STOP. The chip is told false, on which the DS1631 and the
// 24xx00 drop a write they have not yet committed. A byte still waiting for its acknowledge counts
// as not acknowledged, and the chip hears that before the end.
void Bus::releaseForStart() {
    if (ackPending_ && selected_ != nullptr) selected_->onMasterAck(false);
    ackPending_ = false;
    if (selected_ != nullptr) selected_->onEnd(false);
    selected_ = nullptr;
}

// Like releaseForStart(), but onEnd(true) tells the chip that a real STOP came, which is what
// makes buffered writes take effect. lastAck_ survives, so 0xB0 still reports the last send.
void Bus::stop() {
    if (ackPending_ && selected_ != nullptr) selected_->onMasterAck(false);
    ackPending_ = false;
    if (selected_ != nullptr) selected_->onEnd(true);
    selected_ = nullptr;
    state_ = BusState::Idle;
}

// The chip sees its transfer break off without a STOP, so an uncommitted write is lost. sdaHolder_
// is left alone: a bridge restart does not make a slave release SDA.
void Bus::reset() {
    ackPending_ = false;
    if (selected_ != nullptr) selected_->onEnd(false);
    selected_ = nullptr;
    state_ = BusState::Idle;
    lastAck_ = kNack;
}

// A slave that holds SDA low leaves the master no condition to make; only clocking it (the nine
// pulses of a receive with SDA released) lets it finish its byte and let go.
Outcome Bus::whileSdaHeld(std::uint8_t command) {
    // Needs sdaHolder_ to be set. The text is built first because the receive case empties
    // sdaHolder_ before using it.
    const std::string holder = "SDA held low by the slave at " + hex(*sdaHolder_);
    switch (command) {
        case 0xA0:
        case 0xA1:
        case 0xA2:
            sdaHolder_.reset();
            ackPending_ = false;
            if (selected_ != nullptr) selected_->onEnd(false);
            selected_ = nullptr;
            // The nine clocks leave a transfer open with nobody selected: until a STOP or START,
            // further receives read 0xFF and sends are refused as the wrong direction.
            state_ = BusState::Reading;  // a STOP ends it
            return {{kStatusPass, 0xFF},
                    "receive: nine clocks with SDA released; the slave let SDA go (" + holder +
                        " until now)"};
        case 0xB0:
            // Answered from memory without touching the bus, so it works while SDA is held.
            return {{lastAck_}, "slave acknowledge status"};
        case 0xF1:
            reset();
            return {{kStatusPass}, "software reset: PASS, bridge restarted (" + holder + ")"};
        default:
            return {failedReply(command, kStatusSdaHeld),
                    "command " + hex(command) + " refused: " + holder};
    }
}

// data and nack matter to the two sends alone.
Outcome Bus::execute(std::uint8_t command, std::uint8_t data, bool nack) {
    if (sdaHolder_) return whileSdaHeld(command);
    switch (command) {
        case 0x80:
        case 0x81: {
            const bool idle = state_ == BusState::Idle;
            // 0x80 and 0x81 do the same work; whether the bus was idle only changes the wording.
            // idle is read first because state_ is overwritten next.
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
            // Only a plain receive (0xA0) leaves a byte waiting; 0xA1 and 0xA2 acknowledge on
            // their own.
            if (!ackPending_) {
                return {{kStatusNoAckPending},
                        std::string(ack ? "MASTER ACK" : "MASTER NACK") +
                            " refused: no received byte waits for an acknowledge"};
            }
            ackPending_ = false;
            if (selected_ != nullptr) selected_->onMasterAck(ack);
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

// The first byte after a START is the address byte, later ones are data for the selected chip. A
// NACK is still a successful command with status PASS; 0x91 returns the acknowledge in its second
// byte, while after 0x90 the host asks for it with 0xB0.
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
            // The upper seven bits are the address and bit 0 is the direction: 0x91 addresses 0x48
            // for reading, 0x90 the same chip for writing.
            selectedAddress_ = static_cast<std::uint8_t>(byte >> 1);
            const bool read = (byte & 0x01) != 0;
            ChipModel* chip = at(selectedAddress_);
            // With nack set the test stops before onAddress(), so the chip never learns that it
            // was addressed.
            const bool acked = !nack && chip != nullptr && chip->onAddress(read);
            selected_ = acked ? chip : nullptr;
            // The direction is taken even after a NACK. The transfer then stays open with nobody
            // selected, and each further byte of a write gets NACK until a new START or a STOP.
            state_ = read ? BusState::Reading : BusState::Writing;
            std::string detail =
                (chip == nullptr ? "no chip at " + hex(selectedAddress_)
                                 : std::string(chip->typeName()) + "@" + hex(selectedAddress_)) +
                (read ? " read" : " write") + (chip != nullptr && !acked && !nack ? ", busy" : "");
            return result(acked, detail);
        }
        case BusState::Writing: {
            const bool acked = !nack && selected_ != nullptr && selected_->onWrite(byte);
            return result(acked, "to " + selectedName());
        }
    }
    return {failedReply(command, kStatusNoTransfer), what + " refused"};
}

// Reads one byte, in a transfer addressed for reading and with no earlier byte waiting for its
// acknowledge.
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
    // With nobody selected, nothing pulls SDA low and the byte reads as all ones.
    const std::uint8_t value = selected_ != nullptr ? selected_->onRead() : 0xFF;
    if (command == 0xA1 && selected_ != nullptr) selected_->onMasterAck(true);
    if (command == 0xA2 && selected_ != nullptr) selected_->onMasterAck(false);
    // Set even when nobody is selected, so the host has to send 0xC0 or 0xC1 before the next
    // receive in that case too.
    if (command == 0xA0) ackPending_ = true;
    return {{kStatusPass, value}, "receive " + hex(value) + " from " + selectedName() + mode};
}

}  // namespace kalo::sim::detail
