#include "app/Trace.h"

#include <cstdio>
#include <iostream>

#include "app/Tool.h"
#include "chips/Chips.h"

namespace kalo::tool {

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
constexpr std::uint8_t kBridgeReset = 0xF1;

// What the bridge answered to a failed exchange, for the end of the line.
std::string failureText(const TracedExchange& e) {
    std::string text = "FAILED: ";
    bool hasStatus = e.command != kAckQuery;
    if (e.reply.empty()) {
        text += "no reply";
    } else if (hasStatus && e.reply[0] != 0x00) {
        text += "status " + hexByte(e.reply[0]);
    } else {
        text += "reply " + hexByte(e.reply[0]) + " then nothing";
    }
    text += " (" + hexNumber(e.errorNumber) + " " + e.errorDescription + ")";
    return text;
}

}  // namespace

TracedExchange TracedExchange::from(const ExchangeRecord& record) {
    TracedExchange e;
    e.command = record.command;
    e.hasDataByte = record.hasDataByte;
    e.dataByte = record.dataByte;
    e.reply.assign(record.reply, record.reply + std::min<int>(record.replyLength, 2));
    e.duration = record.duration;
    if (record.error != nullptr) {
        e.failed = true;
        e.errorNumber = record.error->number();
        e.errorDescription = record.error->description();
    }
    return e;
}

std::string TracedExchange::bytesText() const {
    char buffer[8];
    std::string text;
    std::snprintf(buffer, sizeof buffer, "%02X", command);
    text += buffer;
    if (hasDataByte) {
        std::snprintf(buffer, sizeof buffer, " %02X", dataByte);
        text += buffer;
    }
    text += " ->";
    if (reply.empty()) text += " (nothing)";
    for (auto byte : reply) {
        std::snprintf(buffer, sizeof buffer, " %02X", byte);
        text += buffer;
    }
    return text;
}

nlohmann::json TracedExchange::toJson() const {
    nlohmann::json j;
    j["command"] = hexByte(command);
    if (hasDataByte) j["data"] = hexByte(dataByte);
    j["reply"] = nlohmann::json::array();
    for (auto byte : reply) j["reply"].push_back(hexByte(byte));
    j["microseconds"] = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
    if (failed) j["error"] = errorJson(errorNumber, "", errorDescription);
    return j;
}

nlohmann::json TraceLine::toJson() const {
    nlohmann::json j;
    j["bus"] = bus;
    j["failed"] = failed;
    j["microseconds"] = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
    j["exchanges"] = nlohmann::json::array();
    for (const auto& e : exchanges) j["exchanges"].push_back(e.toJson());
    return j;
}

void BusTraceRenderer::token(const std::string& text) {
    if (!line_.bus.empty()) line_.bus += ' ';
    line_.bus += text;
    open_ = true;
}

void BusTraceRenderer::endLine() {
    if (open_ || !line_.exchanges.empty()) sink_(line_);
    line_ = TraceLine{};
    open_ = false;
    expectAddress_ = false;
}

void BusTraceRenderer::flush() {
    endLine();
}

void BusTraceRenderer::add(const TracedExchange& e) {
    // A reset stands on a line of its own.
    if ((e.command == kBusReset || e.command == kBridgeReset) && open_) endLine();

    line_.exchanges.push_back(e);
    line_.duration += e.duration;
    // The byte a receive brought, or the slave's code for a checked send, when it arrived.
    const bool gotSecond = e.reply.size() >= 2 && !e.failed;

    switch (e.command) {
        case kStart:
            token("S");
            expectAddress_ = true;
            break;
        case kRepeatedStart:
            token("Sr");
            expectAddress_ = true;
            break;
        case kStop:
            token("P");
            break;
        case kSendUnchecked:
        case kSendChecked: {
            if (expectAddress_) {
                token(hexByte(static_cast<std::uint8_t>(e.dataByte >> 1)) +
                      ((e.dataByte & 1) ? " R" : " W"));
                expectAddress_ = false;
            } else {
                token(hexByte(e.dataByte));
            }
            if (e.command == kSendUnchecked && !e.failed) token("(unchecked)");
            if (e.command == kSendChecked && gotSecond) token(ackText(e.reply[1]));
            break;
        }
        case kReceive:
            if (gotSecond)
                token(hexByte(e.reply[1]));
            else
                token("read");
            break;
        case kReceiveAck:
            if (gotSecond)
                token(hexByte(e.reply[1]) + " ACK");
            else
                token("read");
            break;
        case kReceiveNack:
            if (gotSecond)
                token(hexByte(e.reply[1]) + " NACK");
            else
                token("read");
            break;
        case kAckQuery:
            if (!e.failed && !e.reply.empty())
                token("[last ack: " + ackText(e.reply[0]) + "]");
            else
                token("[last ack?]");
            break;
        case kMasterAck:
            token("ACK");
            break;
        case kMasterNack:
            token("NACK");
            break;
        case kBusReset:
            token("bus reset (P S P)");
            break;
        case kBridgeReset:
            token("bridge reset");
            break;
        default:
            token("command " + hexByte(e.command));
            break;
    }

    if (e.failed) {
        token(failureText(e));
        line_.failed = true;
        endLine();
        return;
    }
    if (e.command == kStop || e.command == kBusReset || e.command == kBridgeReset) endLine();
}

TraceRecorder::TraceRecorder(bool enabled, bool withBytes, bool jsonMode)
    : enabled_(enabled || withBytes),
      withBytes_(withBytes),
      jsonMode_(jsonMode),
      renderer_([this](const TraceLine& line) { print(line); }) {
    if (enabled_)
        own_ = addObserver(
            [this](const ExchangeRecord& record) { renderer_.add(TracedExchange::from(record)); });
}

kalo::ObserverFanOut<ExchangeRecord>::Subscription TraceRecorder::addObserver(
    ExchangeObserver observer) {
    observing_ = true;
    return exchanges_.add(std::move(observer));
}

ExchangeObserver TraceRecorder::observer() {
    if (!observing_) return {};
    return exchanges_.observer();
}

void TraceRecorder::flush() {
    if (enabled_) renderer_.flush();
}

nlohmann::json TraceRecorder::take() {
    flush();
    nlohmann::json lines = std::move(lines_);
    lines_ = nlohmann::json::array();
    return lines;
}

void TraceRecorder::print(const TraceLine& line) {
    if (jsonMode_) {
        lines_.push_back(line.toJson());
        return;
    }
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(line.duration).count();
    std::cout.flush();
    std::cerr << "  " << line.bus << "    (" << us / 1000 << '.' << (us % 1000) / 100 << " ms)\n";
    if (withBytes_) {
        for (const auto& e : line.exchanges) std::cerr << "      " << e.bytesText() << '\n';
    }
    std::cerr.flush();
}

}  // namespace kalo::tool
