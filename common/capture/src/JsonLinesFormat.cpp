// JSON lines: one object a transaction, as the web panel's trace export, with every byte of every
// message.

#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "CaptureFormat.h"

namespace kalo::capture {

namespace {

// UTC from the calendar of <chrono>: no gmtime_r, which Windows' C library has not.
std::string isoTime(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto micros = floor<microseconds>(t);
    const auto day = floor<days>(micros);
    const year_month_day date{day};
    const hh_mm_ss time{micros - day};
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%06lldZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()),
                  static_cast<long long>(time.subseconds().count()));
    return text;
}

class JsonLinesFormat final : public CaptureFile::Format {
  public:
    explicit JsonLinesFormat(const std::string& path) : out_(path) {}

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
        // An error's text may carry a device path that is not UTF-8: shown with U+FFFD. One
        // write a line, as kalo log writes its rows.
        out_.write(entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n');
    }

    void close() override { out_.close(); }

  private:
    CaptureOutput out_;
};

}  // namespace

std::unique_ptr<CaptureFile::Format> jsonLinesFormat(const std::string& path) {
    return std::make_unique<JsonLinesFormat>(path);
}

}  // namespace kalo::capture
