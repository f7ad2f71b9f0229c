#pragma once

// What makes two names of a serial device the same device: /dev/ttyUSB0, its
// /dev/serial/by-id link and "usb:SERIAL" all open one character device, whose device number
// the kernel gives. Shared links in a process and served bridges across processes are found
// by it. On Windows a COM port's names ("COM7", "\\.\COM7") come down to one
// (Win32DeviceIdentity.cpp).

#include <string>

namespace kalo::detail {

/// "tty-MAJOR-MINOR" for a character device (a path or "usb:SERIAL", resolved first); for a
/// name that opens no character device here (a device of the tests' factory), "path-" and the
/// name (Windows: "path-" and the port's device namespace name). Raises what resolving
/// "usb:SERIAL" raises.
std::string deviceIdentity(const std::string& deviceName);

}  // namespace kalo::detail
