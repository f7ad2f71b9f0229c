#pragma once

// How failures cross into Python: every kalo::Error becomes kalo.Error with the same number,
// source and description; failures of kalo.SMBus become kalo.SMBusError, which is also an
// OSError with the errno a Linux I2C adapter gives for the same fault, as smbus2 raises.

#include <cstdint>
#include <string>

#include <pybind11/pybind11.h>

#include "kalo/Error.h"

namespace kalo::python {

/// Thrown by the SMBus binding in place of the kalo::Error it carries, so that the translator
/// raises kalo.SMBusError instead of kalo.Error.
struct SMBusFailure {
    SMBusFailure(const Error& failure) : error(failure), systemError(failure.systemError()) {}
    SMBusFailure(const Error& failure, int system) : error(failure), systemError(system) {}

    Error error;      // a copy: the number, source and description
    int systemError;  // and the errno a SystemError carried, which the copy cannot
};

/// A kalo.Error instance with the error's values (not raised), for observers' records.
pybind11::object pythonError(const Error& error);

/// The number as Python shows it: unsigned, as 0x8004020A.
inline std::uint32_t pythonNumber(std::int32_t number) noexcept {
    return static_cast<std::uint32_t>(number);
}

}  // namespace kalo::python
