#pragma once

// A handle on one bridge: it opens the serial device itself, owns the link for as long as it
// lives and closes it at its end. It is independent of the calling thread's shared port that the
// cls*_v100 classes use, so a program may hold several Bridges on one thread, and destroying one
// of those objects never closes a Bridge.
//
//   kalo::Bridge bridge("/dev/ttyUSB0");
//   std::uint8_t reg = 0xAA, temp[2];
//   std::array messages{kalo::I2cMessage::write(0x48, {&reg, 1}),
//                       kalo::I2cMessage::read(0x48, temp)};
//   bridge.transfer(messages);
//
// Every call is safe from several threads: each Bridge has one lock, held for a whole call, so a
// transaction is atomic on the bus. Failures are kalo::Error with the source "Bridge: <call>".

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kalo/Error.h"
#include "kalo/ExchangeObserver.h"
#include "kalo/Export.h"
#include "kalo/I2cBus.h"
#include "kalo/Probe.h"
#include "kalo/modGlobalConstants.h"

namespace kalo {

/// One transaction as it ended, for traces: the messages (read messages hold the bytes that
/// arrived before any failure), when it began, how long it took and its error, if any.
struct TransferRecord {
    std::span<const I2cMessage> messages;
    std::chrono::system_clock::time_point began;
    std::chrono::nanoseconds duration{0};
    const Error* error = nullptr;
};
using TransferObserver = std::function<void(const TransferRecord&)>;

class KALO_EXPORT Bridge final : public I2cBus {
  public:
    /// Opens the bridge on a device path (/dev/ttyUSB0, /dev/serial/by-id/..., a pty), or on
    /// "usb:SERIAL", the USB adapter with that serial number (kalo/SerialPorts.h).
    explicit Bridge(std::string_view devicePath);
    /// Opens the bridge on a port number, as MapCommunicationPort binds it.
    explicit Bridge(std::uint8_t portNumber);
    ~Bridge() override;
    Bridge(Bridge&&) noexcept;
    Bridge& operator=(Bridge&&) noexcept;
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    /// The device this bridge opened.
    std::string devicePath() const;
    /// Closes the device and opens it again with the bridge's line settings: after an unplugged
    /// adapter (SERIAL_DEVICE_DISCONNECTED) came back.
    void reopen();

    // The bus primitives, one command exchange each, for composing by hand.
    void start();
    void repeatedStart();
    void stop();
    /// Sends a byte and returns the slave's acknowledge.
    ACK_NACK_CODE sendByte(std::uint8_t byte);
    /// Sends a byte without asking for the acknowledge; see slaveAcknowledge().
    void sendByteNoAckCheck(std::uint8_t byte);
    /// The acknowledge of the byte sent last.
    ACK_NACK_CODE slaveAcknowledge();
    /// Receives a byte and leaves the acknowledge to masterAck() or masterNack().
    std::uint8_t receiveByte();
    std::uint8_t receiveByteWithAck();
    std::uint8_t receiveByteWithNack();
    void masterAck();
    void masterNack();
    /// Clocks the bus free and leaves it idle.
    void busReset();
    /// Restarts the bridge's firmware and waits out its restart.
    void softwareReset();

    void transfer(std::span<I2cMessage> messages) override;

    /// True when a chip acknowledges `address`; false when nothing does. Only failures of the
    /// link itself (the port gone, no reply from the bridge) throw.
    bool probe(std::uint8_t address, ProbeMethod method = ProbeMethod::Auto);
    /// The addresses in [first, last] that answer a probe, in order.
    std::vector<std::uint8_t> scan(std::uint8_t first = 0x08, std::uint8_t last = 0x77,
                                   ProbeMethod method = ProbeMethod::Auto);

    /// Observers of this bridge's exchanges and transactions; empty ones switch observing off.
    /// They run on the calling thread with the bridge's lock held: they must not use the bridge.
    void setExchangeObserver(ExchangeObserver observer);
    void setTransferObserver(TransferObserver observer);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kalo
