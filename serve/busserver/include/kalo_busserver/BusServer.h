#pragma once

// The bus server: one process owns the bus (a kalo::Bridge, or any kalo::I2cBus) and serves its
// transactions to clients on a Unix stream socket, one request per transaction, answered in
// order (the protocol is in Protocol.h). The bus runs one transaction at a time, so two clients
// never interleave inside one; the clients with a request waiting take turns, one transaction
// each per round. A client that stops mid-request, sends garbage or goes away is dropped alone.
//
// One thread serves every client from one event loop: an idle connection costs a file
// descriptor and a few bytes, never a thread, and holds up no one, as an open /dev/i2c-N file
// holds up no one. The transactions run on a thread of their own, so the loop goes on meanwhile:
// it answers what needs no bus, takes and refuses connections, tells the clients that hear
// notices how long to wait (the time derived from what the bus's commands cost), and gives up
// the rest of a transaction whose client has gone. Only this process's user, root and (with
// Access::group) one group may connect: the socket file is made 0600 (0660 for a group) whatever
// the umask, and the peer's credentials are checked on every connection.
//
//   kalo::Bridge bridge("/dev/ttyUSB0");
//   kalo::busserver::BusServer server(bridge, "/run/user/1000/kalo.sock");
//   std::thread serving([&] { server.run(); });
//   ...
//   server.stop();
//   serving.join();

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kalo/I2cBus.h"

namespace kalo::busserver {

class BusServer {
  public:
    struct Limits {
        /// Clients at once; 0: as many as the process's file-descriptor limit allows. A client
        /// past the limit is refused at once: its connection is closed with a refusal (ENFILE)
        /// as the reply to its first request, never left waiting.
        std::size_t maxClients = 0;
        /// A client that stops in the middle of a request, or leaves its reply unread, for this
        /// long is dropped. The time counts from the request's first byte, not from its last.
        std::chrono::milliseconds stalledRequestLimit{10000};
        /// What one of the bus's commands is taken to cost until commandTook() (or a finished
        /// transaction) measured it: a USB adapter's latency timer, say.
        std::chrono::microseconds commandCost{1000};
        /// Clients at once of one user other than the server's own and root (a member of
        /// Access::group), so that no member can take every place.
        std::size_t maxClientsPerGroupMember = 16;
    };

    struct Access {
        /// Members of this group may connect too (a lab's group, for a socket outside the
        /// user's private runtime folder): the socket file is then 0660 and this group's. The
        /// server's user must belong to it (or be root).
        std::optional<gid_t> group;
    };

    /// Binds and listens on `socketPath` at once, so clients may connect as soon as this
    /// returns. A stale socket file (nobody listening) is replaced; a live one, or a path that is
    /// not a socket, is refused with std::runtime_error saying so.
    BusServer(I2cBus& bus, std::string socketPath, Limits limits, Access access);
    BusServer(I2cBus& bus, std::string socketPath, Limits limits)
        : BusServer(bus, std::move(socketPath), limits, Access{}) {}
    BusServer(I2cBus& bus, std::string socketPath)
        : BusServer(bus, std::move(socketPath), Limits{}, Access{}) {}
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
    /// Connections refused since the start: peers that are not allowed, or past the limit.
    std::uint64_t refusedCount() const noexcept;

    /// Transactions that failed because the bridge did not answer or went away (not those a
    /// chip refused), and the description of the last one.
    struct LinkFailures {
        std::uint64_t count = 0;
        std::string last;
    };
    LinkFailures linkFailures() const;

    /// One of the bus's commands took `duration` (the bridge's exchange observer): how long a
    /// client is told to wait is derived from what they cost. Safe from any thread.
    void commandTook(std::chrono::nanoseconds duration) noexcept;
    /// True on the server's bus thread once the client of the transaction it runs has gone (or the
    /// server ends): the bus's interrupt check (Bridge::setInterruptCheck) gives up the rest of it.
    static bool transactionAbandoned() noexcept;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kalo::busserver
