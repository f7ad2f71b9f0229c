#pragma once

// The parts of the Python module `kalo`, each binding one area of the library; Module.cpp puts
// them together in this order (later parts use the classes of the earlier ones).

#include <pybind11/pybind11.h>

#include <string_view>

namespace kalo::python {

namespace py = pybind11;

/// Every call that waits for the bridge runs without the GIL, so other Python threads go on.
using ReleaseGil = py::call_guard<py::gil_scoped_release>;

/// kalo.Error, kalo.SMBusError, the error numbers and the translation of C++ exceptions.
void bindErrors(py::module_& m);
/// The enumerations and records of modGlobalConstants, and the port map.
void bindConstants(py::module_& m);
/// kalo.listSerialPorts() and what it reports.
void bindSerialPorts(py::module_& m);
/// The ten classes of the original interface (cls*_v100).
void bindLegacyClasses(py::module_& m);
/// kalo.i2c_msg, kalo.ProbeMethod and kalo.Bridge.
void bindBridge(py::module_& m);
/// kalo.LinuxI2cBus: a real /dev/i2c-N as a bus for kalo.chips and kalo.I2C.
void bindLinuxI2cBus(py::module_& m);
/// kalo.SMBus, shaped like smbus2's SMBus.
void bindSMBus(py::module_& m);
/// kalo.chips: the chip layer's drivers on a kalo.Bridge, a kalo.SMBus or a kalo.LinuxI2cBus.
void bindChips(py::module_& chips);
/// kalo.chips' classes made from the catalog's types (CatalogChipClasses.cpp), for every type
/// without a class of its own: those of bindChips say which they are, before.
void markHandMadeChipClass(std::string_view typeName);
void bindCatalogChipClasses(py::module_& chips);
/// kalo.I2C: CircuitPython's busio.I2C protocol on any kalo bus.
void bindCircuitPythonI2C(py::module_& m);
/// kalo.sim: the simulated bridge and its chip models.
void bindSim(py::module_& sim);
/// kalo.MuxedBus in `m`, and kalo.chips.TCA9548A in `chips` (MuxBindings.cpp).
void bindMux(py::module_& m, py::module_& chips);

}  // namespace kalo::python
