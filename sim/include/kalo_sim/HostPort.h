#pragma once

// The host's end of a simulated bridge's line in memory (SimulatedBridge::Builder::inMemory()):
// what a serial port does with the bridge's bytes, for a host in this process where there is no
// pseudo-terminal to open (Windows), or where none is wanted. All members are thread-safe.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace kalo::sim {

namespace detail {
struct MemoryLineState;
struct MemoryConnection;
}  // namespace detail

class HostPort {
  public:
    /// How many bytes each direction of the line holds unread, as a UART's and a driver's
    /// buffers do.
    static constexpr std::size_t kCapacity = 4096;

    HostPort(std::shared_ptr<detail::MemoryLineState> line,
             std::shared_ptr<detail::MemoryConnection> connection);
    ~HostPort();
    HostPort(const HostPort&) = delete;
    HostPort& operator=(const HostPort&) = delete;

    /// Hands the bytes to the bridge, in order, waiting while its side of the line is full (the
    /// bridge takes what arrives at once, whatever it does with it). False when the line is
    /// down; then nothing more is taken.
    bool write(std::span<const std::uint8_t> bytes);
    /// Bytes from the bridge waiting to be read; 0 once the line is down.
    std::size_t waiting() const;
    /// Takes up to buffer.size() of the bytes waiting; the number taken.
    std::size_t read(std::span<std::uint8_t> buffer);
    /// Waits until a byte is waiting, the line goes down, or `deadline`; true when a byte is
    /// waiting.
    bool waitReadable(std::chrono::steady_clock::time_point deadline);
    /// Drops the bytes waiting.
    void discardInput();
    /// False once the bridge hung up (SimulatedBridge::hangUp(), a HangUp fault, its end), for
    /// good: a reconnect() plugs in on a new line, with a HostPort of its own.
    bool connected() const;

  private:
    std::shared_ptr<detail::MemoryLineState> line_;
    std::shared_ptr<detail::MemoryConnection> connection_;
};

}  // namespace kalo::sim
