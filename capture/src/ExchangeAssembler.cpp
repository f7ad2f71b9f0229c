#include "kalo_capture/ExchangeAssembler.h"

#include <cstdio>

namespace kalo::capture {

namespace {

// The bridge's command bytes.
constexpr std::uint8_t kStart = 0x80;
constexpr std::uint8_t kRepeatedStart = 0x81;
constexpr std::uint8_t kStop = 0x82;
constexpr std::uint8_t kSendUnchecked = 0x90;
constexpr std::uint8_t kSendChecked = 0x91;
constexpr std::uint8_t kReceive = 0xA0;
constexpr std::uint8_t kReceiveAck = 0xA1;
constexpr std::uint8_t kReceiveNack = 0xA2;
constexpr std::uint8_t kAckQuery = 0xB0;
constexpr std::uint8_t kMasterAck = 0xC0;
constexpr std::uint8_t kMasterNack = 0xC1;
constexpr std::uint8_t kBusReset = 0xF0;

std::string failureText(const ExchangeRecord& record) {
    char text[32];
    std::snprintf(text, sizeof text, "command 0x%02X: ", record.command);
    return text + (record.error->description().empty() ? std::string("failed")
                                                       : record.error->description());
}

}  // namespace

// Both clocks are read together so that steady offsets can be turned into wall time: an exchange
// beginning 2 s after the origin is dated originWall_ plus 2 s.
ExchangeAssembler::ExchangeAssembler(Sink sink)
    : sink_(std::move(sink)),
      origin_(std::chrono::steady_clock::now()),
      originWall_(std::chrono::system_clock::now()) {}

void ExchangeAssembler::begin(std::chrono::nanoseconds at) {
    if (open_) end();
    open_.emplace();
    open_->began =
        originWall_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(at);
    openedAt_ = at;
}

void ExchangeAssembler::push(BusCondition condition) {
    open_->conditions.push_back(condition);
}

void ExchangeAssembler::end() {
    if (!open_) return;
    BusTransaction done = std::move(*open_);
    open_.reset();
    awaitingAck_.reset();
    sink_(done);
}

void ExchangeAssembler::flush() {
    end();
}

void ExchangeAssembler::add(const ExchangeRecord& record,
                            std::chrono::steady_clock::time_point endedAt) {
    auto at =
        std::chrono::duration_cast<std::chrono::nanoseconds>(endedAt - origin_) - record.duration;
    if (at.count() < 0) at = std::chrono::nanoseconds(0);
    const bool ok = record.error == nullptr;
    const bool gotByte = ok && record.replyLength >= 2;
    using Kind = BusCondition::Kind;

    if (record.command == kStart) {
        begin(at);
        if (ok) push({Kind::Start, at});
    } else if (record.command == kBusReset) {
        end();
        return;
    } else if (!open_) {
        // Bytes with no START before them (primitives sent by hand) open a transaction of their
        // own, so that a capture still shows them.
        if (record.command != kRepeatedStart && record.command != kStop &&
            record.command != kSendChecked && record.command != kSendUnchecked &&
            record.command != kReceive && record.command != kReceiveAck &&
            record.command != kReceiveNack)
            return;
        begin(at);
    }

    if (ok) {
        switch (record.command) {
            case kRepeatedStart:
                push({Kind::RepeatedStart, at});
                awaitingAck_.reset();
                break;
            case kStop:
                push({Kind::Stop, at});
                break;
            case kSendChecked:
                if (gotByte) push({Kind::Byte, at, record.dataByte, record.reply[1] == 0});
                break;
            case kSendUnchecked:
                push({Kind::Byte, at, record.dataByte, true});
                awaitingAck_ = open_->conditions.size() - 1;
                break;
            case kReceive:
                if (gotByte) {
                    push({Kind::Byte, at, record.reply[1], false});
                    awaitingAck_ = open_->conditions.size() - 1;
                }
                break;
            case kReceiveAck:
            case kReceiveNack:
                if (gotByte) push({Kind::Byte, at, record.reply[1], record.command == kReceiveAck});
                break;
            case kAckQuery:
                if (awaitingAck_ && record.replyLength >= 1)
                    open_->conditions[*awaitingAck_].acked = record.reply[0] == 0;
                awaitingAck_.reset();
                break;
            case kMasterAck:
            case kMasterNack:
                if (awaitingAck_)
                    open_->conditions[*awaitingAck_].acked = record.command == kMasterAck;
                awaitingAck_.reset();
                break;
            default:
                break;
        }
    } else if (!open_->failed) {
        open_->failed = true;
        open_->error = failureText(record);
    }
    open_->duration = at + record.duration - openedAt_;
    if (ok && record.command == kStop) end();
}

}  // namespace kalo::capture
