#include "BusGateway.h"

#include <cstdio>

#include "kalo/Errno.h"

namespace kalo::web {

std::string hexNumber(std::int32_t number) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(number));
    return text;
}

json errorJson(std::int32_t number, const std::string& source, const std::string& description) {
    return {{"number", hexNumber(number)},
            {"source", source},
            {"description", description},
            {"text", "error " + hexNumber(number) + " from " + source + ": " + description}};
}

json errorJson(const kalo::Error& error) {
    return errorJson(error.number(), error.source(), error.description());
}

BusGateway::BusGateway(kalo::Bridge& bridge, std::function<void(const json&)> onStatus,
                       std::function<bool()> reopenBridge)
    : bridge_(bridge), onStatus_(std::move(onStatus)), reopenBridge_(std::move(reopenBridge)) {
    try {
        device_ = bridge_.devicePath();
    } catch (const kalo::Error&) {
    }
}

std::optional<json> BusGateway::unavailable() const {
    std::lock_guard lock(mutex_);
    if (connected_) return std::nullopt;
    json details = lastError_;
    details["text"] = "the bridge is unavailable (" +
                      lastError_.value("text", std::string("gone")) +
                      "); the panel reopens it when it is back";
    details["unavailable"] = true;
    return details;
}

void BusGateway::linkFailed(const json& error, std::chrono::system_clock::time_point began) {
    {
        std::lock_guard lock(mutex_);
        // A reading that began before the bridge was opened again failed on the old link.
        if (began < reopened_) return;
    }
    lost(error);
}

void BusGateway::run(const std::function<void(kalo::Bridge&)>& work) {
    if (auto refusal = unavailable()) throw BusFailure(*refusal);
    try {
        work(bridge_);
    } catch (const kalo::Error& error) {
        json details = errorJson(error);
        if (kalo::linkLost(error.number())) lost(details);
        throw BusFailure(details);
    }
}

void BusGateway::lost(const json& error) {
    {
        std::lock_guard lock(mutex_);
        if (!connected_) return;
        connected_ = false;
        lastError_ = error;
    }
    onStatus_(status());
}

bool BusGateway::connected() const {
    std::lock_guard lock(mutex_);
    return connected_;
}

json BusGateway::status() const {
    std::lock_guard lock(mutex_);
    json j = {{"connected", connected_}, {"device", device_}};
    if (!connected_) j["error"] = lastError_;
    return j;
}

bool BusGateway::reopen() {
    if (connected()) return true;
    // Readings that began before this attempt used the old link: their failures are not news.
    const auto attempt = std::chrono::system_clock::now();
    try {
        if (reopenBridge_) {
            if (!reopenBridge_()) return false;  // the error stays the one that lost it
        } else {
            bridge_.reopen();
            // A STOP proves the bridge answers, not only that the device opened.
            bridge_.stop();
        }
    } catch (const kalo::Error& error) {
        std::lock_guard lock(mutex_);
        lastError_ = errorJson(error);
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        connected_ = true;
        lastError_ = nullptr;
        reopened_ = attempt;
    }
    onStatus_(status());
    return true;
}

}  // namespace kalo::web
