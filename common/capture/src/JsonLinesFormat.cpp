// JSON lines: the recording of kalo_recording/Recording.h, a header and then one object a
// transaction, with every byte of every message, its acknowledges and where it failed.

#include <algorithm>
#include <chrono>

#include "CaptureFormat.h"
#include "kalo_recording/Recording.h"

namespace kalo::capture {

namespace {

std::int64_t epochMicros(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

class JsonLinesFormat final : public CaptureFile::Format {
  public:
    explicit JsonLinesFormat(const std::string& path)
        : out_(path), started_(epochMicros(std::chrono::system_clock::now())) {
        recording::Header header;
        header.started = recording::isoTime(started_);
        out_.write(recording::headerLine(header) + '\n');
    }

    void add(const BusTransaction& transaction) override {
        // A reset, or an acknowledge asked for outside any transaction, put nothing on the bus.
        if (transaction.conditions.empty() && !transaction.failed) return;
        recording::Transaction entry;
        const std::int64_t began = epochMicros(transaction.began);
        entry.time = recording::isoTime(began);
        entry.atMicros = std::max<std::int64_t>(0, began - started_);
        entry.durationMicros =
            std::chrono::duration_cast<std::chrono::microseconds>(transaction.duration).count();
        for (const auto& m : messagesOf(transaction))
            entry.messages.push_back({m.address, m.read, m.bytes, m.addressAcked, m.nackAt});
        entry.ack = transaction.failed ? "error" : transaction.anyNack() ? "NACK" : "ACK";
        if (transaction.failed) {
            entry.error = transaction.error.empty() ? "failed" : transaction.error;
            entry.errorAt = failurePoint(transaction);
        }
        // One write a line, as kalo log writes its rows.
        out_.write(recording::transactionLine(entry) + '\n');
    }

    void close() override { out_.close(); }

  private:
    CaptureOutput out_;
    std::int64_t started_;
};

}  // namespace

std::unique_ptr<CaptureFile::Format> jsonLinesFormat(const std::string& path) {
    return std::make_unique<JsonLinesFormat>(path);
}

}  // namespace kalo::capture
