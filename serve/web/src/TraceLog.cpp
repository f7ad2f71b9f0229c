#include "TraceLog.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "BusGateway.h"

namespace kalo::web {

namespace {

std::string isoTime(std::chrono::system_clock::time_point t) {
    auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<long long>(micros % 1000000));
    return text;
}

}  // namespace

TraceRecord TraceRecord::of(const kalo::TransferRecord& record) {
    TraceRecord r;
    r.began = record.began;
    r.duration = record.duration;
    r.messageCount = record.messages.size();
    r.messages.reserve(std::min(record.messages.size(), kMessagesKept));
    for (const auto& m : record.messages.first(std::min(record.messages.size(), kMessagesKept))) {
        Message kept;
        kept.address = m.address;
        kept.read = m.isRead();
        kept.length = m.data.size();
        kept.kept = static_cast<std::uint8_t>(std::min(m.data.size(), kBytesKept));
        std::copy_n(m.data.begin(), kept.kept, kept.head.begin());
        r.messages.push_back(kept);
    }
    if (record.error != nullptr) {
        r.failed = true;
        r.errorNumber = record.error->number();
        r.errorText = errorJson(*record.error)["text"];
    }
    return r;
}

json traceEntry(const TraceRecord& record) {
    json messages = json::array();
    for (const auto& m : record.messages)
        messages.push_back(
            {{"address", m.address},
             {"dir", m.read ? "r" : "w"},
             {"length", m.length},
             {"bytes", std::vector<std::uint8_t>(m.head.begin(), m.head.begin() + m.kept)}});
    json entry = {
        {"time", isoTime(record.began)},
        {"us", std::chrono::duration_cast<std::chrono::microseconds>(record.duration).count()},
        {"messages", messages}};
    if (record.messageCount > record.messages.size()) entry["messages_total"] = record.messageCount;
    if (!record.failed) {
        entry["ack"] = "ACK";
    } else {
        auto n = record.errorNumber;
        entry["ack"] =
            n == kalo::TRANSFER_ADDRESS_NACK || n == kalo::TRANSFER_DATA_NACK ? "NACK" : "error";
        entry["error"] = record.errorText;
    }
    return entry;
}

TraceLog::TraceLog(std::size_t keep, std::size_t keepBytes,
                   std::function<void(const json&)> onEntry)
    : keep_(keep), keepBytes_(keepBytes), onEntry_(std::move(onEntry)) {
    pump_ = std::jthread([this](std::stop_token stop) { pump(stop); });
}

TraceLog::~TraceLog() {
    pump_.request_stop();
    changed_.notify_all();
}

void TraceLog::record(const kalo::TransferRecord& record) {
    TraceRecord copy = TraceRecord::of(record);
    {
        std::lock_guard lock(mutex_);
        // A pump that falls behind loses the oldest, as the kept entries would.
        if (pending_.size() >= keep_) {
            pending_.pop_front();
            ++built_;
        }
        pending_.push_back(std::move(copy));
        ++recorded_;
    }
    changed_.notify_all();
}

void TraceLog::pump(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, stop, [this] { return !pending_.empty(); });
        if (stop.stop_requested()) return;
        TraceRecord next = std::move(pending_.front());
        pending_.pop_front();
        lock.unlock();
        json entry = traceEntry(next);
        const std::size_t bytes = entry.dump().size() + 1;
        lock.lock();
        entries_.push_back({entry, bytes});
        entryBytes_ += bytes;
        while (entries_.size() > keep_ || (entryBytes_ > keepBytes_ && entries_.size() > 1)) {
            entryBytes_ -= entries_.front().bytes;
            entries_.pop_front();
        }
        lock.unlock();
        onEntry_(entry);
        lock.lock();
        ++built_;
        changed_.notify_all();
    }
}

void TraceLog::flush() const {
    std::unique_lock lock(mutex_);
    const std::uint64_t wanted = recorded_;
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return built_ >= wanted; });
}

std::string TraceLog::jsonLines() const {
    std::lock_guard lock(mutex_);
    std::string text;
    text.reserve(entryBytes_);
    for (const Kept& e : entries_) text += e.entry.dump() + "\n";
    return text;
}

json TraceLog::recent(std::size_t count, std::size_t maxBytes) const {
    std::lock_guard lock(mutex_);
    std::size_t from = entries_.size(), bytes = 0;
    while (from > 0 && entries_.size() - from < count &&
           bytes + entries_[from - 1].bytes <= maxBytes)
        bytes += entries_[--from].bytes;
    json list = json::array();
    for (std::size_t i = from; i < entries_.size(); ++i) list.push_back(entries_[i].entry);
    return list;
}

}  // namespace kalo::web
