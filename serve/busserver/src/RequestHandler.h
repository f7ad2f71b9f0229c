#pragma once

// Decodes one request, runs it on the bus with the settings of the connection it came on, and
// encodes the reply. i2c-dev's rules for the arguments are checked here, on the server's side of
// the socket, so no client can get past them.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kalo/I2cBus.h"
#include "kalo/MuxedBus.h"

namespace kalo::busserver {

/// What i2c-dev keeps per open file: the address and the flags of its client.
struct ClientSettings {
    std::uint16_t address = 0;
    bool tenBit = false;
    bool pec = false;
    /// The client's Hello said it hears notices (protocol::kNotice).
    bool hearsNotices = false;
    /// The mux channel its transactions run on (protocol::kOptionMuxChannel); none: the bus.
    std::optional<MuxChannel> channel;
};

/// What i2c-dev sets on the adapter for everyone: kept and reported, not used by the bridge
/// (it has its own reply timeout, and the bus has no arbitration to retry after).
struct AdapterSettings {
    std::uint64_t retries = 0;
    std::uint64_t timeout10ms = 100;
};

class RequestHandler {
  public:
    /// Finds the settings of another connection by its client's socket name (for Clone).
    using FindSettings = std::function<const ClientSettings*(std::string_view name)>;

    RequestHandler(I2cBus& bus, FindSettings find) : bus_(bus), find_(std::move(find)) {}

    /// The reply frame to the request `body`.
    std::vector<std::uint8_t> handle(std::span<const std::uint8_t> body, ClientSettings& client);

    /// True when the request runs a transaction on the bus; the others only read or change the
    /// connection's settings, and are answered at once whatever the bus is doing.
    static bool usesBus(std::span<const std::uint8_t> body);
    /// About how many of the bridge's commands the request takes (a START, an address, a byte:
    /// one each), which the time it may take is derived from; at least 1.
    static std::size_t commandsOf(std::span<const std::uint8_t> body);

    const AdapterSettings& adapter() const { return adapter_; }

    /// Failures of the link to the bridge (timeouts, the device gone): their count and the last
    /// one's description. Safe from any thread.
    std::pair<std::uint64_t, std::string> linkFailures() const;

  private:
    std::vector<std::uint8_t> transfer(I2cBus& bus, std::span<const std::uint8_t> body,
                                       const ClientSettings& client);
    std::vector<std::uint8_t> smbus(I2cBus& bus, std::span<const std::uint8_t> body,
                                    const ClientSettings& client);
    std::vector<std::uint8_t> plainRead(I2cBus& bus, std::span<const std::uint8_t> body,
                                        const ClientSettings& client);
    void plainWrite(I2cBus& bus, std::span<const std::uint8_t> body, const ClientSettings& client);
    void setOption(std::span<const std::uint8_t> body, ClientSettings& client);
    void clone(std::span<const std::uint8_t> body, ClientSettings& client);

    I2cBus& bus_;
    FindSettings find_;
    AdapterSettings adapter_;
    mutable std::mutex failuresMutex_;
    std::uint64_t linkFailureCount_ = 0;
    std::string lastLinkFailure_;
};

}  // namespace kalo::busserver
