#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kalo_sim/kalo_sim.h"

namespace kalo::sim::testing {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

/// A plain serial client on the slave side of the simulator's pseudo-terminal: it writes raw
/// command bytes and reads what comes back, knowing nothing of the library.
class RawClient {
  public:
    explicit RawClient(const std::string& path);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    void write(const Bytes& bytes);
    /// Reads until n bytes have come or the timeout has passed; returns what came.
    Bytes read(std::size_t n, std::chrono::milliseconds timeout = 1000ms);
    /// Everything that arrives until the line has been quiet for the given time.
    Bytes drain(std::chrono::milliseconds quiet = 30ms);
    /// One exchange: writes the command (and data byte) and reads the reply's usual length.
    Bytes cmd(const Bytes& command, std::chrono::milliseconds timeout = 1000ms);

    // Bus primitives; each expects a status of 0x00.
    void start();
    void restart();
    void stop();
    /// 0x91: returns the acknowledge code.
    std::uint8_t send(std::uint8_t byte);
    /// 0xA1 (ack = true) or 0xA2.
    std::uint8_t receive(bool ack);

    /// START, write address, bytes, STOP. True when every byte was acknowledged; stops sending at
    /// the first NACK.
    bool writeTo(std::uint8_t address, const Bytes& bytes);
    /// START, write address, prefix (pointer or command), REPEATED START, read address, n bytes
    /// (MASTER ACK on all but the last), STOP. With an empty prefix the write part is left out.
    Bytes readFrom(std::uint8_t address, const Bytes& prefix, std::size_t n);
    /// True when the chip acknowledges its write address (START, address, STOP).
    bool probe(std::uint8_t address);

    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

/// The length of a command's reply.
std::size_t replyLength(std::uint8_t command);

/// A bridge with the default population at a quick time scale, and a client on it.
struct BridgeWithClient {
    explicit BridgeWithClient(double timeScale = 0.01);
    std::unique_ptr<SimulatedBridge> bridge;
    std::unique_ptr<RawClient> client;
};

}  // namespace kalo::sim::testing
