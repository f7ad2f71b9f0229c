#pragma once

// The library's side of the bus server's socket (busserver/Protocol.h): finding a live server
// and carrying a transaction to it, for Bridges on a device that `kalo serve` holds.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kalo/I2cMessage.h"
#include "kalo/MuxedBus.h"
#include "protocol/Protocol.h"

namespace kalo::detail {

/// True when something accepts connections on the socket `path`.
bool serverAnswers(const std::string& path);

/// True when `path` names a Unix socket (a bus server's, given as the device itself: one that
/// `kalo serve --socket` made, or an ssh -L forward of it), not a serial device.
bool namesSocket(const std::string& path);

/// A connection to a bus server, carrying whole transactions.
class ServedLink {
  public:
    /// Connects; SERIAL_CANNOT_OPEN when nobody answers.
    explicit ServedLink(std::string socketPath);
    ~ServedLink();
    ServedLink(const ServedLink&) = delete;
    ServedLink& operator=(const ServedLink&) = delete;

    const std::string& socketPath() const { return socketPath_; }
    /// Connects again (after the server restarted).
    void reconnect();
    /// One transaction on the server's bus; read messages are filled in (a block read shortened
    /// to what arrived). Errors are the server's, with their number and description; a server
    /// gone is SERIAL_DEVICE_DISCONNECTED, one that stops answering SERIAL_COMMUNICATION_TIMEOUT.
    void transfer(std::span<I2cMessage> messages);
    /// One transaction on a mux's channel (or on the segment itself for nullptr): the server
    /// selects, runs and deselects it as one, with the selections it keeps for every client.
    void transfer(std::span<I2cMessage> messages, const MuxChannel* channel);

  private:
    /// Connects and says Hello: this client hears the server's notices, so that behind another's
    /// long transaction (or during its own) it waits as long as the bus works, and no longer.
    void connect();
    void disconnect() noexcept;
    /// Sends `frame` and returns the reply after the notices before it; `busBytes` adds a
    /// millisecond a byte to the first wait.
    busserver::protocol::Reply request(const std::vector<std::uint8_t>& frame,
                                       std::size_t busBytes);
    [[noreturn]] void gone(const std::string& why);
    /// The reply's payload; a refusal raised with its number and the server's description.
    std::vector<std::uint8_t> payloadOf(busserver::protocol::Reply reply);
    /// Sets the connection's channel on the server when it is not the one asked for.
    void route(const MuxChannel* channel);

    std::string socketPath_;
    int fd_ = -1;
    std::chrono::milliseconds timeout_{30000};
    /// The channel the server runs this connection's transactions on; a new connection has none.
    std::optional<MuxChannel> routed_;
};

}  // namespace kalo::detail
