#pragma once

// The parts of kalo.sim, each binding one area of the simulator (SimChipModelBindings.cpp,
// SimFaultBindings.cpp, SimBridgeBindings.cpp); bindSim() in SimBindings.cpp puts them together
// in this order (later parts use the classes of the earlier ones). And what the parts share.

#include <cstdint>
#include <stdexcept>
#include <system_error>
#include <vector>

// In every part: the conversions of the standard containers must be the same in each.
#include <pybind11/stl.h>

#include "Bindings.h"

namespace kalo::python {

/// kalo.sim.ChipModel, the model of each chip type, and kalo.sim.makeChip().
void bindSimChipModels(py::module_& sim);
/// kalo.sim.FaultKind and kalo.sim.Fault.
void bindSimFaults(py::module_& sim);
/// kalo.sim.BusState, kalo.sim.TraceEntry and kalo.sim.SimulatedBridge with its Builder.
void bindSimulatedBridge(py::module_& sim);

// Bytes given by the caller: bytes, bytearray or a list of values 0..255.
inline std::vector<std::uint8_t> byteVector(const py::object& data) {
    std::vector<std::uint8_t> bytes;
    for (auto item : data) bytes.push_back(item.cast<std::uint8_t>());
    return bytes;
}

inline py::bytes bytesOf(const std::vector<std::uint8_t>& bytes) {
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The simulator's own exceptions as Python's: a bad argument, a missing chip, a failed system
// call. They are errors of the caller's test set-up, not of the library.
template <class Call>
decltype(auto) simCall(Call&& call) {
    try {
        return call();
    } catch (const std::out_of_range& e) {
        throw py::key_error(e.what());
    } catch (const std::invalid_argument& e) {
        throw py::value_error(e.what());
    } catch (const std::system_error& e) {
        PyErr_SetObject(PyExc_OSError, py::make_tuple(e.code().value(), e.what()).ptr());
        throw py::error_already_set();
    }
}

}  // namespace kalo::python
