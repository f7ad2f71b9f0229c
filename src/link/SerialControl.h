#pragma once

// The serial control of the link holder: the port number, the line settings and modes, open and
// close, receive count and discard, one-byte writes and reads. It keeps the control's own rules
// (no port number change while open, no operation on a closed port) and hands the device work to
// a SerialDevice.

#include <cstdint>
#include <memory>
#include <string>

#include "link/SerialDevice.h"

namespace kalo::detail {

class SerialControl {
  public:
    SerialControl();

    void CommPort(std::int16_t port);
    std::int16_t CommPort() const { return commPort_; }
    /// "baud,parity,data bits,stop bits", for example "115200,N,8,1".
    void Settings(const std::string& settings);
    void SThreshold(std::int16_t value);
    void RThreshold(std::int16_t value);
    void InputMode(std::int16_t mode);    // 1 = binary, the only mode of this control
    void Handshaking(std::int16_t mode);  // 0 = none, the only mode of this control
    void EOFEnable(bool on);
    void NullDiscard(bool on);
    void InputLen(std::int16_t length);  // 1 = one byte per read of Input
    void InBufferSize(std::int16_t size);
    void OutBufferSize(std::int16_t size);
    /// A device path that takes the place of the port number's device at the next open; an
    /// empty one gives the number its device back.
    void DevicePath(std::string path) { devicePathOverride_ = std::move(path); }
    /// The device the port opened last, as it was named (a path or "usb:SERIAL").
    const std::string& DevicePath() const { return devicePath_; }
    void PortOpen(bool open);
    bool PortOpen() const { return state_ == State::Open; }
    void RTSEnable(bool on);
    void DTREnable(bool on);
    std::size_t InBufferCount();
    void InBufferCount(std::int16_t count);   // only 0: discards what was received
    void OutBufferCount(std::int16_t count);  // only 0: discards what was not sent
    void Output(std::uint8_t byte);
    void Output(const std::uint8_t* bytes, std::size_t count);  // the bytes in order, back to back
    std::uint8_t Input();

    /// What the "not open" error says when this control's holder replaced one whose port was
    /// closed by the end of an object ("port 3 (/dev/ttyUSB0)"), until a port is opened.
    void RememberClosedPort(std::string description) { closedPort_ = std::move(description); }

    /// True as soon as a received byte is waiting; blocks until the deadline for one when none
    /// is (a deadline already passed still looks once). This stands in for processing pending
    /// events in the wait for a reply.
    bool WaitForInput(Clock::time_point deadline);
    /// The open device's low latency (see LowLatency.h); the defaults when closed.
    LatencyState Latency() const {
        return device_ && PortOpen() ? device_->latency() : LatencyState{};
    }

  private:
    enum class State { Closed, Open, Lost };

    SerialDevice& device();  // the open device, or the "not open" / "went away" error
    template <class Operation>
    decltype(auto) onDevice(Operation&& operation);
    void requireSupported(bool supported, const char* property, long value);

    std::unique_ptr<SerialDevice> device_;
    State state_ = State::Closed;
    std::int16_t commPort_ = 1;
    std::string devicePath_;          // the path the port was opened on
    std::string devicePathOverride_;  // opened in place of the port number's device
    LineSettings settings_{};
    std::string closedPort_;
};

}  // namespace kalo::detail
