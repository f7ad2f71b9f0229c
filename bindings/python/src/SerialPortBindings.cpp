// kalo.listSerialPorts(): the serial ports of this machine as sysfs describes them, to find the
// bridge's adapter (its device, /dev/serial/by-id link, or "usb:SERIAL" name).

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "Bindings.h"
#include "kalo/SerialPorts.h"

namespace kalo::python {

void bindSerialPorts(py::module_& m) {
    py::class_<UsbAdapter>(m, "UsbAdapter",
                           "What a USB serial adapter tells about itself (empty strings where "
                           "it tells nothing).")
        .def_readonly("vendorId", &UsbAdapter::vendorId)
        .def_readonly("productId", &UsbAdapter::productId)
        .def_readonly("serialNumber", &UsbAdapter::serialNumber,
                      "open it anywhere it is plugged in as \"usb:\" + serialNumber")
        .def_readonly("manufacturer", &UsbAdapter::manufacturer)
        .def_readonly("product", &UsbAdapter::product)
        .def_readonly("location", &UsbAdapter::location,
                      "the USB device's place on the bus, as sysfs names it (\"1-1.2\")")
        .def("__repr__", [](const UsbAdapter& usb) {
            char ids[16];
            std::snprintf(ids, sizeof ids, "%04x:%04x", usb.vendorId, usb.productId);
            return "<kalo.UsbAdapter " + std::string(ids) + " '" + usb.serialNumber + "'>";
        });

    py::class_<SerialPortInfo>(m, "SerialPortInfo", "One serial port with hardware behind it.")
        .def_readonly("name", &SerialPortInfo::name, "ttyUSB0")
        .def_readonly("devicePath", &SerialPortInfo::devicePath, "/dev/ttyUSB0")
        .def_readonly("byIdPath", &SerialPortInfo::byIdPath,
                      "the stable /dev/serial/by-id link to it, empty when udev made none")
        .def_readonly("links", &SerialPortInfo::links,
                      "every /dev/serial/by-id and /dev/serial/by-path link to it")
        .def_readonly("driver", &SerialPortInfo::driver, "ftdi_sio, cp210x, cdc_acm, ...")
        .def_readonly("usb", &SerialPortInfo::usb, "a UsbAdapter, or None")
        .def_readonly("latencyTimerMs", &SerialPortInfo::latencyTimerMs,
                      "the adapter's latency timer (FTDI), or None")
        .def_readonly("latencyTimerWritable", &SerialPortInfo::latencyTimerWritable)
        .def("__repr__", [](const SerialPortInfo& port) {
            return "<kalo.SerialPortInfo " + port.devicePath + " [" + port.driver + "]>";
        });

    m.def(
        "listSerialPorts",
        [](bool includeLegacyPorts, const std::string& sysfsRoot, const std::string& devRoot) {
            SerialPortScan scan;
            scan.includeLegacyPorts = includeLegacyPorts;
            scan.sysfsRoot = sysfsRoot;
            scan.devRoot = devRoot;
            py::gil_scoped_release release;
            return listSerialPorts(scan);
        },
        py::arg("includeLegacyPorts") = false, py::arg("sysfsRoot") = "/sys",
        py::arg("devRoot") = "/dev",
        "The serial ports with hardware behind them (no virtual consoles or pseudo-terminals), "
        "sorted by name, as SerialPortInfo. includeLegacyPorts adds the ttyS ports with no UART "
        "behind them. A tree that cannot be read gives an empty list.");
}

}  // namespace kalo::python
