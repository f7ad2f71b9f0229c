#pragma once

// The trace of the bridge's transactions, as the panel shows them: the last ones kept (a bounded
// ring) for pages that open later and for the JSON-lines export, each new one passed on.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "kalo/Bridge.h"

namespace kalo::web {

using nlohmann::json;

/// {"time": ISO 8601 UTC with microseconds, "us": duration, "messages": [{"address", "dir": "w"
/// or "r", "bytes"}], "ack": "ACK" | "NACK", "error": the tool's words (only on failure)}.
json traceEntry(const kalo::TransferRecord& record);

class TraceLog {
  public:
    TraceLog(std::size_t keep, std::function<void(const json&)> onEntry);

    /// The observer to give the bridge; it runs with the bridge's lock held and never uses it.
    void record(const kalo::TransferRecord& record);

    /// The kept entries, oldest first, one JSON object a line.
    std::string jsonLines() const;
    json recent(std::size_t count) const;

  private:
    std::size_t keep_;
    std::function<void(const json&)> onEntry_;
    mutable std::mutex mutex_;
    std::deque<json> entries_;
};

}  // namespace kalo::web
