// The COM ports of this machine on Windows, as SetupAPI lists the present devices of the Ports
// class: each one's COM name from its device key ("PortName"), its driver service, and for a USB
// adapter the ids and serial number of the USB device above it (the port's own device for a
// CDC ACM adapter, its parent for an FTDI one, its grandparent for an interface of a composite
// device). The scan's sysfs and /dev folders mean nothing here and are passed over.

#include <windows.h>
// After windows.h, which they need.
#include <cfgmgr32.h>
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <memory>

#include "kalo/SerialPorts.h"
#include "link/UsbInstanceId.h"
#include "support/Win32Text.h"

namespace kalo {

namespace {

using detail::narrow;

struct DeviceList {
    HDEVINFO handle;
    ~DeviceList() {
        if (handle != INVALID_HANDLE_VALUE) ::SetupDiDestroyDeviceInfoList(handle);
    }
};

std::string registryProperty(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property) {
    wchar_t buffer[512] = {};
    DWORD type = 0;
    if (!::SetupDiGetDeviceRegistryPropertyW(devices, &device, property, &type,
                                             reinterpret_cast<BYTE*>(buffer),
                                             sizeof buffer - sizeof(wchar_t), nullptr) ||
        type != REG_SZ)
        return {};
    return narrow(buffer);
}

std::string portName(HDEVINFO devices, SP_DEVINFO_DATA& device) {
    HKEY key = ::SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) return {};
    wchar_t buffer[64] = {};
    DWORD type = 0;
    DWORD size = sizeof buffer - sizeof(wchar_t);
    const LSTATUS status = ::RegQueryValueExW(key, L"PortName", nullptr, &type,
                                              reinterpret_cast<BYTE*>(buffer), &size);
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) return {};
    return narrow(buffer);
}

std::string instanceIdOf(DEVINST instance) {
    wchar_t buffer[MAX_DEVICE_ID_LEN + 1] = {};
    if (::CM_Get_Device_IDW(instance, buffer, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
    return narrow(buffer);
}

std::string instanceProperty(DEVINST instance, ULONG property) {
    wchar_t buffer[512] = {};
    ULONG size = sizeof buffer - sizeof(wchar_t);
    ULONG type = 0;
    if (::CM_Get_DevNode_Registry_PropertyW(instance, property, &type, buffer, &size, 0) !=
            CR_SUCCESS ||
        type != REG_SZ)
        return {};
    return narrow(buffer);
}

// Up from the port's device to the first USB device that is not an interface of another.
std::optional<UsbAdapter> usbAdapterAbove(DEVINST instance) {
    for (int level = 0; level < 4; ++level) {
        if (auto id = detail::parseUsbInstanceId(instanceIdOf(instance)); id && !id->interface) {
            UsbAdapter usb;
            usb.vendorId = id->vendorId;
            usb.productId = id->productId;
            usb.serialNumber = id->serialNumber;
            usb.manufacturer = instanceProperty(instance, CM_DRP_MFG);
            usb.product = instanceProperty(instance, CM_DRP_DEVICEDESC);
            usb.location = instanceProperty(instance, CM_DRP_LOCATION_INFORMATION);
            return usb;
        }
        DEVINST parent = 0;
        if (::CM_Get_Parent(&parent, instance, 0) != CR_SUCCESS) break;
        instance = parent;
    }
    return std::nullopt;
}

// COM2 before COM10: by the number after the letters, then by name.
bool comesBefore(const SerialPortInfo& a, const SerialPortInfo& b) {
    auto number = [](const std::string& name) {
        std::size_t digits = name.find_first_of("0123456789");
        return digits == std::string::npos ? 0UL : std::strtoul(name.c_str() + digits, nullptr, 10);
    };
    const auto na = number(a.name), nb = number(b.name);
    return na != nb ? na < nb : a.name < b.name;
}

}  // namespace

std::vector<SerialPortInfo> listSerialPorts(const SerialPortScan&) {
    std::vector<SerialPortInfo> ports;
    DeviceList devices{
        ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT)};
    if (devices.handle == INVALID_HANDLE_VALUE) return ports;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(devices.handle, index, &device); ++index) {
        SerialPortInfo port;
        port.name = portName(devices.handle, device);
        // The Ports class also holds printer ports (LPT1); only COM ports can carry a bridge.
        if (port.name.rfind("COM", 0) != 0) continue;
        port.devicePath = port.name;
        port.driver = registryProperty(devices.handle, device, SPDRP_SERVICE);
        port.usb = usbAdapterAbove(device.DevInst);
        ports.push_back(std::move(port));
    }
    std::sort(ports.begin(), ports.end(), comesBefore);
    return ports;
}

}  // namespace kalo
