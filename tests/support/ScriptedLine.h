#pragma once

// The bridge's end of the line a ScriptedBridge serves on. On Linux that is a real
// pseudo-terminal, so the library's own POSIX device is under test too; on Windows, which has
// none, it is a line in memory that the library reaches through its serial device seam.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace kalo::test {

class ScriptedLine {
  public:
    enum class Wait { Readable, Nothing, Woken };

    virtual ~ScriptedLine() = default;
    /// The device the library opens to reach this line.
    virtual const std::string& path() const = 0;
    /// Waits up to `limit` for a byte from the host; a wake() ends the wait early.
    virtual Wait waitReadable(std::chrono::milliseconds limit) = 0;
    /// Takes one byte the host wrote, if one is there.
    virtual bool read(std::uint8_t& byte) = 0;
    /// Hands one byte to the host; false once the line is down.
    virtual bool write(std::uint8_t byte) = 0;
    /// Bytes handed to the host and not yet read by it.
    virtual std::size_t waitingAtHost() = 0;
    /// Takes the line down for good, as an unplugged adapter: the host's calls fail.
    virtual void hangUp() = 0;
    virtual bool up() const = 0;
    /// Ends a waitReadable() in progress.
    virtual void wake() = 0;
};

std::unique_ptr<ScriptedLine> makePseudoTerminalLine();
/// A line in memory; while it lives, the library's ports open it by its path() (any other path
/// still opens a real device).
std::unique_ptr<ScriptedLine> makeMemoryLine();

/// The line this system's scripted bridges serve on.
inline std::unique_ptr<ScriptedLine> makeScriptedLine() {
#if defined(_WIN32)
    return makeMemoryLine();
#else
    return makePseudoTerminalLine();
#endif
}

}  // namespace kalo::test
