#pragma once

// From what a caller names a port by to the device to open. "usb:SERIAL" names the USB serial
// adapter with that serial number, wherever it is plugged in; anything else is a path and is
// opened as it is (a /dev/serial/by-id link resolves itself when opened).

#include <string>
#include <string_view>

#include "kalo/SerialPorts.h"

namespace kalo::detail {

inline constexpr std::string_view kUsbSerialPrefix = "usb:";

/// True for "usb:SERIAL".
bool namesUsbSerial(std::string_view spec);

/// The device path for `spec`. A "usb:SERIAL" that no adapter has, or that several ports share
/// (a chip with more than one port), raises SERIAL_CANNOT_OPEN naming what was found.
std::string resolveDevicePath(std::string_view spec, const SerialPortScan& scan = {});

}  // namespace kalo::detail
