#include "support/MemorySerialDevice.h"

#include "support/Trap.h"

namespace kalo::test {

void MemorySerialDevice::writeByte(std::uint8_t byte) {
    feed_->written.push_back(byte);
    // A length byte of 0x07 gives 7 % 4 = 3 bytes; a feed that ends sooner gives a shorter chunk.
    std::size_t length = feed_->next() % 4;
    for (std::size_t i = 0; i < length && !feed_->empty(); ++i) waiting_.push_back(feed_->next());
}

std::uint8_t MemorySerialDevice::readByte() {
    if (waiting_.empty()) detail::raise(SERIAL_READ_FAILED, "no byte waiting");
    std::uint8_t byte = waiting_.front();
    waiting_.pop_front();
    return byte;
}

void MemorySerialDevice::waitReadable(detail::Clock::time_point) {
    if (waiting_.empty()) detail::raise(SERIAL_DEVICE_DISCONNECTED, "the feed ran dry");
}

void useMemorySerialDevices(std::shared_ptr<MemoryFeed> feed) {
    detail::setSerialDeviceFactory([feed] { return std::make_unique<MemorySerialDevice>(feed); });
}

void useRealSerialDevices() {
    detail::setSerialDeviceFactory(nullptr);
}

}  // namespace kalo::test
