#pragma once

// The Python side of a Bridge and of an I2C message, shared by kalo.Bridge and kalo.SMBus.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "kalo/Bridge.h"
#include "kalo/I2cMessage.h"
#include "kalo/LinuxI2cBus.h"

namespace kalo::python {

/// kalo.Bridge: a Bridge that can be closed before the Python object ends. The handle is read
/// and changed only under the GIL; each call takes its own reference to the Bridge, then
/// releases the GIL, so a close() from another thread in the middle of a call ends the device
/// only when that call is over.
class BridgeHandle {
  public:
    explicit BridgeHandle(std::shared_ptr<Bridge> bridge) : bridge_(std::move(bridge)) {}

    /// The open Bridge; SERIAL_PORT_NOT_OPEN with the source "Bridge: <call>" once closed.
    std::shared_ptr<Bridge> get(const char* call) const;
    /// Lets go of the Bridge (under the GIL) and hands it over, to end without the GIL.
    std::shared_ptr<Bridge> take() noexcept;
    bool closed() const noexcept { return bridge_ == nullptr; }

  private:
    std::shared_ptr<Bridge> bridge_;
};

/// kalo.LinuxI2cBus: a LinuxI2cBus that can be closed before the Python object ends, as
/// BridgeHandle does for a Bridge.
class LinuxI2cBusHandle {
  public:
    explicit LinuxI2cBusHandle(std::shared_ptr<LinuxI2cBus> bus) : bus_(std::move(bus)) {}
    /// The open bus; SERIAL_PORT_NOT_OPEN with the source "LinuxI2cBus: <call>" once closed.
    std::shared_ptr<LinuxI2cBus> get(const char* call) const;
    void close() noexcept { bus_.reset(); }
    bool closed() const noexcept { return bus_ == nullptr; }

  private:
    std::shared_ptr<LinuxI2cBus> bus_;
};

/// kalo.i2c_msg, as smbus2's: an address, flags (the kernel's I2C_M_* values) and a buffer.
struct PyI2cMsg {
    std::uint16_t addr = 0;
    std::uint16_t flags = 0;
    std::vector<std::uint8_t> buf;
};

/// `bridge`, with Python's Ctrl-C check between its exchanges (Interrupts.h).
std::shared_ptr<Bridge> interruptible(std::shared_ptr<Bridge> bridge);
/// The I2C bus behind a Python bus object (a kalo.Bridge, a kalo.SMBus, a kalo.LinuxI2cBus) for
/// one call, taken under the GIL; kalo::Error when it is closed, TypeError when it is no bus.
std::shared_ptr<I2cBus> pythonI2cBus(pybind11::handle bus, const char* call);

/// The bridge under a kalo.SMBus object, for one call (under the GIL): the SMBus's own or the
/// kalo.Bridge it shares; SERIAL_PORT_NOT_OPEN when it is closed. Null when `bus` is no SMBus.
std::shared_ptr<Bridge> smbusBridge(pybind11::handle bus, const char* call);
/// The bus of a kalo.SMBus (its bridge, or the mux channel it opened), or nullptr for another
/// object.
std::shared_ptr<I2cBus> smbusBus(pybind11::handle bus, const char* call);
/// The channel of a kalo.MuxedBus, or nullptr for another object.
std::shared_ptr<I2cBus> muxedBusOf(pybind11::handle bus, const char* call);
/// The bus of a kalo.I2C, or nullptr for another object.
std::shared_ptr<I2cBus> circuitPythonBusOf(pybind11::handle bus, const char* call);

/// Runs the messages as one transaction on the bridge, without the GIL; read messages are
/// filled in (an I2C_M_RECV_LEN one shortened to the bytes that arrived).
void runMessages(I2cBus& bus, const std::vector<PyI2cMsg*>& messages);

}  // namespace kalo::python
