#include "kalo_capture/BusTransaction.h"

namespace kalo::capture {

std::vector<CapturedMessage> messagesOf(const BusTransaction& transaction) {
    std::vector<CapturedMessage> messages;
    bool expectAddress = false;
    for (const auto& c : transaction.conditions) {
        switch (c.kind) {
            case BusCondition::Kind::Start:
            case BusCondition::Kind::RepeatedStart:
                expectAddress = true;
                break;
            case BusCondition::Kind::Stop:
                expectAddress = false;
                break;
            case BusCondition::Kind::Byte:
                if (expectAddress) {
                    messages.push_back({static_cast<std::uint8_t>(c.value >> 1),
                                        (c.value & 1) != 0,
                                        c.acked,
                                        {},
                                        {}});
                    expectAddress = false;
                } else if (!messages.empty()) {
                    auto& m = messages.back();
                    if (!m.read && !c.acked && !m.nackAt) m.nackAt = m.bytes.size();
                    m.bytes.push_back(c.value);
                }
                break;
        }
    }
    return messages;
}

std::pair<std::size_t, std::size_t> failurePoint(const BusTransaction& transaction) {
    const auto messages = messagesOf(transaction);
    if (messages.empty()) return {0, 0};
    return {messages.size() - 1, messages.back().bytes.size()};
}

bool BusTransaction::anyNack() const {
    bool expectAddress = false;
    bool reading = false;
    for (const auto& c : conditions) {
        if (c.kind == BusCondition::Kind::Start || c.kind == BusCondition::Kind::RepeatedStart) {
            expectAddress = true;
        } else if (c.kind == BusCondition::Kind::Byte) {
            if (expectAddress) {
                if (!c.acked) return true;
                reading = (c.value & 1) != 0;
                expectAddress = false;
            } else if (!reading && !c.acked) {
                return true;  // a NACK from the master ends a read, and is no failure
            }
        }
    }
    return false;
}

}  // namespace kalo::capture
