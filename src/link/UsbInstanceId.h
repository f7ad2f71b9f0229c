#pragma once

// What a Windows device instance id tells about a USB device: "USB\VID_0403&PID_6001\A700FG2T"
// carries its vendor and product ids and, as the last part, its serial number. Windows makes up
// that last part ("6&2C5B6E1&0&2", always with '&') for a device that reports no serial number,
// and names an interface of a composite device "USB\VID_2341&PID_8036&MI_00\...". Plain text
// work, so it is tested on every system; the SetupAPI walk that finds the ids is Windows' own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kalo::detail {

struct UsbInstanceId {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    bool interface = false;    ///< an interface of a composite device (&MI_nn), not the device
    std::string serialNumber;  ///< empty when Windows made the last part up
};

/// The ids in a "USB\VID_xxxx&PID_xxxx[&MI_nn]\INSTANCE" id; nothing for any other bus's id
/// (FTDIBUS\..., ACPI\...) or a malformed one. Case does not matter; the serial number keeps
/// the case Windows reports.
std::optional<UsbInstanceId> parseUsbInstanceId(std::string_view id);

}  // namespace kalo::detail
