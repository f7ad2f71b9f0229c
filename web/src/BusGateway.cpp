#include "BusGateway.h"

#include <cstdio>

#include "kalo/Errno.h"

namespace kalo::web {

std::string hexNumber(std::int32_t number) {
    char text[16];
    // The cast prints a negative number as its 32-bit pattern, always eight digits; with "0x" and
    // the terminator that takes 11 of the 16 bytes.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(number));
    return text;
}

json errorJson(const kalo::Error& error) {
    return {{"number", hexNumber(error.number())},
            {"source", error.source()},
            {"description", error.description()},
            {"text", "error " + hexNumber(error.number()) + " from " + error.source() + ": " +
                         error.description()}};
}

BusGateway::BusGateway(kalo::Bridge& bridge, std::function<void(const json&)> onStatus)
    : bridge_(bridge), onStatus_(std::move(onStatus)) {
    // Without a device path the gateway is still built, and device_ stays empty.
    try {
        device_ = bridge_.devicePath();
    } catch (const kalo::Error&) {
    }
}

void BusGateway::run(const std::function<void(kalo::Bridge&)>& work) {
    {
        std::lock_guard lock(mutex_);
        if (!connected_) {
            json details = lastError_;
            details["text"] = "the bridge is unavailable (" +
                              lastError_.value("text", std::string("gone")) +
                              "); the panel reopens it when it is back";
            details["unavailable"] = true;
            throw BusFailure(details);
        }
    }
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
        // Several threads may report the same loss; the first one stores its error and notifies,
        // the others return here.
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
    try {
        bridge_.reopen();
        // A STOP proves the bridge answers, not only that the device opened.
        bridge_.stop();
    } catch (const kalo::Error& error) {
        std::lock_guard lock(mutex_);
        lastError_ = errorJson(error);
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        connected_ = true;
        lastError_ = nullptr;
    }
    onStatus_(status());
    return true;
}

}  // namespace kalo::web
