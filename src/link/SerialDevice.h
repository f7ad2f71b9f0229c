#pragma once

// The operating-system side of the serial control: one open device and the few things the
// bridge link needs of it. The POSIX implementation drives a tty with termios, the Windows one a
// COM port through the Win32 communications API; tests and fuzzers put an in-memory device in
// its place through setSerialDeviceFactory().

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "link/LowLatency.h"

namespace kalo::detail {

using Clock = std::chrono::steady_clock;

enum class Parity { None, Even, Odd };

struct LineSettings {
    std::uint32_t baud = 9600;
    Parity parity = Parity::None;
    std::uint8_t dataBits = 8;
    std::uint8_t stopBits = 1;
};

/// Every method reports failure by throwing kalo::Error with a SERIAL_* number and a description
/// that names the device. A hang-up (the adapter unplugged) is SERIAL_DEVICE_DISCONNECTED, seen
/// at the first call that touches the device.
class SerialDevice {
  public:
    virtual ~SerialDevice() = default;

    /// Opens and claims `path` exclusively and applies the line settings. A device that is the
    /// controlling terminal of a session is refused before anything on it changes.
    virtual void open(const std::string& path, const LineSettings& settings) = 0;
    /// Puts back the line settings found at open and releases the device; safe to call when not
    /// open.
    virtual void close() noexcept = 0;
    /// Asserts or drops one modem line, leaving the other as it is: a board whose reset pin
    /// hangs on DTR must not see DTR drop while RTS is set. Devices without modem lines accept
    /// this silently.
    virtual void setRts(bool on) = 0;
    virtual void setDtr(bool on) = 0;
    /// Received bytes not yet read.
    virtual std::size_t bytesWaiting() = 0;
    virtual void discardInput() = 0;
    virtual void discardOutput() = 0;
    virtual void writeByte(std::uint8_t byte) = 0;
    /// Writes the bytes in order, back to back; devices may hand them over in one call.
    virtual void writeBytes(const std::uint8_t* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) writeByte(bytes[i]);
    }
    /// Reads one received byte; call only when bytesWaiting() is not 0.
    virtual std::uint8_t readByte() = 0;
    /// Blocks until a byte may be waiting or `deadline` has passed, whichever comes first.
    virtual void waitReadable(Clock::time_point deadline) = 0;
    /// True as soon as a received byte is waiting, blocking until `deadline` for one when none
    /// is; a deadline already passed still looks once. Devices may do this in fewer calls to
    /// the operating system than the three it is made of here.
    virtual bool awaitInput(Clock::time_point deadline) {
        if (bytesWaiting() != 0) return true;
        waitReadable(deadline);
        return bytesWaiting() != 0;
    }
    /// What became of the request for low latency at open (see LowLatency.h).
    virtual LatencyState latency() const { return {}; }
};

using SerialDeviceFactory = std::function<std::unique_ptr<SerialDevice>()>;

/// Replaces the factory of the serial devices opened from now on (process-wide); an empty
/// factory restores the operating system's one.
void setSerialDeviceFactory(SerialDeviceFactory factory);
std::unique_ptr<SerialDevice> makeSerialDevice();

#if defined(_WIN32)
std::unique_ptr<SerialDevice> makeWin32SerialDevice();
#else
std::unique_ptr<SerialDevice> makePosixSerialDevice();
#endif

}  // namespace kalo::detail
