#pragma once

// Where a server of `kalo serve` listens: [ADDR:]PORT, loopback unless an address is given, and
// other machines only when the command line says so (--http-allow-remote, --metrics-allow-remote).

#include <string>

namespace kalo::tool {

struct ListenAddress {
    std::string host = "127.0.0.1";
    int port = 0;
    bool loopback() const;
};

/// "8080" (loopback), "127.0.0.1:8080", "0.0.0.0:8080", "[::1]:8080", "localhost:0". UsageError
/// naming `option` for a text that is none of these.
ListenAddress parseListenAddress(const std::string& text, const std::string& option);

/// UsageError unless the address is loopback or `allowRemote` (its option is `allowOption`).
void requireLoopbackUnless(const ListenAddress& address, bool allowRemote,
                           const std::string& option, const std::string& text,
                           const std::string& allowOption);

}  // namespace kalo::tool
