/*
 * Hands out new serial devices from a replaceable process-wide factory, with one mutex guarding
 * both its replacement and its use.
 */
#include <mutex>

#include "link/SerialDevice.h"

namespace kalo::detail {

namespace {
std::mutex factoryMutex;
SerialDeviceFactory& factorySlot() {
    static SerialDeviceFactory factory;
    return factory;
}
}  // namespace

void setSerialDeviceFactory(SerialDeviceFactory factory) {
    std::lock_guard lock(factoryMutex);
    factorySlot() = std::move(factory);
}

std::unique_ptr<SerialDevice> makeSerialDevice() {
    std::lock_guard lock(factoryMutex);
    // The factory runs with the mutex held, so it must not call back into either function.
    if (factorySlot()) return factorySlot()();
    return makeSystemSerialDevice();
}

std::unique_ptr<SerialDevice> makeSystemSerialDevice() {
#if defined(_WIN32)
    return makeWin32SerialDevice();
#else
    return makePosixSerialDevice();
#endif
}

}  // namespace kalo::detail
