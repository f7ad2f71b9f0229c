#pragma once

// The panel's way to the bridge. Every use of the bus goes through run(), which turns the
// library's errors into the tool's words and notices when the bridge itself is gone (unplugged,
// not answering): from then on the bus is reported unavailable at once, instead of each poll
// waiting out its timeout, until reopen() finds the bridge back.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "kalo/Bridge.h"

namespace kalo::web {

using nlohmann::json;

/// A failure to report as it happened: the library's error or the panel's own refusal.
struct BusFailure : std::runtime_error {
    explicit BusFailure(json what)
        : std::runtime_error(what.value("text", std::string("failure"))),
          details(std::move(what)) {}
    json details;
};

/// The library error as the `kalo` tool words it: "error 0x8004020A from SOURCE: DESCRIPTION".
json errorJson(const kalo::Error& error);
json errorJson(std::int32_t number, const std::string& source, const std::string& description);
std::string hexNumber(std::int32_t number);

class BusGateway {
  public:
    /// `onStatus` hears every change of connected(); `reopenBridge`, when given, opens the bridge
    /// again in place of Bridge::reopen() (true when it is back).
    BusGateway(kalo::Bridge& bridge, std::function<void(const json&)> onStatus,
               std::function<bool()> reopenBridge = {});

    /// Runs `work` with the bridge. Throws BusFailure: the library's error, or "bridge
    /// unavailable" while it is gone.
    void run(const std::function<void(kalo::Bridge&)>& work);

    bool connected() const;
    /// While disconnected: the failure run() throws (the details of a BusFailure).
    std::optional<json> unavailable() const;
    /// A failure of the link that happened elsewhere (a poll loop's reading that began at
    /// `began`): the bridge is gone, unless it was reopened since that reading began.
    void linkFailed(const json& error, std::chrono::system_clock::time_point began);
    /// {connected, device, error}
    json status() const;
    /// While disconnected: tries to open the bridge again; true when it is back.
    bool reopen();

  private:
    void lost(const json& error);

    kalo::Bridge& bridge_;
    std::function<void(const json&)> onStatus_;
    std::function<bool()> reopenBridge_;
    mutable std::mutex mutex_;
    bool connected_ = true;
    json lastError_;
    std::string device_;
    std::chrono::system_clock::time_point reopened_{};
};

}  // namespace kalo::web
