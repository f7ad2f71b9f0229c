#include "kalo/MuxedBus.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "bridge/BridgeAccess.h"
#include "buses/MuxSelections.h"
#include "buses/ProbeScope.h"
#include "kalo/Bridge.h"
#include "support/Trap.h"

namespace kalo {

namespace detail {

namespace {

std::string hexByte(std::uint8_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    return std::string("0x") + kDigits[value >> 4] + kDigits[value & 0x0F];
}

// The one-byte write of the control register, a transaction of its own: the mux switches at its
// STOP. It is never a probe, even within one: traces and counters show it as the write it is.
void writeControl(std::uint8_t muxAddress, std::uint8_t value,
                  const std::function<void(std::span<I2cMessage>)>& run) {
    struct NotProbing {
        bool outer = std::exchange(probingNow, false);
        ~NotProbing() { probingNow = outer; }
    } notProbing;
    I2cMessage message = I2cMessage::write(muxAddress, {&value, 1});
    run({&message, 1});
}

}  // namespace

std::optional<std::uint8_t> MuxSelections::selected(std::uint8_t muxAddress) const {
    auto found = selected_.find(muxAddress);
    return found == selected_.end() ? std::nullopt : found->second;
}

void MuxSelections::sawTransaction(std::span<const I2cMessage> messages) {
    for (const I2cMessage& m : messages) {
        if (m.isRead() || m.data.empty()) continue;  // a quick write or a read changes nothing
        if (auto tracked = selected_.find(static_cast<std::uint8_t>(m.address));
            tracked != selected_.end())
            tracked->second.reset();
    }
}

void MuxSelections::runOnChannel(const MuxChannel& where, std::span<I2cMessage> messages,
                                 const std::function<void(std::span<I2cMessage>)>& run) {
    auto& selection = selected_[where.muxAddress];
    if (selection != where.selectMask()) {
        selection.reset();  // a select that fails may have reached the mux or not
        try {
            writeControl(where.muxAddress, where.selectMask(), run);
        } catch (const Error& e) {
            raise(e.number(), "Selecting channel " + std::to_string(where.channel) +
                                  " of the mux at " + hexByte(where.muxAddress) + ": " +
                                  e.description());
        }
        selection = where.selectMask();
    }
    auto deselect = [&] {
        if (where.idle != MuxIdle::DeselectAll) return;
        selection.reset();
        // The kernel's rule: the transaction's own result stands, whatever the deselect's.
        clearErrors([&] {
            writeControl(where.muxAddress, 0x00, run);
            selection = 0x00;
        });
    };
    try {
        run(messages);
    } catch (...) {
        sawTransaction(messages);
        deselect();
        throw;
    }
    // The channel's own messages may write the mux: it is on the parent segment, seen from every
    // channel.
    sawTransaction(messages);
    deselect();
}

void checkMuxChannel(const MuxChannel& where) {
    if (where.muxAddress < 0x08 || where.muxAddress > 0x77)
        raise(TRANSFER_INVALID_REQUEST,
              "A mux address is 0x08 to 0x77, not " + hexByte(where.muxAddress));
    if (where.channel >= MuxChannel::kChannels)
        raise(TRANSFER_INVALID_REQUEST,
              "A TCA9548A's channels are 0 to 7, not " + std::to_string(where.channel));
    if (where.idle != MuxIdle::KeepChannel && where.idle != MuxIdle::DeselectAll)
        raise(TRANSFER_INVALID_REQUEST, "Unknown idle policy for a mux channel");
}

}  // namespace detail

// The selections of a parent that is not a Bridge: shared by the MuxedBuses on that one object,
// and dropped with the last of them, so that a new bus at a reused address starts unknown.
struct MuxedBus::Segment {
    struct Registry {
        std::mutex mutex;
        std::map<I2cBus*, std::weak_ptr<Segment>> segments;
    };
    static Registry& registry() {
        static Registry* instance = new Registry();  // buses may end after static destructors
        return *instance;
    }

    I2cBus* key = nullptr;
    std::mutex mutex;
    detail::MuxSelections selections;
    ~Segment();
};

MuxedBus::Segment::~Segment() {
    auto& registry = Segment::registry();
    std::lock_guard lock(registry.mutex);
    // A newer segment may already stand for the same parent: that one is alive, and stays.
    if (auto found = registry.segments.find(key);
        found != registry.segments.end() && found->second.expired())
        registry.segments.erase(found);
}

namespace {

std::uint8_t channelNumber(unsigned channel) {
    return detail::trap("MuxedBus: open", [&] {
        if (channel >= MuxChannel::kChannels)
            detail::raise(TRANSFER_INVALID_REQUEST,
                          "A TCA9548A's channels are 0 to 7, not " + std::to_string(channel));
        return static_cast<std::uint8_t>(channel);
    });
}

}  // namespace

MuxedBus::MuxedBus(I2cBus& parent, std::uint8_t muxAddress, unsigned channel, MuxIdle idle)
    : MuxedBus(parent, MuxChannel{muxAddress, channelNumber(channel), idle}) {}

MuxedBus::MuxedBus(I2cBus& parent, MuxChannel where) : parent_(parent), where_(where) {
    detail::trap("MuxedBus: open", [&] {
        detail::checkMuxChannel(where_);
        if (dynamic_cast<Bridge*>(&parent_) != nullptr) return;  // the device's link keeps them
        auto& registry = Segment::registry();
        std::lock_guard lock(registry.mutex);
        auto& slot = registry.segments[&parent_];
        segment_ = slot.lock();
        if (!segment_) {
            segment_ = std::make_shared<Segment>();
            segment_->key = &parent_;
            slot = segment_;
        }
    });
}

MuxedBus::~MuxedBus() = default;

void MuxedBus::transfer(std::span<I2cMessage> messages) {
    detail::trap("MuxedBus: transfer", [&] {
        if (!segment_)
            return detail::BridgeAccess::transferOnChannel(static_cast<Bridge&>(parent_), where_,
                                                           messages);
        std::lock_guard lock(segment_->mutex);
        segment_->selections.runOnChannel(
            where_, messages, [&](std::span<I2cMessage> part) { parent_.transfer(part); });
    });
}

}  // namespace kalo
