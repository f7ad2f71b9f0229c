#pragma once

// Asks what is behind a bus server's socket path, never waiting longer than it is told: a
// server that serves this user, one that refuses it, a stale file that nobody listens on, or a
// server too busy to answer. The server uses it before it replaces a socket file; `kalo run
// --socket` before it starts a program on a server elsewhere.

#include <chrono>
#include <string>

namespace kalo::busserver {

struct ProbeResult {
    enum class State {
        /// A bus server answered and serves this user.
        Serving,
        /// Something accepted the connection (Probe::connectOnly asks no further).
        Listening,
        /// This user is refused: by the file's permissions, or by the server's check of who
        /// connects.
        Refused,
        /// Something listens but did not take the connection or answer within the time.
        Busy,
        /// The server would serve this user, but has no room for another client now (its limit
        /// of clients, or of file descriptors).
        Full,
        /// Nothing there, or a socket file that nobody listens on any more.
        Nothing,
    };
    State state = State::Nothing;
    /// In words, for a message: the server's refusal, or the error of connect().
    std::string detail;
};

enum class Probe {
    /// Connect only: enough to tell a live socket from a stale one.
    connectOnly,
    /// Connect and send one request that changes nothing: tells whether this user is served.
    askServer,
};

ProbeResult probeServer(const std::string& socketPath, Probe how,
                        std::chrono::milliseconds timeout);

}  // namespace kalo::busserver
