// kalo.i2c_msg, kalo.ProbeMethod and kalo.Bridge: a handle on one bridge (its device's link shared
// with the process's other handles on it), as a context manager, with the bus primitives,
// transactions, probe and scan.

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <pybind11/stl.h>

#include "Bindings.h"
#include "BridgeHandle.h"
#include "ErrorTranslation.h"
#include "Interrupts.h"
#include "PythonCallback.h"
#include "kalo/Bridge.h"
#include "kalo/BusNumbers.h"
#include "kalo/Error.h"
#include "kalo/ExchangeObserver.h"

namespace kalo::python {

std::shared_ptr<Bridge> BridgeHandle::get(const char* call) const {
    if (!bridge_)
        throw Error(SERIAL_PORT_NOT_OPEN, std::string("Bridge: ") + call, "The bridge is closed");
    return bridge_;
}

std::shared_ptr<Bridge> BridgeHandle::take() noexcept {
    return std::move(bridge_);
}

std::shared_ptr<Bridge> interruptible(std::shared_ptr<Bridge> bridge) {
    bridge->setInterruptCheck(pythonInterruptCheck());
    return bridge;
}

std::shared_ptr<I2cBus> pythonI2cBus(py::handle bus, const char* call) {
    if (py::isinstance<BridgeHandle>(bus)) return bus.cast<const BridgeHandle&>().get(call);
    if (py::isinstance<LinuxI2cBusHandle>(bus))
        return bus.cast<const LinuxI2cBusHandle&>().get(call);
    if (auto onSmbus = smbusBus(bus, call)) return onSmbus;
    if (auto channel = muxedBusOf(bus, call)) return channel;
    if (auto i2c = circuitPythonBusOf(bus, call)) return i2c;
    throw py::type_error(
        "a bus is a kalo.Bridge, a kalo.SMBus, a kalo.LinuxI2cBus, a kalo.MuxedBus or a "
        "kalo.I2C, not " +
        py::str(py::type::of(bus)).cast<std::string>());
}

void runMessages(I2cBus& bridge, const std::vector<PyI2cMsg*>& messages) {
    // pybind11 gives None as a null message.
    for (std::size_t i = 0; i < messages.size(); ++i)
        if (messages[i] == nullptr)
            throw py::type_error("message " + std::to_string(i) +
                                 " is None; a transaction's messages are kalo.i2c_msg");
    std::vector<I2cMessage> transaction;
    transaction.reserve(messages.size());
    for (PyI2cMsg* message : messages) {
        if ((message->flags & I2cMessage::ReceiveLength) != 0 &&
            message->buf.size() < 1 + kSmbusBlockMax)
            message->buf.resize(1 + kSmbusBlockMax);
        transaction.push_back(
            {message->addr, message->flags, {message->buf.data(), message->buf.size()}});
    }
    // A length-prefixed read keeps what arrived, also when the transaction failed after it.
    auto shortenLengthPrefixed = [&] {
        for (std::size_t i = 0; i < messages.size(); ++i)
            if ((messages[i]->flags & I2cMessage::ReceiveLength) != 0)
                messages[i]->buf.resize(transaction[i].data.size());
    };
    try {
        py::gil_scoped_release release;
        bridge.transfer(transaction);
    } catch (...) {
        shortenLengthPrefixed();
        throw;
    }
    shortenLengthPrefixed();
}

namespace {

// What smbus2's i2c_msg.write takes: a str (each character's code), bytes, or any iterable of
// integers 0..255.
std::vector<std::uint8_t> bytesOf(const py::object& data) {
    std::vector<std::uint8_t> bytes;
    if (py::isinstance<py::str>(data)) {
        py::object ord = py::module_::import("builtins").attr("ord");
        for (auto character : data) bytes.push_back(py::cast<std::uint8_t>(ord(character)));
        return bytes;
    }
    for (auto item : data) bytes.push_back(py::cast<std::uint8_t>(item));
    return bytes;
}

py::bytes asBytes(const PyI2cMsg& message) {
    return py::bytes(reinterpret_cast<const char*>(message.buf.data()), message.buf.size());
}

// Observers' records as plain Python objects: the C++ records only live during the call.
py::object exchangeRecord(const ExchangeRecord& record) {
    return py::module_::import("types").attr("SimpleNamespace")(
        py::arg("command") = record.command, py::arg("hasDataByte") = record.hasDataByte,
        py::arg("dataByte") = record.dataByte,
        py::arg("reply") =
            py::bytes(reinterpret_cast<const char*>(record.reply), record.replyLength),
        py::arg("duration") = std::chrono::duration<double>(record.duration).count(),
        py::arg("error") = record.error ? pythonError(*record.error) : py::none());
}

py::object transferRecord(const TransferRecord& record) {
    py::list messages;
    for (const I2cMessage& message : record.messages)
        messages.append(
            PyI2cMsg{message.address, message.flags,
                     std::vector<std::uint8_t>(message.data.begin(), message.data.end())});
    return py::module_::import("types").attr("SimpleNamespace")(
        py::arg("messages") = messages,
        py::arg("began") = std::chrono::duration<double>(record.began.time_since_epoch()).count(),
        py::arg("duration") = std::chrono::duration<double>(record.duration).count(),
        py::arg("error") = record.error ? pythonError(*record.error) : py::none());
}

constexpr const char* kExchangeRecordDoc =
    "The observer is called with a record of each exchange as it ended: command, hasDataByte, "
    "dataByte, reply (the bytes that arrived), duration (seconds) and error (a kalo.Error, or "
    "None). It runs on the calling thread with the GIL taken; what it raises is reported as "
    "unraisable and dropped. None switches observing off.";

ExchangeObserver exchangeObserver(py::object callable) {
    if (callable.is_none()) return {};
    PythonCallback callback(std::move(callable));
    return [callback](const ExchangeRecord& record) {
        callback("kalo exchange observer", [&] { return exchangeRecord(record); });
    };
}

TransferObserver transferObserver(py::object callable) {
    if (callable.is_none()) return {};
    PythonCallback callback(std::move(callable));
    return [callback](const TransferRecord& record) {
        callback("kalo transfer observer", [&] { return transferRecord(record); });
    };
}

// The pipeline asked for: None (KALO_PIPELINE, else 1), "auto" or a number of command bytes.
Bridge::Options bridgeOptions(const py::object& pipeline) {
    if (pipeline.is_none()) return Bridge::Options::fromEnvironment();
    Bridge::Options options;
    if (py::isinstance<py::str>(pipeline)) {
        options.pipeline = Bridge::parsePipeline(pipeline.cast<std::string>());
    } else if (py::isinstance<py::int_>(pipeline) && !py::isinstance<py::bool_>(pipeline)) {
        // Through the same words, so that a number out of range is refused alike.
        options.pipeline = Bridge::parsePipeline(py::str(pipeline).cast<std::string>());
    } else {
        throw py::type_error("pipeline is None, \"auto\" or a number of command bytes");
    }
    return options;
}

std::shared_ptr<Bridge> openBridge(const std::variant<std::string, std::uint8_t>& pathOrPort,
                                   const py::object& pipeline) {
    const Bridge::Options options = bridgeOptions(pipeline);
    py::gil_scoped_release release;
    if (const auto* path = std::get_if<std::string>(&pathOrPort))
        return interruptible(std::make_shared<Bridge>(*path, options));
    return interruptible(std::make_shared<Bridge>(std::get<std::uint8_t>(pathOrPort), options));
}

// The handle lets go of its bridge under the GIL, so that no other thread's call sees it half
// gone; the bridge then ends without the GIL, after any call still running on it.
void closeHandle(BridgeHandle& handle) {
    std::shared_ptr<Bridge> closing = handle.take();
    py::gil_scoped_release release;
    closing.reset();
}

// Runs a call on the handle's bridge without the GIL.
template <class Call>
auto withBridge(const BridgeHandle& handle, const char* name, Call&& call) {
    std::shared_ptr<Bridge> bridge = handle.get(name);
    py::gil_scoped_release release;
    return call(*bridge);
}

}  // namespace

void bindBridge(py::module_& m) {
    py::class_<PyI2cMsg>(
        m, "i2c_msg",
        "One message of an I2C transaction, as smbus2's i2c_msg and Linux's struct i2c_msg: "
        "addr, flags (the kernel's I2C_M_* values) and buf. Make one with i2c_msg.read(addr, "
        "length) or i2c_msg.write(addr, data); after SMBus.i2c_rdwr() or Bridge.transfer() a "
        "read message holds the bytes read: iterate over it (list(msg)), or bytes(msg).")
        .def(py::init([](std::uint16_t addr, std::uint16_t flags, const py::object& buf) {
                 return PyI2cMsg{addr, flags, bytesOf(buf)};
             }),
             py::arg("addr"), py::arg("flags") = 0, py::arg("buf") = py::bytes())
        .def_static(
            "read",
            [](std::uint16_t address, std::size_t length) {
                return PyI2cMsg{address, I2cMessage::Read, std::vector<std::uint8_t>(length)};
            },
            py::arg("address"), py::arg("length"),
            "A message that reads `length` bytes from the chip at `address`.")
        .def_static(
            "write",
            [](std::uint16_t address, const py::object& buf) {
                return PyI2cMsg{address, 0, bytesOf(buf)};
            },
            py::arg("address"), py::arg("buf"),
            "A message that writes `buf` (a list of byte values, bytes, or a str) to the chip "
            "at `address`.")
        .def_readwrite("addr", &PyI2cMsg::addr, "the 7-bit address")
        .def_readwrite("flags", &PyI2cMsg::flags, "I2C_M_RD (1) for a read, and others")
        .def_property_readonly(
            "len", [](const PyI2cMsg& message) { return message.buf.size(); },
            "the number of bytes")
        .def_property_readonly("buf", &asBytes, "the bytes, as bytes")
        .def("__len__", [](const PyI2cMsg& message) { return message.buf.size(); })
        .def("__bytes__", &asBytes)
        .def(
            "__iter__",
            [](const PyI2cMsg& message) {
                return py::iter(py::cast(std::vector<int>(message.buf.begin(), message.buf.end())));
            })
        .def("__repr__",
             [](const PyI2cMsg& message) {
                 return py::str("i2c_msg({},{},{!r})")
                     .format(message.addr, message.flags, asBytes(message));
             })
        .def("__str__", [](const PyI2cMsg& message) {
            return asBytes(message).attr("decode")(py::arg("errors") = "ignore");
        });
    m.attr("I2C_M_RD") = I2cMessage::Read;
    m.attr("I2C_M_TEN") = I2cMessage::TenBit;
    m.attr("I2C_M_RECV_LEN") = I2cMessage::ReceiveLength;
    m.attr("I2C_M_IGNORE_NAK") = I2cMessage::IgnoreNack;
    m.attr("I2C_M_NOSTART") = I2cMessage::NoStart;

    m.def(
        "SetExchangeObserver",
        [](py::object observer) {
            auto wrapped = exchangeObserver(std::move(observer));
            py::gil_scoped_release release;
            SetExchangeObserver(std::move(wrapped));
        },
        py::arg("observer"),
        (std::string("Observes the command exchanges of the cls*_v100 classes on the calling "
                     "thread. ") +
         kExchangeRecordDoc)
            .c_str());

    m.def(
        "busBridge",
        [](long long bus) {
            if (bus < 0 || bus > static_cast<long long>(kMaxBusNumber))
                throw Error(TRANSFER_INVALID_REQUEST, "kalo: busBridge",
                            "Bus numbers are 0.." + std::to_string(kMaxBusNumber) + ", not " +
                                std::to_string(bus));
            BusBridge bridge = busBridge(static_cast<unsigned>(bus));
            return py::module_::import("types").attr("SimpleNamespace")(
                py::arg("devicePath") = bridge.devicePath,
                py::arg("portNumber") = bridge.portNumber, py::arg("variable") = bridge.variable);
        },
        py::arg("bus"),
        "The bridge that Linux bus number `bus` stands for, as kalo.SMBus(bus) opens it: the one "
        "named by the environment variable KALO_BUS_<bus>, else by KALO_PORT. Returns devicePath "
        "(a path or usb:SERIAL; empty for a port number), portNumber (0 for a path) and "
        "variable (the variable that named it). With neither set, kalo.Error SERIAL_CANNOT_OPEN "
        "says how to name the bridge.");

    py::enum_<ProbeMethod>(m, "ProbeMethod", "How a probe asks whether a chip answers.")
        .value("Auto", ProbeMethod::Auto,
               "i2cdetect's default: a receive byte at 0x30..0x37 and 0x50..0x5F, a quick "
               "write everywhere else")
        .value("QuickWrite", ProbeMethod::QuickWrite, "START, address with the write bit, STOP")
        .value("ReceiveByte", ProbeMethod::ReceiveByte,
               "START, address with the read bit, one byte received and NACKed, STOP");

    py::class_<BridgeHandle>(
        m, "Bridge",
        "A handle on one bridge: it opens the serial device, shared with every other "
        "kalo.Bridge and kalo.SMBus of this process on that device, until close() "
        "(or the end of a with block). It is independent of the per-thread port of the "
        "cls*_v100 classes: a program may hold several, use one from any thread, and no "
        "cls*_v100 object closes it. Every call holds the link's lock for its whole length, "
        "so a transaction is atomic on the bus, and runs without the GIL.\n\n"
        "    with kalo.Bridge(\"/dev/ttyUSB0\") as bridge:\n"
        "        reg, temp = kalo.i2c_msg.write(0x48, [0xAA]), kalo.i2c_msg.read(0x48, 2)\n"
        "        bridge.transfer([reg, temp])\n"
        "        print(list(temp))\n\n"
        "Failures raise kalo.Error with the source \"Bridge: <call>\".")
        .def(py::init([](const std::variant<std::string, std::uint8_t>& pathOrPort,
                         const py::object& pipeline) {
                 return BridgeHandle(openBridge(pathOrPort, pipeline));
             }),
             py::arg("path_or_port"), py::kw_only(), py::arg("pipeline") = py::none(),
             "Opens the bridge on a device path (/dev/ttyUSB0, /dev/serial/by-id/..., a "
             "pseudo-terminal) or a port number (1..255, as MapCommunicationPort binds it). A "
             "path that names a Unix socket is a bus server's (kalo serve --socket PATH, or an "
             "ssh -L forward of one): its bridge through it, transactions only.\n\n"
             "pipeline: how many command bytes a transfer() may have in flight. 1 is one "
             "exchange at a time; N sends the commands in batches of up to N bytes, each in one "
             "write, and reads the replies afterwards (a transaction then costs about one round "
             "trip); \"auto\" probes the bridge for the most it answers whole. Results and "
             "errors are those of one exchange at a time; a bridge that loses command bytes is "
             "detected and the transfer run again one exchange at a time. None (the default) "
             "takes KALO_PIPELINE, else 1.")
        .def_property_readonly(
            "pipeline",
            [](const BridgeHandle& self) {
                return withBridge(self, "pipelineDepth",
                                  [](Bridge& bridge) { return bridge.pipelineDepth(); });
            },
            "The pipeline depth transfer() uses now (what auto found, or less after the bridge "
            "lost command bytes).")
        .def_property_readonly(
            "pipelineOverruns",
            [](const BridgeHandle& self) {
                return withBridge(self, "pipelineOverruns",
                                  [](Bridge& bridge) { return bridge.pipelineOverruns(); });
            },
            "Transfers whose pipelined replies were unusable, each run again one exchange at a "
            "time.")
        .def_property_readonly(
            "lowLatency",
            [](const BridgeHandle& self) {
                return withBridge(self, "lowLatency",
                                  [](Bridge& bridge) { return bridge.lowLatency(); });
            },
            "False when the USB adapter's latency timer is above 1 ms and may not be lowered by "
            "this user (see latencyTimer).")
        .def_property_readonly(
            "latencyTimer",
            [](const BridgeHandle& self) {
                return withBridge(self, "latencyTimer",
                                  [](Bridge& bridge) { return bridge.latencyTimer(); });
            },
            "The adapter's latency timer in milliseconds as found at open; 0 without one.")
        .def(
            "__enter__", [](BridgeHandle& self) -> BridgeHandle& { return self; },
            py::return_value_policy::reference_internal)
        .def("__exit__", [](BridgeHandle& self, const py::args&) { closeHandle(self); })
        .def("close", &closeHandle,
             "Closes the device (after any call still running on another thread). Closing a "
             "closed bridge does nothing; every other call then raises SERIAL_PORT_NOT_OPEN.")
        .def_property_readonly("closed", &BridgeHandle::closed, "True after close().")
        .def(
            "devicePath",
            [](const BridgeHandle& self) {
                return withBridge(self, "devicePath",
                                  [](Bridge& bridge) { return bridge.devicePath(); });
            },
            "The device this bridge opened.")
        .def(
            "reopen",
            [](const BridgeHandle& self) {
                withBridge(self, "reopen", [](Bridge& bridge) { bridge.reopen(); });
            },
            "Closes the device and opens it again: after an unplugged adapter "
            "(SERIAL_DEVICE_DISCONNECTED) came back.")
#define KALO_PRIMITIVE(name, doc)                                                         \
    def(                                                                                  \
        #name,                                                                            \
        [](const BridgeHandle& self) {                                                    \
            return withBridge(self, #name, [](Bridge& bridge) { return bridge.name(); }); \
        },                                                                                \
        doc)
        .KALO_PRIMITIVE(start, "START condition.")
        .KALO_PRIMITIVE(repeatedStart, "REPEATED START condition.")
        .KALO_PRIMITIVE(stop, "STOP condition.")
        .KALO_PRIMITIVE(slaveAcknowledge, "The acknowledge of the byte sent last (ACK or NACK).")
        .KALO_PRIMITIVE(receiveByte,
                        "Receives a byte and leaves the acknowledge to masterAck() or "
                        "masterNack().")
        .KALO_PRIMITIVE(receiveByteWithAck, "Receives a byte and answers it with a MASTER ACK.")
        .KALO_PRIMITIVE(receiveByteWithNack, "Receives a byte and answers it with a MASTER NACK.")
        .KALO_PRIMITIVE(masterAck, "MASTER ACK.")
        .KALO_PRIMITIVE(masterNack, "MASTER NACK.")
        .KALO_PRIMITIVE(busReset, "Clocks the bus free and leaves it idle.")
        .KALO_PRIMITIVE(softwareReset, "Restarts the bridge's firmware and waits out its restart.")
#undef KALO_PRIMITIVE
        .def(
            "recover",
            [](const BridgeHandle& self, int attempts) {
                const BusRecovery report = withBridge(
                    self, "recover", [=](Bridge& bridge) { return bridge.recoverBus(attempts); });
                return py::module_::import("types").attr("SimpleNamespace")(
                    py::arg("freed") = report.freed, py::arg("attempts") = report.attempts,
                    py::arg("steps") = report.steps);
            },
            py::arg("attempts") = 3,
            "Frees a bus that a slave holds (SDA low, a slave left mid-byte), which busReset() "
            "cannot: nine clocks with SDA released, a STOP, then a START and STOP to check, up "
            "to `attempts` rounds. Returns freed (bool), attempts and steps (what each step "
            "saw); a link failure raises kalo.Error.")
        .def(
            "sendByte",
            [](const BridgeHandle& self, std::uint8_t byte) {
                return withBridge(self, "sendByte",
                                  [=](Bridge& bridge) { return bridge.sendByte(byte); });
            },
            py::arg("byte"), "Sends a byte and returns the slave's acknowledge (ACK or NACK).")
        .def(
            "sendByteNoAckCheck",
            [](const BridgeHandle& self, std::uint8_t byte) {
                withBridge(self, "sendByteNoAckCheck",
                           [=](Bridge& bridge) { bridge.sendByteNoAckCheck(byte); });
            },
            py::arg("byte"), "Sends a byte without asking for the acknowledge.")
        .def(
            "transfer",
            [](const BridgeHandle& self, const std::vector<PyI2cMsg*>& messages) {
                runMessages(*self.get("transfer"), messages);
            },
            py::arg("messages"),
            "Runs a list of i2c_msg as one transaction: a START before the first, a REPEATED "
            "START before each other, one STOP at the end (and after a failure). Read messages "
            "are filled in. TRANSFER_ADDRESS_NACK when no chip acknowledges an address, "
            "TRANSFER_DATA_NACK when a byte written is not acknowledged.")
        .def(
            "probe",
            [](const BridgeHandle& self, std::uint8_t address, ProbeMethod method) {
                return withBridge(self, "probe",
                                  [=](Bridge& bridge) { return bridge.probe(address, method); });
            },
            py::arg("address"), py::arg("method") = ProbeMethod::Auto,
            "True when a chip acknowledges the address, False when none does; only failures of "
            "the link itself raise.")
        .def(
            "scan",
            [](const BridgeHandle& self, std::uint8_t first, std::uint8_t last,
               ProbeMethod method) {
                return withBridge(self, "scan",
                                  [=](Bridge& bridge) { return bridge.scan(first, last, method); });
            },
            py::arg("first") = 0x08, py::arg("last") = 0x77, py::arg("method") = ProbeMethod::Auto,
            "The addresses in [first, last] that answer a probe, in order (as i2cdetect).")
        .def(
            "setExchangeObserver",
            [](const BridgeHandle& self, py::object observer) {
                auto wrapped = exchangeObserver(std::move(observer));
                withBridge(self, "setExchangeObserver",
                           [&](Bridge& bridge) { bridge.setExchangeObserver(std::move(wrapped)); });
            },
            py::arg("observer"),
            (std::string("Observes this bridge's command exchanges. ") + kExchangeRecordDoc)
                .c_str())
        .def(
            "setTransferObserver",
            [](const BridgeHandle& self, py::object observer) {
                auto wrapped = transferObserver(std::move(observer));
                withBridge(self, "setTransferObserver",
                           [&](Bridge& bridge) { bridge.setTransferObserver(std::move(wrapped)); });
            },
            py::arg("observer"),
            "Observes this bridge's transactions: the observer is called with a record of each "
            "as it ended: messages (i2c_msg copies, read ones with the bytes that arrived), "
            "began (seconds since the epoch), duration (seconds) and error (a kalo.Error, or "
            "None). It runs on the calling thread with the GIL taken; it must not use the "
            "bridge. None switches observing off.")
        .def("__repr__", [](const BridgeHandle& self) {
            if (self.closed()) return std::string("<kalo.Bridge closed>");
            return "<kalo.Bridge " + self.get("devicePath")->devicePath() + ">";
        });
}

}  // namespace kalo::python
