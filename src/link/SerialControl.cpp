#include "link/SerialControl.h"

#include <charconv>
#include <vector>

#include "link/DevicePathResolution.h"
#include "link/InProcessSerialDevice.h"
#include "link/PortMap.h"
#include "support/Trap.h"

namespace kalo::detail {

SerialControl::SerialControl() : device_(makeSerialDevice()) {}

SerialDevice& SerialControl::device() {
    if (state_ == State::Lost)
        raise(SERIAL_DEVICE_DISCONNECTED,
              "The device " + devicePath_ + " went away; open the port again");
    if (state_ != State::Open && !closedPort_.empty())
        raise(SERIAL_PORT_NOT_OPEN, "The port is not open: " + closedPort_ +
                                        " was closed when an object using it ended; open it again");
    if (state_ != State::Open)
        raise(SERIAL_PORT_NOT_OPEN, "Port " + std::to_string(commPort_) + " is not open");
    return *device_;
}

// Runs one device operation; a hang-up leaves the control in the "went away" state, so every
// later operation reports it at once until the port is opened again.
template <class Operation>
decltype(auto) SerialControl::onDevice(Operation&& operation) {
    SerialDevice& d = device();
    try {
        return operation(d);
    } catch (const Error& e) {
        if (e.number() == SERIAL_DEVICE_DISCONNECTED) {
            d.close();
            state_ = State::Lost;
        }
        throw;
    }
}

void SerialControl::CommPort(std::int16_t port) {
    if (port < 1 || port > 255)
        raise(SERIAL_INVALID_PORT_NUMBER,
              "Invalid port number " + std::to_string(port) + ": port numbers are 1 to 255");
    if (state_ == State::Open && port != commPort_)
        raise(SERIAL_INVALID_WHILE_OPEN, "The port number cannot change while port " +
                                             std::to_string(commPort_) + " (" + devicePath_ +
                                             ") is open");
    commPort_ = port;
}

void SerialControl::Settings(const std::string& settings) {
    // "115200,N,8,1": baud rate, parity (N, E, O), data bits (5..8), stop bits (1, 2).
    std::vector<std::string> fields;
    std::size_t begin = 0;
    for (;;) {
        std::size_t comma = settings.find(',', begin);
        fields.push_back(settings.substr(begin, comma - begin));
        if (comma == std::string::npos) break;
        begin = comma + 1;
    }
    auto number = [](const std::string& text, std::uint32_t& out) {
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
        return error == std::errc() && end == text.data() + text.size() && !text.empty();
    };
    LineSettings parsed;
    std::uint32_t data = 0, stop = 0;
    bool valid = fields.size() == 4 && number(fields[0], parsed.baud) && fields[1].size() == 1 &&
                 number(fields[2], data) && data >= 5 && data <= 8 && number(fields[3], stop) &&
                 (stop == 1 || stop == 2);
    if (valid) {
        switch (fields[1][0]) {
            case 'N':
            case 'n':
                parsed.parity = Parity::None;
                break;
            case 'E':
            case 'e':
                parsed.parity = Parity::Even;
                break;
            case 'O':
            case 'o':
                parsed.parity = Parity::Odd;
                break;
            default:
                valid = false;
        }
    }
    if (!valid)
        raise(SERIAL_INVALID_SETTING, "Invalid line settings \"" + settings +
                                          "\": expected baud,parity,data bits,stop bits");
    parsed.dataBits = static_cast<std::uint8_t>(data);
    parsed.stopBits = static_cast<std::uint8_t>(stop);
    settings_ = parsed;
}

void SerialControl::requireSupported(bool supported, const char* property, long value) {
    if (!supported)
        raise(SERIAL_INVALID_SETTING,
              std::string(property) + " " + std::to_string(value) + " is not supported");
}

// Events on transmit and receive thresholds do not exist here: the link waits in poll().
void SerialControl::SThreshold(std::int16_t value) {
    requireSupported(value == 0, "SThreshold", value);
}
void SerialControl::RThreshold(std::int16_t value) {
    requireSupported(value == 0, "RThreshold", value);
}
// The port is always raw: binary bytes, one per read, no flow control, NUL and EOF bytes as data.
void SerialControl::InputMode(std::int16_t mode) {
    requireSupported(mode == 1, "InputMode", mode);
}
void SerialControl::Handshaking(std::int16_t mode) {
    requireSupported(mode == 0, "Handshaking", mode);
}
void SerialControl::EOFEnable(bool on) {
    requireSupported(!on, "EOFEnable", on);
}
void SerialControl::NullDiscard(bool on) {
    requireSupported(!on, "NullDiscard", on);
}
void SerialControl::InputLen(std::int16_t length) {
    requireSupported(length == 1, "InputLen", length);
}
// The kernel keeps the buffers of a tty; their size is not ours to set, any positive size is taken.
void SerialControl::InBufferSize(std::int16_t size) {
    requireSupported(size > 0, "InBufferSize", size);
}
void SerialControl::OutBufferSize(std::int16_t size) {
    requireSupported(size > 0, "OutBufferSize", size);
}

void SerialControl::PortOpen(bool open) {
    if (!open) {
        device_->close();
        state_ = State::Closed;
        return;
    }
    if (state_ == State::Open)
        raise(SERIAL_PORT_ALREADY_OPEN,
              "Port " + std::to_string(commPort_) + " (" + devicePath_ + ") is already open");
    std::string path = devicePathOverride_.empty()
                           ? devicePathForPort(static_cast<std::uint8_t>(commPort_))
                           : devicePathOverride_;
    // "usb:SERIAL" is looked up at every open, so an adapter plugged in elsewhere since is found;
    // the port keeps the name it was given, for the next open.
    const std::string device = resolveDevicePath(path);
    // A device of the factory in effect now: a thread's shared port lives for the thread, and a
    // factory set after it was made must still reach its next open. An in-process port's name
    // is never a device's.
    device_ = namesInProcessPort(device) ? makeInProcessSerialDevice() : makeSerialDevice();
    device_->open(device, settings_);
    devicePath_ = path;
    state_ = State::Open;
    closedPort_.clear();
}

// Each property moves its own line only: setting both lines at once from remembered values would
// drop DTR (remembered as off since the open) while RTS is asserted, and a board whose reset hangs
// on DTR would restart.
void SerialControl::RTSEnable(bool on) {
    if (state_ == State::Open) onDevice([&](SerialDevice& d) { d.setRts(on); });
}

void SerialControl::DTREnable(bool on) {
    if (state_ == State::Open) onDevice([&](SerialDevice& d) { d.setDtr(on); });
}

std::size_t SerialControl::InBufferCount() {
    return onDevice([](SerialDevice& d) { return d.bytesWaiting(); });
}

void SerialControl::InBufferCount(std::int16_t count) {
    requireSupported(count == 0, "InBufferCount", count);
    onDevice([](SerialDevice& d) { d.discardInput(); });
}

void SerialControl::OutBufferCount(std::int16_t count) {
    requireSupported(count == 0, "OutBufferCount", count);
    onDevice([](SerialDevice& d) { d.discardOutput(); });
}

void SerialControl::Output(std::uint8_t byte) {
    onDevice([byte](SerialDevice& d) { d.writeByte(byte); });
}

void SerialControl::Output(const std::uint8_t* bytes, std::size_t count) {
    onDevice([bytes, count](SerialDevice& d) { d.writeBytes(bytes, count); });
}

std::uint8_t SerialControl::Input() {
    return onDevice([](SerialDevice& d) { return d.readByte(); });
}

bool SerialControl::WaitForInput(Clock::time_point deadline) {
    return onDevice([deadline](SerialDevice& d) { return d.awaitInput(deadline); });
}

}  // namespace kalo::detail
