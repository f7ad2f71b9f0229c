#include "TraceLog.h"

#include <cstdio>
#include <ctime>

#include "BusGateway.h"

namespace kalo::web {

namespace {

std::string isoTime(std::chrono::system_clock::time_point t) {
    auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    // 1,500,000 microseconds split into second 1 and fraction 500000, printed as
    // 1970-01-01T00:00:01.500000Z.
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

json traceEntry(const kalo::TransferRecord& record) {
    json messages = json::array();
    for (const auto& m : record.messages)
        messages.push_back({{"address", m.address},
                            {"dir", m.isRead() ? "r" : "w"},
                            {"bytes", std::vector<std::uint8_t>(m.data.begin(), m.data.end())}});
    json entry = {
        {"time", isoTime(record.began)},
        {"us", std::chrono::duration_cast<std::chrono::microseconds>(record.duration).count()},
        {"messages", messages}};
    if (record.error == nullptr) {
        entry["ack"] = "ACK";
    } else {
        auto n = record.error->number();
        entry["ack"] =
            n == kalo::TRANSFER_ADDRESS_NACK || n == kalo::TRANSFER_DATA_NACK ? "NACK" : "error";
        entry["error"] = errorJson(*record.error)["text"];
    }
    return entry;
}

TraceLog::TraceLog(std::size_t keep, std::function<void(const json&)> onEntry)
    : keep_(keep), onEntry_(std::move(onEntry)) {}

void TraceLog::record(const kalo::TransferRecord& record) {
    json entry = traceEntry(record);
    {
        std::lock_guard lock(mutex_);
        if (entries_.size() >= keep_) entries_.pop_front();
        entries_.push_back(entry);
    }
    onEntry_(entry);
}

std::string TraceLog::jsonLines() const {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const json& e : entries_) text += e.dump() + "\n";
    return text;
}

json TraceLog::recent(std::size_t count) const {
    std::lock_guard lock(mutex_);
    json list = json::array();
    std::size_t from = entries_.size() > count ? entries_.size() - count : 0;
    for (std::size_t i = from; i < entries_.size(); ++i) list.push_back(entries_[i]);
    return list;
}

}  // namespace kalo::web
