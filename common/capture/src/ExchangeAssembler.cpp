#include "kalo_capture/ExchangeAssembler.h"

#include <cstdio>

namespace kalo::capture {

namespace {

std::string failureText(const BusExchange& e) {
    char text[32];
    std::snprintf(text, sizeof text, "command 0x%02X: ", e.command);
    return text + (e.errorDescription.empty() ? std::string("failed") : e.errorDescription);
}

}  // namespace

ExchangeAssembler::ExchangeAssembler(Sink sink)
    : sink_(std::move(sink)),
      origin_(std::chrono::steady_clock::now()),
      originWall_(std::chrono::system_clock::now()) {}

void ExchangeAssembler::end() {
    expectAddress_ = false;
    awaitingAck_.reset();
    if (!open_) return;
    BusTransaction done = std::move(*open_);
    open_.reset();
    sink_(done);
}

void ExchangeAssembler::flush() {
    end();
}

void ExchangeAssembler::add(const ExchangeRecord& record,
                            std::chrono::steady_clock::time_point endedAt) {
    using Kind = BusExchange::Kind;
    BusExchange exchange = BusExchange::from(record);
    auto at =
        std::chrono::duration_cast<std::chrono::nanoseconds>(endedAt - origin_) - record.duration;
    if (at.count() < 0) at = std::chrono::nanoseconds(0);

    const bool reset = exchange.kind == Kind::BusReset || exchange.kind == Kind::BridgeReset;
    if (open_ && (reset || open_->exchanges.size() >= kMostExchanges)) end();
    if (!open_) {
        open_.emplace();
        open_->began =
            originWall_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(at);
        openedAt_ = at;
    }

    if (exchange.kind == Kind::Send || exchange.kind == Kind::SendUnchecked) {
        exchange.addressByte = expectAddress_;
        expectAddress_ = false;
    } else if (exchange.kind == Kind::Start || exchange.kind == Kind::RepeatedStart) {
        expectAddress_ = true;
    }
    if (!exchange.failed) addCondition(exchange, at);

    const bool failed = exchange.failed;
    const bool stop = exchange.kind == Kind::Stop;
    if (failed) {
        open_->failed = true;
        open_->error = failureText(exchange);
    }
    open_->duration = at + record.duration - openedAt_;
    open_->exchanges.push_back(std::move(exchange));
    if (failed || stop || reset) end();
}

void ExchangeAssembler::addCondition(const BusExchange& e, std::chrono::nanoseconds at) {
    using Kind = BusExchange::Kind;
    auto& conditions = open_->conditions;
    switch (e.kind) {
        case Kind::Start:
        case Kind::RepeatedStart:
            conditions.push_back({e.kind == Kind::Start ? BusCondition::Kind::Start
                                                        : BusCondition::Kind::RepeatedStart,
                                  at});
            awaitingAck_.reset();
            break;
        case Kind::Stop:
            conditions.push_back({BusCondition::Kind::Stop, at});
            awaitingAck_.reset();
            break;
        case Kind::Send:
            if (auto code = e.secondByte())
                conditions.push_back({BusCondition::Kind::Byte, at, e.dataByte, *code == 0});
            break;
        case Kind::SendUnchecked:
            conditions.push_back({BusCondition::Kind::Byte, at, e.dataByte, true});
            awaitingAck_ = conditions.size() - 1;
            break;
        case Kind::Receive:
            if (auto byte = e.secondByte()) {
                conditions.push_back({BusCondition::Kind::Byte, at, *byte, false});
                awaitingAck_ = conditions.size() - 1;
            }
            break;
        case Kind::ReceiveAck:
        case Kind::ReceiveNack:
            if (auto byte = e.secondByte())
                conditions.push_back(
                    {BusCondition::Kind::Byte, at, *byte, e.kind == Kind::ReceiveAck});
            break;
        case Kind::AckQuery:
            if (awaitingAck_ && !e.reply.empty()) conditions[*awaitingAck_].acked = e.reply[0] == 0;
            awaitingAck_.reset();
            break;
        case Kind::MasterAck:
        case Kind::MasterNack:
            if (awaitingAck_) conditions[*awaitingAck_].acked = e.kind == Kind::MasterAck;
            awaitingAck_.reset();
            break;
        case Kind::BusReset:
        case Kind::BridgeReset:
        case Kind::Other:
            break;
    }
}

}  // namespace kalo::capture
