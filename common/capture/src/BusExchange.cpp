#include <algorithm>

#include "kalo_capture/BusTransaction.h"
#include "link/BridgeCommands.h"

namespace kalo::capture {

namespace {

// What the bridge's commands (the exchange's table) do on the bus.
BusExchange::Kind kindOf(std::uint8_t command) {
    using Kind = BusExchange::Kind;
    namespace commands = kalo::detail::commands;
    switch (command) {
        case commands::start.code:
            return Kind::Start;
        case commands::repeatedStart.code:
            return Kind::RepeatedStart;
        case commands::stop.code:
            return Kind::Stop;
        case commands::sendNoCheck.code:
            return Kind::SendUnchecked;
        case commands::sendWithCheck.code:
            return Kind::Send;
        case commands::receiveNoAck.code:
            return Kind::Receive;
        case commands::receiveAck.code:
            return Kind::ReceiveAck;
        case commands::receiveNack.code:
            return Kind::ReceiveNack;
        case commands::slaveAckQuery.code:
            return Kind::AckQuery;
        case commands::masterAck.code:
            return Kind::MasterAck;
        case commands::masterNack.code:
            return Kind::MasterNack;
        case commands::busReset.code:
            return Kind::BusReset;
        case commands::softwareReset.code:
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
    if (failed || reply.size() < 2) return std::nullopt;
    return reply[1];
}

}  // namespace kalo::capture
