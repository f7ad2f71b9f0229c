// kalo.SMBus: smbus2's SMBus class on a bridge. The same method names, arguments and return
// values, so that a script written for smbus2 runs once its import names kalo; the bus is a
// bridge (a device path, a port number or a kalo.Bridge) instead of /dev/i2c-N.
//
// Failures raise kalo.SMBusError, which is an OSError with the errno of a Linux I2C adapter (as
// smbus2 raises) and a kalo.Error with the library's number, source and description. Arguments
// that smbus2 refuses before the ioctl (blocks above 32 bytes) raise ValueError here too.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <pybind11/stl.h>

#include "Bindings.h"
#include "BridgeHandle.h"
#include "ErrorTranslation.h"
#include "kalo/BusNumbers.h"
#include "kalo/Error.h"
#include "kalo/I2cBus.h"
#include "kalo/MuxedBus.h"
#include "kalo/SMBus.h"

namespace kalo::python {

namespace {

class PySMBus {
  public:
    /// A kalo.Bridge given by the caller: used, and left open by close().
    py::object sharedBridge = py::none();
    /// The bridge this SMBus opened itself from a path or port number: closed by close().
    std::optional<BridgeHandle> ownBridge;
    int pec = 0;
    bool force = false;
    /// The bus number opened (SMBus(1), SMBus("/dev/i2c-1")), for repr and fd.
    std::optional<unsigned> busNumberOpened;
    /// The mux channel the bus is (KALO_BUS_3=/dev/ttyUSB0#0x70/2, SMBus("/dev/ttyUSB0#0x70/2")).
    std::optional<MuxChannel> channel;

    void open(const py::object& bus) {
        close();
        if (py::isinstance<BridgeHandle>(bus)) {
            sharedBridge = bus;
            return;
        }
        // As smbus2: a bus number, or the path of its i2c-dev file; here a device path of a
        // bridge too.
        std::optional<unsigned> busNumber;
        std::string path;
        if (py::isinstance<py::str>(bus)) {
            path = bus.cast<std::string>();
            busNumber = busNumberOfPath(path);
        } else if (py::isinstance<py::int_>(bus) && !py::isinstance<py::bool_>(bus)) {
            busNumber = busNumberOf(bus.cast<long long>());
        } else {
            throw py::type_error(
                "Unexpected type(bus)=" + py::str(py::type::of(bus)).cast<std::string>() +
                ": give a bus number, /dev/i2c-N, a bridge's device path or a kalo.Bridge");
        }
        std::shared_ptr<Bridge> opened;
        std::optional<MuxChannel> onChannel;
        try {
            // A bus number's bridge, or a device path, either with the mux channel it may name.
            BusOnBridge onBridge =
                busNumber ? busOnBridge(*busNumber) : parseBusOnBridge(path, "SMBus");
            onChannel = onBridge.channel;
            py::gil_scoped_release release;
            opened = interruptible(onBridge.bridge.portNumber != 0
                                       ? std::make_shared<Bridge>(onBridge.bridge.portNumber)
                                       : std::make_shared<Bridge>(onBridge.bridge.devicePath));
        } catch (const Error& e) {
            throw SMBusFailure{e};
        }
        ownBridge.emplace(std::move(opened));
        busNumberOpened = busNumber;
        channel = onChannel;
    }

    void close() {
        // The handle is taken out under the GIL, so that no other thread's call sees it half
        // gone; the bridge then ends without the GIL (after any call still running on it).
        std::optional<BridgeHandle> closing;
        closing.swap(ownBridge);
        sharedBridge = py::none();
        busNumberOpened.reset();
        channel.reset();
        pec = 0;  // as smbus2, which clears PEC with the file
        if (closing) {
            py::gil_scoped_release release;
            closing.reset();
        }
    }

    /// The bridge for one call, under the GIL; SERIAL_PORT_NOT_OPEN (EBADF) when none is open.
    std::shared_ptr<Bridge> bridge(const char* call) const {
        const BridgeHandle* handle = ownBridge ? &*ownBridge : nullptr;
        if (!handle && !sharedBridge.is_none()) handle = sharedBridge.cast<const BridgeHandle*>();
        if (!handle || handle->closed())
            throw SMBusFailure{
                Error(SERIAL_PORT_NOT_OPEN, std::string("SMBus: ") + call, "The bus is not open")};
        return handle->get(call);
    }

    /// The bus for one call: the bridge, or its mux channel (which keeps the bridge alive).
    std::shared_ptr<I2cBus> bus(const char* call) const {
        std::shared_ptr<Bridge> open = bridge(call);
        if (!channel) return open;
        struct OnChannel {
            OnChannel(std::shared_ptr<Bridge> on, const MuxChannel& where)
                : bridge(std::move(on)), muxed(*bridge, where) {}
            std::shared_ptr<Bridge> bridge;
            MuxedBus muxed;
        };
        auto holder = std::make_shared<OnChannel>(open, *channel);
        return std::shared_ptr<I2cBus>(holder, &holder->muxed);
    }

  private:
    static unsigned busNumberOf(long long number) {
        if (number < 0 || number > static_cast<long long>(kMaxBusNumber))
            throw SMBusFailure{Error(TRANSFER_INVALID_REQUEST, "SMBus: open",
                                     "Bus numbers are 0.." + std::to_string(kMaxBusNumber) +
                                         ", not " + std::to_string(number))};
        return static_cast<unsigned>(number);
    }
};

// Runs one transfer on the bus's bridge without the GIL; a kalo::Error becomes SMBusError.
template <class Call>
auto onBus(const PySMBus& self, const char* name, Call&& call) {
    try {
        std::shared_ptr<I2cBus> onBus = self.bus(name);
        SMBus bus(*onBus, self.pec != 0);
        py::gil_scoped_release release;
        return call(bus);
    } catch (const Error& e) {
        throw SMBusFailure{e};
    }
}

// Arguments are checked before anything goes on the wire: an address the kernel refuses is
// EINVAL, as I2C_SLAVE gives it; a byte or word out of range is a ValueError (smbus2 would
// silently keep its low bits and write a value nobody asked for).
std::uint8_t address(long long value, const char* call) {
    if (value < 0 || value > 0x7F)
        throw SMBusFailure{
            Error(TRANSFER_INVALID_REQUEST, std::string("SMBus: ") + call,
                  "Address " + std::to_string(value) + " is not a 7-bit address (0x00..0x7F)")};
    return static_cast<std::uint8_t>(value);
}

std::uint8_t byteValue(long long value, const char* what) {
    if (value < 0 || value > 0xFF)
        throw py::value_error(std::string(what) + " must be 0..255, not " + std::to_string(value));
    return static_cast<std::uint8_t>(value);
}

std::uint16_t wordValue(long long value) {
    if (value < 0 || value > 0xFFFF)
        throw py::value_error("value must be 0..65535, not " + std::to_string(value));
    return static_cast<std::uint16_t>(value);
}

std::vector<std::uint8_t> blockOf(const py::object& data, const char* limitMessage) {
    std::vector<std::uint8_t> bytes;
    for (auto item : data) bytes.push_back(byteValue(item.cast<long long>(), "data bytes"));
    if (bytes.size() > kSmbusBlockMax) throw py::value_error(limitMessage);
    return bytes;
}

constexpr const char* kDataTooLong = "Data length cannot exceed 32 bytes";

}  // namespace

std::shared_ptr<Bridge> smbusBridge(py::handle bus, const char* call) {
    if (!py::isinstance<PySMBus>(bus)) return nullptr;
    return bus.cast<const PySMBus&>().bridge(call);
}

std::shared_ptr<I2cBus> smbusBus(py::handle bus, const char* call) {
    if (!py::isinstance<PySMBus>(bus)) return nullptr;
    return bus.cast<const PySMBus&>().bus(call);
}

void bindSMBus(py::module_& m) {
    const auto addr = py::arg("i2c_addr");
    const auto reg = py::arg("register");
    const auto force = py::arg("force") = py::none();
    py::class_<PySMBus>(
        m, "SMBus",
        "smbus2's SMBus on a bridge: the same methods, arguments and return values, so that a "
        "script written for smbus2 runs by changing its import. Open it as smbus2's, with a bus "
        "number or \"/dev/i2c-N\": bus N is the bridge named by the environment variable "
        "KALO_BUS_N, else by KALO_PORT (kalo.busBridge(N) tells which; a variable may name a "
        "mux channel, /dev/ttyUSB0#0x70/2, whose transactions then select it first). Or give a "
        "bridge's "
        "device path (\"/dev/ttyUSB0\", \"usb:SERIAL\") or a kalo.Bridge (shared, and left "
        "open by close()). Several SMBus and Bridge objects on one bridge share its link.\n\n"
        "    from kalo import SMBus, i2c_msg\n"
        "    with SMBus(1) as bus:  # KALO_PORT=/dev/ttyUSB0\n"
        "        print(bus.read_byte_data(0x49, 0x01))\n\n"
        "Failures raise kalo.SMBusError: an OSError with the errno of a Linux I2C adapter "
        "(ENXIO: no chip acknowledged the address; EIO: a byte written was not "
        "acknowledged; ETIMEDOUT; EBADMSG: wrong PEC; EPROTO: bad block length; EINVAL; EBADF: "
        "not open), and a kalo.Error with the library's number, source and description. "
        "force is accepted and has no effect: no kernel driver holds an address on a bridge.")
        .def(py::init([](const py::object& bus, bool forceAll) {
                 PySMBus self;
                 self.force = forceAll;
                 if (!bus.is_none()) self.open(bus);
                 return self;
             }),
             py::arg("bus") = py::none(), py::arg("force") = false)
        .def(
            "open", &PySMBus::open, py::arg("bus"),
            "Opens the bus: a bus number, \"/dev/i2c-N\", a bridge's device path or a kalo.Bridge.")
        .def("close", &PySMBus::close,
             "Closes the bridge this SMBus opened (a kalo.Bridge given to it stays open) and "
             "switches PEC off.")
        .def(
            "__enter__", [](PySMBus& self) -> PySMBus& { return self; },
            py::return_value_policy::reference_internal)
        .def("__exit__", [](PySMBus& self, const py::args&) { self.close(); })
        .def_readwrite("force", &PySMBus::force,
                       "smbus2's force (I2C_SLAVE_FORCE): accepted, and has no effect, as no "
                       "kernel driver holds an address on a bridge.")
        .def_property_readonly(
            "fd", [](const PySMBus&) { return py::none(); },
            "None: there is no i2c-dev file descriptor behind a bridge (smbus2 gives one; the "
            "serial line's is not one to ioctl).")
        .def_property_readonly(
            "funcs",
            [](const PySMBus& self) {
                (void)self.bridge("funcs");  // as smbus2, which asks the open file
                auto value = py::int_(kI2cAdapterFunctions);
                try {
                    return py::module_::import("smbus2").attr("I2cFunc")(value);
                } catch (const py::error_already_set&) {
                    return py::object(value);  // smbus2 not installed: the plain bits
                }
            },
            "What the bus offers, as I2C_FUNCS reports it (smbus2's I2cFunc flags when smbus2 "
            "is installed, else an int): plain I2C with I2C_M_NOSTART and every SMBus transfer "
            "with PEC; no 10-bit addresses.")
        .def(
            "enable_pec", [](PySMBus& self, bool enable) { self.pec = enable ? 1 : 0; },
            py::arg("enable") = true,
            "Packet error checking on the SMBus transfers: CRC-8 over every byte on the wire, "
            "sent with writes and checked on reads (EBADMSG when wrong).")
        .def_property(
            "pec", [](const PySMBus& self) { return self.pec; },
            [](PySMBus& self, const py::object& enable) { self.pec = py::bool_(enable) ? 1 : 0; },
            "SMBus PEC: 0 disabled (the default), 1 enabled.")
        .def(
            "write_quick",
            [](const PySMBus& self, long long i2c_addr, const py::object&) {
                auto a = address(i2c_addr, "write_quick");
                onBus(self, "write_quick", [=](SMBus& bus) { bus.writeQuick(a); });
            },
            addr, force, "The address with the write bit, and no data.")
        .def(
            "read_byte",
            [](const PySMBus& self, long long i2c_addr, const py::object&) {
                auto a = address(i2c_addr, "read_byte");
                return onBus(self, "read_byte", [=](SMBus& bus) { return bus.receiveByte(a); });
            },
            addr, force, "Receive byte: one byte read from the chip.")
        .def(
            "write_byte",
            [](const PySMBus& self, long long i2c_addr, long long value, const py::object&) {
                auto a = address(i2c_addr, "write_byte");
                auto v = byteValue(value, "value");
                onBus(self, "write_byte", [=](SMBus& bus) { bus.sendByte(a, v); });
            },
            addr, py::arg("value"), force, "Send byte: one byte written to the chip.")
        .def(
            "read_byte_data",
            [](const PySMBus& self, long long i2c_addr, long long r, const py::object&) {
                auto a = address(i2c_addr, "read_byte_data");
                auto c = byteValue(r, "register");
                return onBus(self, "read_byte_data",
                             [=](SMBus& bus) { return bus.readByteData(a, c); });
            },
            addr, reg, force, "Reads one byte from a register.")
        .def(
            "write_byte_data",
            [](const PySMBus& self, long long i2c_addr, long long r, long long value,
               const py::object&) {
                auto a = address(i2c_addr, "write_byte_data");
                auto c = byteValue(r, "register");
                auto v = byteValue(value, "value");
                onBus(self, "write_byte_data", [=](SMBus& bus) { bus.writeByteData(a, c, v); });
            },
            addr, reg, py::arg("value"), force, "Writes one byte to a register.")
        .def(
            "read_word_data",
            [](const PySMBus& self, long long i2c_addr, long long r, const py::object&) {
                auto a = address(i2c_addr, "read_word_data");
                auto c = byteValue(r, "register");
                return onBus(self, "read_word_data",
                             [=](SMBus& bus) { return bus.readWordData(a, c); });
            },
            addr, reg, force, "Reads a 16-bit word from a register (low byte first on the wire).")
        .def(
            "write_word_data",
            [](const PySMBus& self, long long i2c_addr, long long r, long long value,
               const py::object&) {
                auto a = address(i2c_addr, "write_word_data");
                auto c = byteValue(r, "register");
                auto v = wordValue(value);
                onBus(self, "write_word_data", [=](SMBus& bus) { bus.writeWordData(a, c, v); });
            },
            addr, reg, py::arg("value"), force, "Writes a 16-bit word to a register.")
        .def(
            "process_call",
            [](const PySMBus& self, long long i2c_addr, long long r, long long value,
               const py::object&) {
                auto a = address(i2c_addr, "process_call");
                auto c = byteValue(r, "register");
                auto v = wordValue(value);
                return onBus(self, "process_call",
                             [=](SMBus& bus) { return bus.processCall(a, c, v); });
            },
            addr, reg, py::arg("value"), force,
            "Writes a word to a register and reads a word back in one transaction.")
        .def(
            "read_block_data",
            [](const PySMBus& self, long long i2c_addr, long long r, const py::object&) {
                auto a = address(i2c_addr, "read_block_data");
                auto c = byteValue(r, "register");
                return onBus(self, "read_block_data",
                             [=](SMBus& bus) { return bus.readBlockData(a, c); });
            },
            addr, reg, force,
            "Reads a block whose length (1..32) the chip sends first; returns the bytes as a "
            "list.")
        .def(
            "write_block_data",
            [](const PySMBus& self, long long i2c_addr, long long r, const py::object& data,
               const py::object&) {
                auto a = address(i2c_addr, "write_block_data");
                auto c = byteValue(r, "register");
                auto bytes = blockOf(data, kDataTooLong);
                onBus(self, "write_block_data",
                      [&](SMBus& bus) { bus.writeBlockData(a, c, bytes); });
            },
            addr, reg, py::arg("data"), force,
            "Writes a block: the length, then the bytes (at most 32).")
        .def(
            "block_process_call",
            [](const PySMBus& self, long long i2c_addr, long long r, const py::object& data,
               const py::object&) {
                auto a = address(i2c_addr, "block_process_call");
                auto c = byteValue(r, "register");
                auto bytes = blockOf(data, kDataTooLong);
                return onBus(self, "block_process_call",
                             [&](SMBus& bus) { return bus.blockProcessCall(a, c, bytes); });
            },
            addr, reg, py::arg("data"), force,
            "Writes a block and reads a block back in one transaction; returns the list read.")
        .def(
            "read_i2c_block_data",
            [](const PySMBus& self, long long i2c_addr, long long r, long long length,
               const py::object&) {
                auto a = address(i2c_addr, "read_i2c_block_data");
                auto c = byteValue(r, "register");
                if (length > static_cast<long long>(kSmbusBlockMax))
                    throw py::value_error("Desired block length over 32 bytes");
                auto n = static_cast<std::size_t>(length < 0 ? 0 : length);
                return onBus(self, "read_i2c_block_data",
                             [=](SMBus& bus) { return bus.readI2cBlockData(a, c, n); });
            },
            addr, reg, py::arg("length") = kSmbusBlockMax, force,
            "Reads `length` bytes (1..32; 32 when not given, as smbus's) from a register, with "
            "no length byte on the wire.")
        .def(
            "write_i2c_block_data",
            [](const PySMBus& self, long long i2c_addr, long long r, const py::object& data,
               const py::object&) {
                auto a = address(i2c_addr, "write_i2c_block_data");
                auto c = byteValue(r, "register");
                auto bytes = blockOf(data, kDataTooLong);
                onBus(self, "write_i2c_block_data",
                      [&](SMBus& bus) { bus.writeI2cBlockData(a, c, bytes); });
            },
            addr, reg, py::arg("data"), force,
            "Writes bytes (at most 32) to a register, with no length byte on the wire.")
        .def(
            "i2c_rdwr",
            [](const PySMBus& self, const py::args& messages) {
                std::vector<PyI2cMsg*> list;
                for (auto message : messages) list.push_back(message.cast<PyI2cMsg*>());
                try {
                    runMessages(*self.bus("i2c_rdwr"), list);
                } catch (const Error& e) {
                    throw SMBusFailure{e};
                }
            },
            "Runs i2c_msg messages as one transaction, with a REPEATED START between them and "
            "one STOP at the end; read messages are filled in.");
}

}  // namespace kalo::python
