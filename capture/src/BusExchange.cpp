#include <algorithm>

#include "kalo_capture/BusTransaction.h"

namespace kalo::capture {

namespace {

// What the bridge's command bytes do on the bus.
BusExchange::Kind kindOf(std::uint8_t command) {
    using Kind = BusExchange::Kind;
    switch (command) {
        case 0x80:
            return Kind::Start;
        case 0x81:
            return Kind::RepeatedStart;
        case 0x82:
            return Kind::Stop;
        case 0x90:
            return Kind::SendUnchecked;
        case 0x91:
            return Kind::Send;
        case 0xA0:
            return Kind::Receive;
        case 0xA1:
            return Kind::ReceiveAck;
        case 0xA2:
            return Kind::ReceiveNack;
        case 0xB0:
            return Kind::AckQuery;
        case 0xC0:
            return Kind::MasterAck;
        case 0xC1:
            return Kind::MasterNack;
        case 0xF0:
            return Kind::BusReset;
        case 0xF1:
            return Kind::BridgeReset;
        default:
            return Kind::Other;
    }
}

}  // namespace

BusExchange BusExchange::from(const ExchangeRecord& record) {
    BusExchange e;
    e.kind = kindOf(record.command);
    e.command = record.command;
    e.hasDataByte = record.hasDataByte;
    e.dataByte = record.dataByte;
    // The clamp keeps the end pointer within two reply bytes: a length of -1 copies nothing, one
    // of 5 copies two.
    e.reply.assign(record.reply, record.reply + std::clamp<int>(record.replyLength, 0, 2));
    e.duration = record.duration;
    if (record.error != nullptr) {
        e.failed = true;
        e.errorNumber = record.error->number();
        e.errorDescription = record.error->description();
    }
    return e;
}

std::optional<std::uint8_t> BusExchange::secondByte() const {
    // A failed exchange gives nothing even if two bytes arrived.
    if (failed || reply.size() < 2) return std::nullopt;
    return reply[1];
}

}  // namespace kalo::capture
