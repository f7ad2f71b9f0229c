#pragma once

// The bus server: one process owns the bus (a kalo::Bridge, or any kalo::I2cBus) and serves its
// transactions to clients on a Unix stream socket, one request per transaction, answered in
// order (the protocol is in Protocol.h). The bus runs one transaction at a time, so two clients
// never interleave inside one; a client that stops mid-request, sends garbage or goes away is
// dropped alone.
//
//   kalo::Bridge bridge("/dev/ttyUSB0");
//   kalo::busserver::BusServer server(bridge, "/run/user/1000/kalo.sock");
//   std::thread serving([&] { server.run(); });
//   ...
//   server.stop();
//   serving.join();

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "kalo/I2cBus.h"

namespace kalo::busserver {

class BusServer {
  public:
    struct Limits {
        /// Connections beyond this wait in the listen queue until one ends.
        std::size_t maxClients = 64;
        /// A client that stops in the middle of a request for this long is dropped, so that
        /// stalled clients cannot hold every connection.
        std::chrono::milliseconds stalledRequestLimit{10000};
    };

    /// Binds and listens on `socketPath` at once, so clients may connect as soon as this
    /// returns. A stale socket file (nobody listening) is replaced; a live one, or a path that is
    /// not a socket, is refused with std::runtime_error saying so.
    BusServer(I2cBus& bus, std::string socketPath, Limits limits);
    BusServer(I2cBus& bus, std::string socketPath)
        : BusServer(bus, std::move(socketPath), Limits{}) {}
    /// Closes every connection and removes the socket file (if it is still this server's).
    ~BusServer();
    BusServer(const BusServer&) = delete;
    BusServer& operator=(const BusServer&) = delete;

    /// Serves on the calling thread until stop().
    void run();
    /// Ends run() soon. Safe from any thread and from a signal handler.
    void stop() noexcept;

    const std::string& socketPath() const noexcept;
    std::size_t clientCount() const noexcept;
    /// Requests answered since the start.
    std::uint64_t requestCount() const noexcept;

    /// Transactions that failed because the bridge did not answer or went away (not those a
    /// chip refused), and the description of the last one.
    struct LinkFailures {
        std::uint64_t count = 0;
        std::string last;
    };
    LinkFailures linkFailures() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kalo::busserver
