/*
 * Turns the bridge's exchanges into a readable trace of the bus. The observer handed to the bridge
 * passes exchanges to a fan-out. With tracing on, the recorder's own subscription feeds them to an
 * assembler, which calls print() with whole transactions. TraceLine::of() renders a transaction as
 * one line of tokens, and print() writes it to standard error or, in JSON mode, stores it until
 * take() collects it. flush() has to run at the end for a transaction still being assembled.
 */
#include "app/Trace.h"

#include <cstdio>
#include <iostream>

#include "app/Tool.h"
#include "chips/Chips.h"

namespace kalo::tool {

namespace {

using kalo::capture::BusExchange;
using Kind = BusExchange::Kind;

// What the bridge answered to a failed exchange, for the end of the line.
std::string failureText(const BusExchange& e) {
    std::string text = "FAILED: ";
    // The reply to an AckQuery is the answer itself, with no status byte in front. For the other
    // kinds the first byte is a status, and 0x00 means success.
    bool hasStatus = e.kind != Kind::AckQuery;
    if (e.reply.empty()) {
        text += "no reply";
    } else if (hasStatus && e.reply[0] != 0x00) {
        text += "status " + hexByte(e.reply[0]);
    } else {
        // Either an AckQuery failed although a byte came, or the status was good and the rest of
        // the reply is missing.
        text += "reply " + hexByte(e.reply[0]) + " then nothing";
    }
    text += " (" + hexNumber(e.errorNumber) + " " + e.errorDescription + ")";
    return text;
}

// The exchange's tokens on the line.
std::string tokensOf(const BusExchange& e) {
    const auto second = e.secondByte();
    switch (e.kind) {
        case Kind::Start:
            return "S";
        case Kind::RepeatedStart:
            return "Sr";
        case Kind::Stop:
            return "P";
        case Kind::Send:
        case Kind::SendUnchecked: {
            // An address byte carries the 7-bit address above the read bit: 0x9F shows as `0x4F
            // R`, 0x9E as `0x4F W`. Other bytes are shown as they are.
            std::string text = e.addressByte ? hexByte(static_cast<std::uint8_t>(e.dataByte >> 1)) +
                                                   ((e.dataByte & 1) ? " R" : " W")
                                             : hexByte(e.dataByte);
            if (e.kind == Kind::SendUnchecked && !e.failed) text += " (unchecked)";
            if (e.kind == Kind::Send && second) text += " " + ackText(*second);
            return text;
        }
        case Kind::Receive:
            // Without a data byte, as after a failed read, the token is just `read`, and
            // TraceLine::of() adds the failure behind it.
            return second ? hexByte(*second) : "read";
        case Kind::ReceiveAck:
            return second ? hexByte(*second) + " ACK" : "read";
        case Kind::ReceiveNack:
            return second ? hexByte(*second) + " NACK" : "read";
        case Kind::AckQuery:
            return !e.failed && !e.reply.empty() ? "[last ack: " + ackText(e.reply[0]) + "]"
                                                 : "[last ack?]";
        case Kind::MasterAck:
            return "ACK";
        case Kind::MasterNack:
            return "NACK";
        case Kind::BusReset:
            return "bus reset (P S P)";
        case Kind::BridgeReset:
            return "bridge reset";
        case Kind::Other:
            // Leaves the switch for the fallback below, which shows the raw command byte.
            break;
    }
    return "command " + hexByte(e.command);
}

nlohmann::json exchangeJson(const BusExchange& e) {
    nlohmann::json j;
    j["command"] = hexByte(e.command);
    if (e.hasDataByte) j["data"] = hexByte(e.dataByte);
    j["reply"] = nlohmann::json::array();
    for (auto byte : e.reply) j["reply"].push_back(hexByte(byte));
    // Cast to whole microseconds, cutting off any fraction, so the sum over the exchanges can be a
    // little below the transaction's own figure.
    j["microseconds"] = std::chrono::duration_cast<std::chrono::microseconds>(e.duration).count();
    if (e.failed) j["error"] = errorJson(e.errorNumber, "", e.errorDescription);
    return j;
}

}  // namespace

// Gives the raw bytes both ways: the command, its data byte if it has one, an arrow, then the
// reply, as in `02 9E -> 00 01`.
std::string bytesText(const BusExchange& e) {
    char buffer[8];
    std::string text;
    std::snprintf(buffer, sizeof buffer, "%02X", e.command);
    text += buffer;
    if (e.hasDataByte) {
        std::snprintf(buffer, sizeof buffer, " %02X", e.dataByte);
        text += buffer;
    }
    text += " ->";
    if (e.reply.empty()) text += " (nothing)";
    for (auto byte : e.reply) {
        std::snprintf(buffer, sizeof buffer, " %02X", byte);
        text += buffer;
    }
    return text;
}

TraceLine TraceLine::of(const kalo::capture::BusTransaction& transaction) {
    TraceLine line;
    // Copied, so the line can be kept or printed after the transaction it came from is gone.
    line.exchanges = transaction.exchanges;
    for (const auto& e : transaction.exchanges) {
        if (!line.bus.empty()) line.bus += ' ';
        line.bus += tokensOf(e);
        if (e.failed) line.bus += ' ' + failureText(e);
        // The sum of the exchanges' own times; pauses between them are not counted.
        line.duration += e.duration;
    }
    line.failed = transaction.failed;
    return line;
}

nlohmann::json TraceLine::toJson() const {
    nlohmann::json j;
    j["bus"] = bus;
    j["failed"] = failed;
    j["microseconds"] = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
    j["exchanges"] = nlohmann::json::array();
    for (const auto& e : exchanges) j["exchanges"].push_back(exchangeJson(e));
    return j;
}

// Asking for bytes turns the trace on by itself. The callbacks capture `this`, so the recorder
// must stay at its address while they can be called.
TraceRecorder::TraceRecorder(bool enabled, bool withBytes, bool jsonMode)
    : enabled_(enabled || withBytes),
      withBytes_(withBytes),
      jsonMode_(jsonMode),
      assembler_([this](const kalo::capture::BusTransaction& t) { print(TraceLine::of(t)); }) {
    if (enabled_)
        own_ = addObserver([this](const ExchangeRecord& record) { assembler_.add(record); });
}

kalo::ObserverFanOut<ExchangeRecord>::Subscription TraceRecorder::addObserver(
    ExchangeObserver observer) {
    // Nothing here sets this back. Session::bridge() fetches observer() again at each call, so an
    // observer added after the bridge opened takes effect at the next one.
    observing_ = true;
    return exchanges_.add(std::move(observer));
}

ExchangeObserver TraceRecorder::observer() {
    // With nobody listening the bridge gets an empty function and no exchange passes through the
    // fan-out.
    if (!observing_) return {};
    return exchanges_.observer();
}

void TraceRecorder::flush() {
    if (enabled_) assembler_.flush();
}

nlohmann::json TraceRecorder::take() {
    // Flushed first, so that a last transaction still being assembled is part of what is returned.
    flush();
    nlohmann::json lines = std::move(lines_);
    // Moving from a json value leaves it null. Setting an array again makes a later take() with
    // nothing new return [] and not null.
    lines_ = nlohmann::json::array();
    return lines;
}

void TraceRecorder::print(const TraceLine& line) {
    if (jsonMode_) {
        lines_.push_back(line.toJson());
        return;
    }
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(line.duration).count();
    // Results go to standard output and the trace to standard error; flushing the first keeps the
    // two in order on a shared terminal.
    std::cout.flush();
    // One decimal, cut and not rounded: 1270 microseconds print as 1.2 ms.
    std::cerr << "  " << line.bus << "    (" << us / 1000 << '.' << (us % 1000) / 100 << " ms)\n";
    if (withBytes_) {
        for (const auto& e : line.exchanges) std::cerr << "      " << bytesText(e) << '\n';
    }
    std::cerr.flush();
}

}  // namespace kalo::tool
