// kalo.I2C: CircuitPython's busio.I2C protocol on any kalo bus, so that drivers written for
// CircuitPython (through adafruit_bus_device's I2CDevice and adafruit_register) run on the bridge
// unchanged. What a driver calls: try_lock/unlock, scan, writeto, readfrom_into,
// writeto_then_readfrom (one transaction with a repeated start), deinit and the context manager.
//
// Failures raise kalo.SMBusError: an OSError with the errno a Linux adapter gives, as busio on
// Linux raises, so a driver's `except OSError` and I2CDevice's "No I2C device at address" work.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "Bindings.h"
#include "BridgeHandle.h"
#include "ErrorTranslation.h"
#include "kalo/Bridge.h"
#include "kalo/BusNumbers.h"
#include "kalo/Error.h"
#include "kalo/I2cMessage.h"
#include "kalo/Probe.h"

namespace kalo::python {

namespace {

// A buffer argument and the part of it that start and end select, as CircuitPython bounds
// them: negative values count from the end, and both are clamped to the buffer. The bytes are
// used where they are, without a copy.
struct BufferSlice {
    py::buffer_info info;
    std::span<std::uint8_t> bytes;
};

BufferSlice sliceOf(const py::object& object, bool writable, py::ssize_t start,
                    const std::optional<py::ssize_t>& end, const char* what) {
    if (!PyObject_CheckBuffer(object.ptr()))
        throw py::type_error(std::string(what) +
                             " must be a buffer (bytes, bytearray, "
                             "memoryview, array), not " +
                             py::str(py::type::of(object)).cast<std::string>());
    py::buffer buffer = py::reinterpret_borrow<py::buffer>(object);
    BufferSlice slice;
    try {
        slice.info = buffer.request(writable);
    } catch (const py::error_already_set&) {
        throw py::type_error(std::string(what) +
                             " must be a writable buffer (bytearray, "
                             "memoryview, array), not " +
                             py::str(py::type::of(object)).cast<std::string>());
    }
    if (slice.info.ndim > 1 && !PyBuffer_IsContiguous(slice.info.view(), 'C'))
        throw py::value_error(std::string(what) + " must be contiguous");
    // A buffer of wider items (array('H')) is sent as its bytes; start and end count bytes.
    const auto length = static_cast<py::ssize_t>(slice.info.size * slice.info.itemsize);
    auto bound = [length](py::ssize_t at) {
        if (at < 0) at += length;
        return at < 0 ? py::ssize_t{0} : at > length ? length : at;
    };
    const py::ssize_t first = bound(start);
    const py::ssize_t last = bound(end.value_or(length));
    auto* data = static_cast<std::uint8_t*>(slice.info.ptr);
    if (last > first) slice.bytes = {data + first, static_cast<std::size_t>(last - first)};
    return slice;
}

class PyI2C {
  public:
    PyI2C(py::object bus, py::object /*frequency*/, py::object /*timeout*/)
        : lock_(py::module_::import("threading").attr("RLock")()) {
        if (bus.is_none()) {
            // Bus 1 may be a mux channel (KALO_BUS_1=/dev/ttyUSB0#0x70/2): kalo.SMBus(1) opens
            // it so, and deinit() closes it.
            std::optional<BusOnBridge> first;
            try {
                first = configuredBusOnBridge(1);
            } catch (const Error& e) {
                throw SMBusFailure{Error(e.number(), "I2C", e.description()), e.systemError()};
            }
            if (first && first->channel) {
                bus_ = py::module_::import("kalo").attr("SMBus")(1);
                ownSmbus_ = true;
                return;
            }
            ownBridge_.emplace(defaultBridge());
            return;
        }
        bus_ = std::move(bus);
        static_cast<void>(busFor("I2C"));  // refuse what is no bus at once
    }

    /// The bus its calls go to, for code that takes a kalo.I2C as a bus (kalo.chips.TCA9548A).
    std::shared_ptr<I2cBus> bus(const char* call) const { return busFor(call); }

    bool tryLock() { return lock_.attr("acquire")(false).cast<bool>(); }
    void unlock() { lock_.attr("release")(); }

    py::list scan() {
        auto bus = busFor("scan");
        std::vector<std::uint8_t> found;
        run([&] { found = kalo::scan(*bus); });
        py::list list;
        for (auto address : found) list.append(address);
        return list;
    }

    bool probe(std::uint8_t address) {
        auto bus = busFor("probe");
        bool present = false;
        run([&] { present = kalo::probe(*bus, checked(address)); });
        return present;
    }

    void writeto(std::uint8_t address, const py::object& buffer, py::ssize_t start,
                 const std::optional<py::ssize_t>& end) {
        auto out = sliceOf(buffer, false, start, end, "buffer");
        std::array messages{I2cMessage::write(checked(address), out.bytes)};
        transfer("writeto", messages);
    }

    void readfromInto(std::uint8_t address, const py::object& buffer, py::ssize_t start,
                      const std::optional<py::ssize_t>& end) {
        auto in = sliceOf(buffer, true, start, end, "buffer");
        std::array messages{I2cMessage::read(checked(address), in.bytes)};
        transfer("readfrom_into", messages);
    }

    void writetoThenReadfrom(std::uint8_t address, const py::object& bufferOut,
                             const py::object& bufferIn, py::ssize_t outStart,
                             const std::optional<py::ssize_t>& outEnd, py::ssize_t inStart,
                             const std::optional<py::ssize_t>& inEnd) {
        auto out = sliceOf(bufferOut, false, outStart, outEnd, "buffer_out");
        auto in = sliceOf(bufferIn, true, inStart, inEnd, "buffer_in");
        std::array messages{I2cMessage::write(checked(address), out.bytes),
                            I2cMessage::read(address, in.bytes)};
        transfer("writeto_then_readfrom", messages);
    }

    void deinit() {
        if (ownSmbus_ && !bus_.is_none()) bus_.attr("close")();
        ownSmbus_ = false;
        bus_ = py::none();
        // Let go under the GIL; the bridge ends without it, after any call still on it.
        std::shared_ptr<Bridge> closing = ownBridge_ ? ownBridge_->take() : nullptr;
        ownBridge_.reset();
        py::gil_scoped_release release;
        closing.reset();
    }

  private:
    // The bridge kalo.I2C() opens when given no bus: bus 1's, as board.I2C() is /dev/i2c-1 on
    // Linux (KALO_BUS_1, else KALO_PORT: kalo/BusNumbers.h).
    static std::shared_ptr<Bridge> defaultBridge() {
        try {
            py::gil_scoped_release release;
            return interruptible(std::make_shared<Bridge>(openBusBridge(1)));
        } catch (const Error& e) {
            throw SMBusFailure{Error(e.number(), "I2C", e.description()), e.systemError()};
        }
    }

    static std::uint8_t checked(std::uint8_t address) {
        if (address > 0x7F) throw py::value_error("an I2C address is 7 bits: 0x00 to 0x7F");
        return address;
    }

    std::shared_ptr<I2cBus> busFor(const char* call) const {
        if (ownBridge_) return ownBridge_->get(call);
        if (bus_.is_none())
            throw SMBusFailure{Error(SERIAL_PORT_NOT_OPEN, std::string("I2C: ") + call,
                                     "This I2C object was deinitialised")};
        try {
            return pythonI2cBus(bus_, call);
        } catch (const Error& e) {
            throw SMBusFailure{e};
        }
    }

    template <class Body>
    static void run(Body&& body) {
        try {
            py::gil_scoped_release release;
            body();
        } catch (const Error& e) {
            throw SMBusFailure{e};
        }
    }

    template <std::size_t N>
    void transfer(const char* call, std::array<I2cMessage, N>& messages) {
        auto bus = busFor(call);
        run([&] { bus->transfer(messages); });
    }

    py::object lock_;
    py::object bus_ = py::none();
    bool ownSmbus_ = false;  // bus_ is the kalo.SMBus(1) this object opened
    std::optional<BridgeHandle> ownBridge_;
};

constexpr const char* kClassHelp = R"(I2C(bus=None, *, frequency=100000, timeout=255)

CircuitPython's busio.I2C on a kalo bus: a kalo.Bridge, a kalo.SMBus, a kalo.LinuxI2cBus or a
kalo.MuxedBus (a channel of a TCA9548A, as kalo.chips.TCA9548A(i2c)[n] gives it); with
no bus, the bridge of bus 1, as board.I2C() on Linux: KALO_BUS_1, else KALO_PORT (opened here,
closed by deinit()). Pass it to a driver
written for CircuitPython:

    import kalo
    from adafruit_bus_device.i2c_device import I2CDevice
    with kalo.I2C(kalo.Bridge("/dev/ttyUSB0")) as i2c:
        device = I2CDevice(i2c, 0x49)

frequency and timeout are accepted and ignored: the bridge's bus clock is fixed. Each call is one
transaction on the bus, atomic whoever else shares the bridge. The lock is cooperative, as
Blinka's: try_lock() and unlock() keep drivers of one process apart, and calls work without it.
Failures raise kalo.SMBusError, an OSError with the errno of a Linux adapter.)";

}  // namespace

std::shared_ptr<I2cBus> circuitPythonBusOf(py::handle bus, const char* call) {
    if (!py::isinstance<PyI2C>(bus)) return nullptr;
    return bus.cast<const PyI2C&>().bus(call);
}

void bindCircuitPythonI2C(py::module_& m) {
    const auto address = py::arg("address");
    py::class_<PyI2C>(m, "I2C", kClassHelp)
        .def(py::init<py::object, py::object, py::object>(), py::arg("bus") = py::none(),
             py::kw_only(), py::arg("frequency") = 100000, py::arg("timeout") = 255)
        .def("try_lock", &PyI2C::tryLock,
             "Takes the cooperative lock if it is free (or this thread holds it); True if taken.")
        .def("unlock", &PyI2C::unlock, "Gives the lock back.")
        .def("scan", &PyI2C::scan,
             "The 7-bit addresses (0x08..0x77) where a chip answers, probed as i2cdetect does.")
        .def("probe", &PyI2C::probe, address, "True when a chip answers at the address.")
        .def("writeto", &PyI2C::writeto, address, py::arg("buffer"), py::kw_only(),
             py::arg("start") = 0, py::arg("end") = py::none(),
             "Writes buffer[start:end] to the chip; an empty slice is a quick write (the address "
             "alone), as I2CDevice's probe expects.")
        .def("readfrom_into", &PyI2C::readfromInto, address, py::arg("buffer"), py::kw_only(),
             py::arg("start") = 0, py::arg("end") = py::none(),
             "Reads len(buffer[start:end]) bytes from the chip into that part of the buffer.")
        .def("writeto_then_readfrom", &PyI2C::writetoThenReadfrom, address, py::arg("buffer_out"),
             py::arg("buffer_in"), py::kw_only(), py::arg("out_start") = 0,
             py::arg("out_end") = py::none(), py::arg("in_start") = 0,
             py::arg("in_end") = py::none(),
             "Writes buffer_out[out_start:out_end], then, after a repeated start in the same "
             "transaction, reads into buffer_in[in_start:in_end].")
        .def("deinit", &PyI2C::deinit,
             "Lets go of the bus (and closes the bridge that I2C() opened itself).")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](PyI2C& self, py::args) {
            self.deinit();
            return false;
        });
}

}  // namespace kalo::python
