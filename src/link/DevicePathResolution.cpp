#include "link/DevicePathResolution.h"

#include "support/Trap.h"

namespace kalo::detail {

bool namesUsbSerial(std::string_view spec) {
    // substr clamps its count, so a spec shorter than the prefix compares unequal instead of
    // throwing.
    return spec.substr(0, kUsbSerialPrefix.size()) == kUsbSerialPrefix;
}

std::string resolveDevicePath(std::string_view spec, const SerialPortScan& scan) {
    if (!namesUsbSerial(spec)) return std::string(spec);
    std::string serial(spec.substr(kUsbSerialPrefix.size()));
    if (serial.empty())
        raise(SERIAL_CANNOT_OPEN, "No serial number given after \"usb:\" (usb:SERIAL)");

    std::vector<SerialPortInfo> matches;
    for (auto& port : listSerialPorts(scan))
        if (port.usb && port.usb->serialNumber == serial) matches.push_back(std::move(port));
    if (matches.size() == 1) return matches.front().devicePath;
    if (matches.empty())
        raise(SERIAL_CANNOT_OPEN, "No USB serial adapter with the serial number " + serial +
                                      " is plugged in (kalo ports lists the adapters found)");
    std::string names;
    // Each port is listed by byIdPath where it has one, else by devicePath.
    for (const auto& port : matches)
        names +=
            (names.empty() ? "" : ", ") + (port.byIdPath.empty() ? port.devicePath : port.byIdPath);
    raise(SERIAL_CANNOT_OPEN, "The USB adapter with the serial number " + serial +
                                  " has several ports (" + names + "); give one of them by path");
}

}  // namespace kalo::detail
