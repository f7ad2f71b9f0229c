// The Windows device instance ids that COM port discovery reads a USB adapter's ids and serial
// number from.

#include <gtest/gtest.h>

#include "link/UsbInstanceId.h"

namespace kalo::detail {
namespace {

struct InstanceCase {
    const char* id;
    bool usb;
    std::uint16_t vendor = 0, product = 0;
    bool interface = false;
    const char* serial = "";
};

TEST(UsbInstanceId, ReadsIdsAndTheSerialNumberWindowsDidNotMakeUp) {
    const InstanceCase cases[] = {
        {"USB\\VID_0403&PID_6001\\A700FG2T", true, 0x0403, 0x6001, false, "A700FG2T"},
        {"usb\\vid_2341&pid_0043\\85736323838351F0E1D1", true, 0x2341, 0x0043, false,
         "85736323838351F0E1D1"},
        // No serial number: Windows' own instance part, with '&'.
        {"USB\\VID_1A86&PID_7523\\5&2C5B6E1&0&2", true, 0x1A86, 0x7523, false, ""},
        // An interface of a composite device: its ids, never a serial number.
        {"USB\\VID_2341&PID_8036&MI_00\\6&3A2B1C&0&0000", true, 0x2341, 0x8036, true, ""},
        {"FTDIBUS\\VID_0403+PID_6001+A700FG2TA\\0000", false},
        {"ACPI\\PNP0501\\1", false},
        {"USB\\VID_04G3&PID_6001\\X", false},
        {"USB\\VID_0403\\X", false},
        {"USB\\VID_0403&PID_6001", false},
        {"USB\\VID_0403&PID_6001\\", false},
        {"USB\\VID_0403&PID_6001\\A\\B", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto parsed = parseUsbInstanceId(c.id);
        ASSERT_EQ(parsed.has_value(), c.usb);
        if (!parsed) continue;
        EXPECT_EQ(parsed->vendorId, c.vendor);
        EXPECT_EQ(parsed->productId, c.product);
        EXPECT_EQ(parsed->interface, c.interface);
        EXPECT_EQ(parsed->serialNumber, c.serial);
    }
}

}  // namespace
}  // namespace kalo::detail
