#pragma once

// Ports inside this process: the far end of a serial line that is no device but an object of
// this program, such as a simulated bridge where there are no pseudo-terminals (Windows). While
// an offer lives, a Bridge opened on its name (or a port number mapped to it, or the cls*_v100
// classes' port) talks to that object through the library's own link and exchange, timeouts and
// all, as it would to a device on a wire.
//
//   auto line = std::make_shared<MyLine>();            // implements kalo::InProcessPort
//   kalo::InProcessPortOffer offer("inprocess:bench", line);
//   kalo::Bridge bridge(offer.name());

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "kalo/Export.h"

namespace kalo {

/// What the names of in-process ports begin with.
inline constexpr std::string_view kInProcessPortPrefix = "inprocess:";

/// The far end of an in-process port. The port calls it from the thread of whichever call is
/// using it, one call at a time; none may wait past the deadline it is given.
class KALO_EXPORT InProcessPort {
  public:
    virtual ~InProcessPort();
    /// Takes the host's bytes, all of them, in order; false when the line is down.
    virtual bool write(std::span<const std::uint8_t> bytes) = 0;
    /// Bytes from the far end waiting to be read.
    virtual std::size_t waiting() = 0;
    /// Takes up to buffer.size() of them; the number taken.
    virtual std::size_t read(std::span<std::uint8_t> buffer) = 0;
    /// Waits until a byte is waiting, the line goes down, or `deadline`.
    virtual void waitReadable(std::chrono::steady_clock::time_point deadline) = 0;
    /// Drops the bytes waiting.
    virtual void discardInput() = 0;
    /// False once the far end went away, as an unplugged adapter: the port then fails with
    /// SERIAL_DEVICE_DISCONNECTED.
    virtual bool connected() = 0;
};

/// Offers an in-process port under a name while it lives. One port at a time may have it open,
/// as one program at a time has a COM port; another open is SERIAL_PORT_IN_USE.
class KALO_EXPORT InProcessPortOffer {
  public:
    /// Raises kalo::Error SERIAL_INVALID_SETTING for a name without the prefix
    /// ("inprocess:NAME") or with nothing after it, for a null port, and for a name offered
    /// already.
    InProcessPortOffer(std::string name, std::shared_ptr<InProcessPort> port);
    /// Withdraws the offer: an open from now on is SERIAL_CANNOT_OPEN; a port open on it keeps
    /// its line until it closes.
    ~InProcessPortOffer();
    InProcessPortOffer(const InProcessPortOffer&) = delete;
    InProcessPortOffer& operator=(const InProcessPortOffer&) = delete;

    const std::string& name() const { return name_; }

  private:
    std::string name_;
};

}  // namespace kalo
