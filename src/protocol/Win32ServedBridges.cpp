// Served bridges on Windows: there are none. The bus server (`kalo serve`) speaks on a Unix
// socket and is Linux's own, so no server can hold a COM port here: every Bridge opens its
// device itself, and the names of served bridges are refused in words.

#include "kalo/ServedBridges.h"
#include "protocol/ServedBridgeSockets.h"
#include "support/Trap.h"

namespace kalo {

namespace {

constexpr const char* kNoServedBridges =
    "There are no served bridges on Windows: kalo serve and its socket are Linux's own";

}  // namespace

std::string servedBridgeFolder(bool) {
    return detail::trap("kalo: servedBridgeFolder", []() -> std::string {
        detail::raise(SERIAL_CANNOT_OPEN, kNoServedBridges);
    });
}

std::string servedBridgeSocket(std::string_view, bool) {
    return detail::trap("kalo: servedBridgeSocket", []() -> std::string {
        detail::raise(SERIAL_CANNOT_OPEN, kNoServedBridges);
    });
}

std::string findServedBridge(std::string_view) {
    return {};
}

namespace detail {

bool serverAnswers(const std::string&) {
    return false;
}

bool namesSocket(const std::string&) {
    return false;  // no bus server's socket to name
}

// Never made (findServedBridge() finds none), but the shared links name it.
ServedLink::ServedLink(std::string socketPath) : socketPath_(std::move(socketPath)) {
    connect();
}

ServedLink::~ServedLink() = default;

void ServedLink::connect() {
    raise(SERIAL_CANNOT_OPEN, kNoServedBridges);
}

void ServedLink::disconnect() noexcept {}

void ServedLink::reconnect() {
    connect();
}

void ServedLink::transfer(std::span<I2cMessage>) {
    connect();
}

void ServedLink::transfer(std::span<I2cMessage>, const MuxChannel*) {
    connect();
}

}  // namespace detail

}  // namespace kalo
