#include "serve/BridgeKeeper.h"

#include <sys/stat.h>

#include <cstdio>

#include "kalo/Errno.h"

namespace kalo::tool {

namespace {

std::string errorText(const kalo::Error& error) {
    char number[16];
    std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(error.number()));
    return std::string("error ") + number + " from " + error.source() + ": " + error.description();
}

}  // namespace

BridgeKeeper::BridgeKeeper(kalo::Bridge& bridge, std::string description,
                           kalo::ObserverFanOut<kalo::TransferRecord>& transfers,
                           kalo::ObserverFanOut<kalo::ExchangeRecord>& exchanges, Log log)
    : bridge_(bridge), description_(std::move(description)), log_(std::move(log)) {
    opened_ = identityOf(bridge_.devicePath());
    // The observers run with the bridge's lock held: they only take note, the thread reopens.
    transfers_ = transfers.add([this](const kalo::TransferRecord& r) { failed(r.error); });
    exchanges_ = exchanges.add([this](const kalo::ExchangeRecord& r) { failed(r.error); });
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

BridgeKeeper::~BridgeKeeper() {
    transfers_.reset();
    exchanges_.reset();
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

bool BridgeKeeper::connected() const {
    std::lock_guard lock(mutex_);
    return connected_;
}

BridgeKeeper::DeviceIdentity BridgeKeeper::identityOf(const std::string& path) {
    struct stat info {};
    // Only a device file is watched: a name of the simulator's own, or a bus server's socket,
    // is not a device that can go.
    if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return {};
    return {true, static_cast<unsigned long long>(info.st_ino),
            static_cast<unsigned long long>(info.st_rdev)};
}

void BridgeKeeper::failed(const kalo::Error* error) {
    if (error == nullptr || !kalo::linkLost(error->number())) return;
    lost(errorText(*error));
}

void BridgeKeeper::lost(const std::string& why) {
    {
        std::lock_guard lock(mutex_);
        if (!connected_) return;
        connected_ = false;
    }
    log_("lost " + description_ + " (" + why + "); opening it again every second until it answers");
    wake_.notify_all();
}

bool BridgeKeeper::attempt() {
    if (connected()) return true;
    try {
        bridge_.reopen();
        // A STOP proves that the bridge answers, not only that its device opened.
        bridge_.stop();
    } catch (const kalo::Error&) {
        return false;
    }
    opened_ = identityOf(bridge_.devicePath());
    {
        std::lock_guard lock(mutex_);
        connected_ = true;
    }
    log_(description_ + " answers again");
    return true;
}

bool BridgeKeeper::reopen() {
    std::lock_guard lock(attemptMutex_);
    return attempt();
}

void BridgeKeeper::run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        bool up = false;
        {
            std::unique_lock lock(mutex_);
            // While the bridge is up, a look at its device file a second; once it is lost, an
            // attempt at once, then one a second.
            if (connected_)
                wake_.wait_for(lock, stop, kReopenEvery, [this] { return !connected_; });
            up = connected_;
        }
        if (stop.stop_requested()) return;
        if (up) {
            std::unique_lock attempting(attemptMutex_);
            if (!opened_.present) continue;
            const DeviceIdentity now = identityOf(bridge_.devicePath());
            if (now == opened_) continue;
            attempting.unlock();
            lost(now.present ? "another device is at its path" : "its device is gone");
        }
        {
            std::lock_guard lock(attemptMutex_);
            if (attempt()) continue;
        }
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, stop, kReopenEvery, [] { return false; });
    }
}

}  // namespace kalo::tool
