// JSON lines: one object a transaction, as the web panel's trace export, with every byte of every
// message.

#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "CaptureFormat.h"

namespace kalo::capture {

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

class JsonLinesFormat final : public CaptureFile::Format {
  public:
    explicit JsonLinesFormat(const std::string& path) : path_(path), out_(createFile(path)) {}

    void add(const BusTransaction& transaction) override {
        // A reset, or an acknowledge asked for outside any transaction, put nothing on the bus.
        if (transaction.conditions.empty() && !transaction.failed) return;
        nlohmann::json messages = nlohmann::json::array();
        for (const auto& m : messagesOf(transaction))
            messages.push_back({{"address", m.address},
                                {"dir", m.read ? "r" : "w"},
                                {"length", m.bytes.size()},
                                {"bytes", m.bytes}});
        nlohmann::json entry = {
            {"time", isoTime(transaction.began)},
            {"us",
             std::chrono::duration_cast<std::chrono::microseconds>(transaction.duration).count()},
            {"messages", messages},
            {"ack", transaction.failed      ? "error"
                    : transaction.anyNack() ? "NACK"
                                            : "ACK"}};
        if (transaction.failed) entry["error"] = transaction.error;
        out_ << entry.dump() << '\n';
    }

    void close() override { closeFile(out_, path_); }

  private:
    std::string path_;
    std::ofstream out_;
};

}  // namespace

std::unique_ptr<CaptureFile::Format> jsonLinesFormat(const std::string& path) {
    return std::make_unique<JsonLinesFormat>(path);
}

}  // namespace kalo::capture
