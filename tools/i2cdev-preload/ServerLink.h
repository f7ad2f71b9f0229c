#pragma once

// The client side of the bus server's socket: connecting, and one request and its reply with a
// deadline, so that a server that stopped answering never hangs the program.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "protocol/Protocol.h"

namespace kalo::preload {

/// A connected socket to the server at `path`, bound to an abstract name of its own (so that a
/// process that inherits it can name it to the server), or -1 with errno set.
int connectToServer(const std::string& path, bool closeOnExec);

/// The name the server knows a connection's client end by; empty if it has none.
std::string socketName(int fd);

/// True when `fd` is a socket connected to the server at `path` (or at its owner's door).
bool isConnectedTo(int fd, const std::string& path);

enum class LinkFailure { None, Gone, TimedOut, Garbled };

/// The Hello that opens a connection: it asks for the server's notices, by which a client waits
/// as long as the server's bus works (another program's long transaction, a slow adapter).
std::vector<std::uint8_t> helloFrame();

/// Sends the frame and waits for the reply until `timeout` has passed, or for as long as the
/// server's notices give.
LinkFailure exchange(int fd, const std::vector<std::uint8_t>& frame,
                     std::chrono::milliseconds timeout, busserver::protocol::Reply& reply);

}  // namespace kalo::preload
