// kalo.Error and kalo.SMBusError, the error numbers, and the translator that turns every C++
// exception leaving the library into one of them.

#include <cerrno>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include <pybind11/eval.h>

#include "Bindings.h"
#include "ErrorTranslation.h"
#include "Interrupts.h"
#include "kalo/Errno.h"
#include "kalo/Error.h"

namespace kalo::python {

namespace {

// The exception classes are plain Python classes, so that they behave as Python users expect
// (pickling, subclassing, str()); they are written in Python and executed in the module.
constexpr const char* kErrorClasses = R"PY(
class Error(Exception):
    """A failure of the library: the bridge, the serial port or a transfer.

    number       the error number, as the C++ library's kalo::Error (for example
                 0x8004020A, SLAVE_DID_NOT_ACKNOWLEDGE; the ErrorNumber, SerialErrorNumber,
                 TransferErrorNumber and RuntimeErrorNumber enumerations name them)
    source       the public operation that failed, "class: procedure"
                 (as "clsDS1631_v100: Register_Temperature_Read")
    description  what happened
    """

    def __init__(self, number, source, description):
        super().__init__(number, source, description)
        self.number = number
        self.source = source
        self.description = description

    def __str__(self):
        return "%s: %s (0x%08X)" % (self.source, self.description, self.number)


class SMBusError(Error, OSError):
    """A failure of kalo.SMBus: a kalo.Error that is also an OSError, as smbus2 raises.

    errno is what a Linux I2C adapter reports for the same fault: ENXIO when no chip
    acknowledged its address, EIO when it did not acknowledge a byte written, ETIMEDOUT
    when the bridge did not answer in time, EBADMSG for a wrong PEC, EPROTO for a bad block
    length, EINVAL for a request the bus cannot carry, EBADF when the bus is not open,
    ENODEV when the adapter is gone, EBUSY when another program holds the port, EIO
    otherwise (the C++ library's kalo::errnoFor, kalo/Errno.h, holds the table). A device
    that cannot be opened gives the system's own errno: EACCES for one the user may not
    open, ENOENT for one that is not there. number,
    source and description are those of kalo.Error.
    """

    def __init__(self, errno, number, source, description):
        OSError.__init__(self, errno, description)
        self.number = number
        self.source = source
        self.description = description

    __str__ = OSError.__str__

    def __reduce__(self):
        return (type(self), (self.errno, self.number, self.source, self.description))
)PY";

// Owned references kept for the life of the process: the translator may run until the very end.
PyObject* errorClass = nullptr;
PyObject* smbusErrorClass = nullptr;

void raise(PyObject* cls, const py::object& instance) {
    PyErr_SetObject(cls, instance.ptr());
}

void raiseError(std::int32_t number, const std::string& source, const std::string& description) {
    py::object cls = py::reinterpret_borrow<py::object>(errorClass);
    raise(errorClass, cls(pythonNumber(number), source, description));
}

void raiseSMBusError(const SMBusFailure& failure) {
    const Error& e = failure.error;
    const int error = failure.systemError != 0 ? failure.systemError : errnoFor(e.number());
    py::object cls = py::reinterpret_borrow<py::object>(smbusErrorClass);
    raise(smbusErrorClass, cls(error, pythonNumber(e.number()), e.source(), e.description()));
}

// A call that Python's signal check stopped (Ctrl-C): the exception its handler raised
// (KeyboardInterrupt) is the one the caller gets.
bool interruptedByPython(const Error& e) {
    return e.number() == TRANSFER_INTERRUPTED && restorePendingInterrupt();
}

void translate(std::exception_ptr thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const py::error_already_set&) {
        throw;  // a Python exception on its way back: pybind11 restores it
    } catch (const py::builtin_exception&) {
        throw;  // the binding's own TypeError, ValueError, ...: pybind11 raises them
    } catch (const SMBusFailure& failure) {
        if (interruptedByPython(failure.error)) return;
        raiseSMBusError(failure);
    } catch (const Error& e) {
        if (interruptedByPython(e)) return;
        raiseError(e.number(), e.source(), e.description());
    } catch (const std::bad_alloc&) {
        raiseError(RUNTIME_OUT_OF_MEMORY, "kalo", "Out of memory");
    } catch (const std::exception& e) {
        raiseError(RUNTIME_INTERNAL_ERROR, "kalo", e.what());
    } catch (...) {
        raiseError(RUNTIME_INTERNAL_ERROR, "kalo", "An unknown C++ exception");
    }
}

template <class Number>
struct NumberEntry {
    const char* name;
    Number value;
};

// An IntEnum of unsigned numbers (0x8004020A rather than its negative int32 value), and each
// member also at module level, as the C++ enumerations put their names in namespace kalo.
template <class Number, std::size_t N>
void bindNumbers(py::module_& m, const char* enumName, const char* doc,
                 const NumberEntry<Number> (&entries)[N]) {
    py::module_ enumModule = py::module_::import("enum");
    py::dict members;
    for (const auto& entry : entries) members[entry.name] = pythonNumber(entry.value);
    py::object cls = enumModule.attr("IntEnum")(enumName, members, py::arg("module") = "kalo");
    cls.attr("__doc__") = doc;
    m.attr(enumName) = cls;
    for (const auto& entry : entries) m.attr(entry.name) = cls.attr(entry.name);
}

#define KALO_NUMBER(name) \
    { #name, name }

}  // namespace

py::object pythonError(const Error& error) {
    py::object cls = py::reinterpret_borrow<py::object>(errorClass);
    return cls(pythonNumber(error.number()), error.source(), error.description());
}

void bindErrors(py::module_& m) {
    py::exec(kErrorClasses, m.attr("__dict__"));
    m.attr("Error").attr("__module__") = "kalo";
    m.attr("SMBusError").attr("__module__") = "kalo";
    errorClass = m.attr("Error").ptr();
    Py_INCREF(errorClass);
    smbusErrorClass = m.attr("SMBusError").ptr();
    Py_INCREF(smbusErrorClass);
    py::register_exception_translator(&translate);

    static constexpr NumberEntry<ErrorNumber> library[] = {
        KALO_NUMBER(SERIAL_COMMUNICATION_TIMEOUT),
        KALO_NUMBER(START_CONDITION_FAILED),
        KALO_NUMBER(REPEATED_START_CONDITION_FAILED),
        KALO_NUMBER(STOP_CONDITION_FAILED),
        KALO_NUMBER(SOFTWARE_RESET_FAILED),
        KALO_NUMBER(SEND_BYTE_FAILED),
        KALO_NUMBER(RECEIVE_BYTE_FAILED),
        KALO_NUMBER(MASTER_ACK_FAILED),
        KALO_NUMBER(MASTER_NACK_FAILED),
        KALO_NUMBER(SLAVE_DID_NOT_ACKNOWLEDGE),
        KALO_NUMBER(ILLEGAL_DEVICE_ADDRESS),
        KALO_NUMBER(ILLEGAL_CONVERSION_RESOLUTION),
        KALO_NUMBER(ILLEGAL_FAULT_TOLERANCE_COUNT),
        KALO_NUMBER(ILLEGAL_GAIN),
        KALO_NUMBER(ILLEGAL_SAMPLE_RATE),
    };
    bindNumbers(m, "ErrorNumber",
                "The library's own error numbers, each with one fixed description "
                "(errorDescription()).",
                library);
    static constexpr NumberEntry<SerialErrorNumber> serial[] = {
        KALO_NUMBER(SERIAL_INVALID_PORT_NUMBER), KALO_NUMBER(SERIAL_PORT_ALREADY_OPEN),
        KALO_NUMBER(SERIAL_INVALID_WHILE_OPEN),  KALO_NUMBER(SERIAL_PORT_NOT_OPEN),
        KALO_NUMBER(SERIAL_PORT_IN_USE),         KALO_NUMBER(SERIAL_NOT_A_SERIAL_DEVICE),
        KALO_NUMBER(SERIAL_CANNOT_OPEN),         KALO_NUMBER(SERIAL_CANNOT_CONFIGURE),
        KALO_NUMBER(SERIAL_READ_FAILED),         KALO_NUMBER(SERIAL_WRITE_FAILED),
        KALO_NUMBER(SERIAL_DEVICE_DISCONNECTED), KALO_NUMBER(SERIAL_INVALID_SETTING),
    };
    bindNumbers(m, "SerialErrorNumber",
                "Errors of the serial layer (the port under the bridge). The numbers are "
                "stable; the descriptions name the device and the operating system's reason.",
                serial);
    static constexpr NumberEntry<TransferErrorNumber> transfer[] = {
        KALO_NUMBER(TRANSFER_ADDRESS_NACK),    KALO_NUMBER(TRANSFER_DATA_NACK),
        KALO_NUMBER(TRANSFER_INVALID_REQUEST), KALO_NUMBER(TRANSFER_BAD_BLOCK_LENGTH),
        KALO_NUMBER(TRANSFER_PEC_MISMATCH),    KALO_NUMBER(TRANSFER_TIMEOUT),
        KALO_NUMBER(TRANSFER_BUS_BUSY),        KALO_NUMBER(TRANSFER_ADAPTER_FAILED),
        KALO_NUMBER(TRANSFER_INTERRUPTED),
    };
    bindNumbers(m, "TransferErrorNumber",
                "Errors of I2C transactions and SMBus transfers (Bridge, SMBus). The numbers "
                "are stable; the descriptions say which address, message and byte.",
                transfer);
    static constexpr NumberEntry<ChipErrorNumber> chip[] = {
        KALO_NUMBER(CHIP_VALUE_OUT_OF_RANGE),
        KALO_NUMBER(CHIP_NO_RESULT),
    };
    bindNumbers(m, "ChipErrorNumber",
                "Errors of the chip layer (kalo.chips): a value a chip cannot hold, a chip that "
                "gave no result.",
                chip);
    static constexpr NumberEntry<RuntimeErrorNumber> runtime[] = {
        KALO_NUMBER(RUNTIME_OUT_OF_MEMORY),
        KALO_NUMBER(RUNTIME_INTERNAL_ERROR),
        KALO_NUMBER(RUNTIME_NOT_A_NUMBER),
        KALO_NUMBER(RUNTIME_INVALID_ARGUMENT),
    };
    bindNumbers(m, "RuntimeErrorNumber",
                "Failures of the C++ runtime caught on their way through the library, and a "
                "temperature that is not a number.",
                runtime);

    // For the module's tests: the translation of exceptions that the library itself never lets
    // out, which no call can provoke otherwise.
    m.def(
        "_throw_cpp_exception",
        [](const std::string& kind) {
            if (kind == "kalo")
                throw Error(SERIAL_READ_FAILED, "test: source", "test: description");
            if (kind == "bad_alloc") throw std::bad_alloc();
            if (kind == "runtime_error") throw std::runtime_error("test: runtime error");
            throw 42;
        },
        py::arg("kind"), "Throws a C++ exception of a kind, to test its translation.");
    m.def(
        "errorDescription",
        [](std::uint32_t number) {
            return std::string(kalo::errorDescription(static_cast<std::int32_t>(number)));
        },
        py::arg("number"),
        "The fixed description of one of the library's own numbers (ErrorNumber); an empty "
        "text for any other number.");
}

}  // namespace kalo::python
