#pragma once

// The trace of the bridge's transactions, as the panel shows them: the last ones kept for pages
// that open later and for the JSON-lines export, each new one passed on.
//
// A transaction may carry megabytes (42 messages of 8 KiB), and the bridge calls the observer with
// its lock held. So the observer only copies what the trace keeps of each message, its length and
// first bytes, and a thread of the trace's own turns that into JSON and passes it on. The kept
// entries are bounded by count and by bytes, and so is every answer taken from them.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kalo/Bridge.h"

namespace kalo::web {

using nlohmann::json;

/// What the trace keeps of one transaction: no more than a few bytes of each message.
struct TraceRecord {
    static constexpr std::size_t kBytesKept = 16;     ///< of each message
    static constexpr std::size_t kMessagesKept = 64;  ///< of each transaction (I2C_RDWR: 42)
    struct Message {
        std::uint16_t address = 0;
        bool read = false;
        std::size_t length = 0;  ///< the whole message's
        std::uint8_t kept = 0;   ///< how many of its first bytes are in `head`
        std::array<std::uint8_t, kBytesKept> head{};
    };
    std::chrono::system_clock::time_point began;
    std::chrono::nanoseconds duration{0};
    std::vector<Message> messages;
    std::size_t messageCount = 0;  ///< the transaction's, kept or not
    bool failed = false;
    std::int32_t errorNumber = 0;
    std::string errorText;  ///< the tool's words, when it failed

    static TraceRecord of(const kalo::TransferRecord& record);
};

/// {"time": ISO 8601 UTC with microseconds, "us": duration, "messages": [{"address", "dir": "w"
/// or "r", "length", "bytes": the first of them}], "messages_total" (only when some were left
/// out), "ack": "ACK" | "NACK" | "error", "error": the tool's words (only on failure)}.
json traceEntry(const TraceRecord& record);

class TraceLog {
  public:
    /// Keeps at most `keep` entries and `keepBytes` bytes of their JSON text.
    TraceLog(std::size_t keep, std::size_t keepBytes, std::function<void(const json&)> onEntry);
    ~TraceLog();
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    /// The observer to give the bridge: it runs with the bridge's lock held, copies a few bytes
    /// of each message and returns; it never uses the bridge.
    void record(const kalo::TransferRecord& record);

    /// The kept entries, oldest first, one JSON object a line.
    std::string jsonLines() const;
    /// The newest entries, at most `count` and `maxBytes` of JSON text, oldest first.
    json recent(std::size_t count, std::size_t maxBytes) const;
    /// Waits until every transaction recorded so far is an entry (for tests and the export).
    void flush() const;

  private:
    void pump(std::stop_token stop);

    struct Kept {
        json entry;
        std::size_t bytes;
    };

    std::size_t keep_;
    std::size_t keepBytes_;
    std::function<void(const json&)> onEntry_;
    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    std::deque<TraceRecord> pending_;  // recorded, not yet an entry
    std::deque<Kept> entries_;
    std::size_t entryBytes_ = 0;
    std::uint64_t recorded_ = 0, built_ = 0;
    std::jthread pump_;
};

}  // namespace kalo::web
