#pragma once

// The serial ports of this machine, as the kernel describes them in sysfs: the device, its stable
// /dev/serial/by-id link, and for a USB adapter its ids, serial number, maker and product and its
// latency timer. A port may then be named by the adapter's serial number ("usb:SERIAL") wherever
// the library takes a device path, so it is found wherever it was plugged in.
//
//   for (const auto& port : kalo::listSerialPorts())
//       if (port.usb) std::printf("%s  %s\n", port.devicePath.c_str(),
//       port.usb->serialNumber.c_str());

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kalo/Export.h"

namespace kalo {

/// What a USB serial adapter tells about itself (empty strings where it tells nothing).
struct UsbAdapter {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string serialNumber;
    std::string manufacturer;
    std::string product;
    std::string location;  ///< the USB device's place on the bus, as sysfs names it ("1-1.2")
};

struct SerialPortInfo {
    std::string name;        ///< ttyUSB0
    std::string devicePath;  ///< /dev/ttyUSB0
    /// The stable /dev/serial/by-id link to it, empty when udev made none.
    std::string byIdPath;
    /// Every /dev/serial/by-id and /dev/serial/by-path link to it.
    std::vector<std::string> links;
    std::string driver;  ///< ftdi_sio, cp210x, ch341, pl2303, cdc_acm, serial8250, ...
    std::optional<UsbAdapter> usb;
    /// The adapter's latency timer (how long it holds a short reply back), for adapters that have
    /// one (FTDI). The library sets it to 1 ms at open when it may.
    std::optional<int> latencyTimerMs;
    /// Whether this process may change that timer.
    bool latencyTimerWritable = false;
};

/// Where listSerialPorts() looks; tests point it at a tree of their own.
struct SerialPortScan {
    std::string sysfsRoot = "/sys";
    std::string devRoot = "/dev";
    /// Also the legacy ttyS ports with no UART behind them, which the 8250 driver makes for
    /// every possible port.
    bool includeLegacyPorts = false;
};

/// The serial ports with hardware behind them (no virtual consoles or pseudo-terminals), sorted
/// by name. A tree that cannot be read gives an empty list, not an error.
KALO_EXPORT std::vector<SerialPortInfo> listSerialPorts(const SerialPortScan& scan = {});

}  // namespace kalo
