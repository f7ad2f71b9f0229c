#pragma once

// The bridge's end of its line to the host: a pseudo-terminal (PseudoTerminalLine.cpp), which
// any program opens by its path, or a line in memory (MemoryLine.cpp), which a host in this
// process reaches through a HostPort. Only the bridge's thread calls these, except wake().

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kalo::sim {
class HostPort;
}

namespace kalo::sim::detail {

class BridgeLine {
  public:
    using Clock = std::chrono::steady_clock;

    virtual ~BridgeLine() = default;

    /// Plugs in on a line of its own (a new terminal, a new line in memory); unplug() first.
    virtual void plugIn() = 0;
    /// Unplugs, as an unplugged adapter: the host's end fails from now on.
    virtual void unplug() = 0;
    virtual bool pluggedIn() const = 0;
    /// Where a host opens the line: the terminal's path; empty for a line in memory.
    virtual std::string devicePath() const = 0;
    /// The host's end of a line in memory; null for a terminal.
    virtual std::shared_ptr<HostPort> hostPort() const { return nullptr; }

    /// Takes up to `size` bytes the host wrote; 0 when none are there.
    virtual std::size_t read(std::uint8_t* buffer, std::size_t size) = 0;
    /// Hands bytes to the host: the number the line took (0: no room now, wait for it), or
    /// nothing when no host can hear them any more.
    virtual std::optional<std::size_t> write(const std::uint8_t* bytes, std::size_t count) = 0;
    /// Waits until the host wrote, there is room for the host (with `forRoom`), wake() was
    /// called, or `deadline` (without one, as long as it takes).
    virtual void wait(std::optional<Clock::time_point> deadline, bool forRoom) = 0;
    /// Ends the wait() in progress, or the next one; from any thread.
    virtual void wake() = 0;
};

#if !defined(_WIN32)
std::unique_ptr<BridgeLine> makePseudoTerminalLine();
#endif
std::unique_ptr<BridgeLine> makeMemoryLine();

}  // namespace kalo::sim::detail
