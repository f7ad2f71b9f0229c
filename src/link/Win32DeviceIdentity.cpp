// A COM port's identity is its one name in the device namespace: Bridges on "COM7", "com7",
// "\\.\COM7" and port number 7 share a link, as names of one tty do on Linux.

#include "link/DeviceIdentity.h"
#include "link/DevicePathResolution.h"
#include "link/Win32PortNames.h"

namespace kalo::detail {

std::string deviceIdentity(const std::string& deviceName) {
    return "path-" + win32DevicePath(resolveDevicePath(deviceName));
}

}  // namespace kalo::detail
