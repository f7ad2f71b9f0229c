// kalo.LinuxI2cBus: a real Linux I2C adapter (/dev/i2c-N) as a bus for kalo.chips and kalo.I2C,
// as a context manager, with the kernel's errno turned into kalo.Error.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <pybind11/stl.h>

#include "Bindings.h"
#include "BridgeHandle.h"
#include "kalo/Error.h"
#include "kalo/LinuxI2cBus.h"

namespace kalo::python {

std::shared_ptr<LinuxI2cBus> LinuxI2cBusHandle::get(const char* call) const {
    if (!bus_)
        throw Error(SERIAL_PORT_NOT_OPEN, std::string("LinuxI2cBus: ") + call, "The bus is closed");
    return bus_;
}

void bindLinuxI2cBus(py::module_& m) {
    py::class_<LinuxI2cBusHandle>(
        m, "LinuxI2cBus",
        "A real Linux I2C adapter, /dev/i2c-N, through the kernel's i2c-dev interface: a bus for "
        "kalo.chips and kalo.I2C, as a kalo.Bridge is.\n\n"
        "    with kalo.LinuxI2cBus(\"/dev/i2c-1\") as bus:    # or kalo.LinuxI2cBus(1)\n"
        "        print(kalo.chips.DS1775(bus, 0x49).temperature)\n\n"
        "The kernel's errno becomes kalo.Error: ENXIO TRANSFER_ADDRESS_NACK, EIO and EREMOTEIO "
        "TRANSFER_DATA_NACK, ETIMEDOUT TRANSFER_TIMEOUT, anything else (the adapter gone, not "
        "allowed) TRANSFER_ADAPTER_FAILED. Every call releases the GIL.")
        .def(py::init([](const std::variant<std::string, unsigned>& pathOrNumber) {
                 py::gil_scoped_release release;
                 if (const auto* path = std::get_if<std::string>(&pathOrNumber))
                     return LinuxI2cBusHandle(std::make_shared<LinuxI2cBus>(*path));
                 return LinuxI2cBusHandle(
                     std::make_shared<LinuxI2cBus>(std::get<unsigned>(pathOrNumber)));
             }),
             py::arg("device"),
             "Opens an adapter by its device path (\"/dev/i2c-1\") or its bus number (1).")
        .def(
            "close",
            [](LinuxI2cBusHandle& self) {
                py::gil_scoped_release release;
                self.close();
            },
            "Closes the adapter's device; later calls raise kalo.Error (SERIAL_PORT_NOT_OPEN).")
        .def(
            "__enter__", [](LinuxI2cBusHandle& self) -> LinuxI2cBusHandle& { return self; },
            py::return_value_policy::reference_internal)
        .def("__exit__",
             [](LinuxI2cBusHandle& self, const py::args&) {
                 py::gil_scoped_release release;
                 self.close();
             })
        .def_property_readonly("closed", &LinuxI2cBusHandle::closed, "True once closed.")
        .def(
            "devicePath",
            [](const LinuxI2cBusHandle& self) { return self.get("devicePath")->devicePath(); },
            "The adapter's device path.")
        .def(
            "functionality",
            [](const LinuxI2cBusHandle& self) {
                return self.get("functionality")->functionality();
            },
            "The adapter's I2C_FUNC_* bits, as I2C_FUNCS reported them when it was opened.")
        .def(
            "transfer",
            [](const LinuxI2cBusHandle& self, const std::vector<PyI2cMsg*>& messages) {
                runMessages(*self.get("transfer"), messages);
            },
            py::arg("messages"),
            "Runs a list of kalo.i2c_msg as one transaction (one I2C_RDWR); read messages are "
            "filled in.")
        .def("__repr__", [](const LinuxI2cBusHandle& self) {
            return self.closed() ? std::string("<kalo.LinuxI2cBus closed>")
                                 : "<kalo.LinuxI2cBus " + self.get("repr")->devicePath() + ">";
        });
}

}  // namespace kalo::python
