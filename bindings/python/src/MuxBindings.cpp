// Mux channels in Python: kalo.MuxedBus, one channel of a TCA9548A as a bus (kalo/MuxedBus.h),
// and kalo.chips.TCA9548A, the switch as Adafruit's multiplexer class presents it: tca[3] is an
// I2C object for channel 3 that CircuitPython drivers take as they take busio.I2C.
//
//   import kalo
//   tca = kalo.chips.TCA9548A(kalo.I2C(kalo.Bridge("/dev/ttyUSB0")))
//   left, right = tca[0], tca[1]      # two BME280 at 0x76, one behind each channel

#include <array>
#include <memory>
#include <optional>
#include <string>

#include <pybind11/stl.h>

#include "Bindings.h"
#include "BridgeHandle.h"
#include "ErrorTranslation.h"
#include "kalo/Error.h"
#include "kalo/MuxedBus.h"
#include "kalo/chips/Catalog.h"
#include "kalo/chips/Registers.h"
#include "kalo/chips/Tca9548a.h"

namespace kalo::python {

namespace {

// A channel on a parent bus that it keeps alive (a Bridge a Python object may close later: the
// parent's own handle then refuses the calls, as it does its own).
struct ChannelBus {
    std::shared_ptr<I2cBus> parent;
    MuxedBus muxed;
    ChannelBus(std::shared_ptr<I2cBus> on, const MuxChannel& where)
        : parent(std::move(on)), muxed(*parent, where) {}
};

class PyMuxedBus {
  public:
    PyMuxedBus(py::object parent, std::uint8_t muxAddress, unsigned channel, bool deselect)
        : parent_(std::move(parent)) {
        // Refused at once: a parent that is no bus, a mux address or channel that is none.
        if (channel >= MuxChannel::kChannels)
            throw SMBusFailure{
                Error(TRANSFER_INVALID_REQUEST, "MuxedBus: open",
                      "A TCA9548A's channels are 0 to 7, not " + std::to_string(channel))};
        where_ = {muxAddress, static_cast<std::uint8_t>(channel),
                  deselect ? MuxIdle::DeselectAll : MuxIdle::KeepChannel};
        static_cast<void>(bus("MuxedBus"));
    }

    std::shared_ptr<I2cBus> bus(const char* call) const {
        try {
            auto channel = std::make_shared<ChannelBus>(pythonI2cBus(parent_, call), where_);
            return std::shared_ptr<I2cBus>(channel, &channel->muxed);
        } catch (const Error& e) {
            throw SMBusFailure{e};
        }
    }

    const MuxChannel& where() const { return where_; }
    const py::object& parent() const { return parent_; }

  private:
    py::object parent_;
    MuxChannel where_;
};

// kalo.chips.TCA9548A: the switch at an address on a bus, its channels by index.
class PyTca9548a {
  public:
    PyTca9548a(py::object bus, std::uint8_t address) : bus_(std::move(bus)), address_(address) {
        const auto& type = chips::Tca9548a::type();
        if (!type.answersAt(address))
            throw SMBusFailure{
                Error(ILLEGAL_DEVICE_ADDRESS, "TCA9548A",
                      "A TCA9548A is at 0x70 to 0x77, not " + std::to_string(address))};
        static_cast<void>(pythonI2cBus(bus_, "TCA9548A"));  // refuse what is no bus at once
    }

    // One kalo.I2C a channel, made once, as Adafruit's class keeps its channel objects.
    py::object channel(py::ssize_t index) {
        if (index < 0) index += MuxChannel::kChannels;
        if (index < 0 || index >= static_cast<py::ssize_t>(MuxChannel::kChannels))
            throw py::index_error("a TCA9548A has channels 0 to 7");
        auto& slot = channels_[static_cast<std::size_t>(index)];
        if (!slot) {  // an empty handle until made
            py::object kalo = py::module_::import("kalo");
            py::object muxed = kalo.attr("MuxedBus")(bus_, address_, static_cast<unsigned>(index));
            slot = kalo.attr("I2C")(muxed);
        }
        return slot;
    }

    // The control register, through the chip layer's one path (a byte, a bit per channel).
    std::uint8_t control() const {
        auto bus = pythonI2cBus(bus_, "TCA9548A: control");
        try {
            py::gil_scoped_release release;
            return chips::Tca9548a(*bus, address_).control();
        } catch (const Error& e) {
            throw SMBusFailure{e};
        }
    }
    void setControl(std::uint8_t value) {
        auto bus = pythonI2cBus(bus_, "TCA9548A: control");
        try {
            py::gil_scoped_release release;
            chips::Tca9548a(*bus, address_).control(value);
        } catch (const Error& e) {
            throw SMBusFailure{e};
        }
    }

    std::uint8_t address() const { return address_; }

  private:
    py::object bus_;
    std::uint8_t address_;
    std::array<py::object, MuxChannel::kChannels> channels_{};
};

}  // namespace

std::shared_ptr<I2cBus> muxedBusOf(py::handle bus, const char* call) {
    if (!py::isinstance<PyMuxedBus>(bus)) return nullptr;
    return bus.cast<const PyMuxedBus&>().bus(call);
}

void bindMux(py::module_& m, py::module_& chips) {
    // The switch's class is this one, with its channels; the made classes leave it alone.
    markHandMadeChipClass(chips::Tca9548a::type().name);
    py::class_<PyMuxedBus>(
        m, "MuxedBus",
        "MuxedBus(bus, mux_address, channel, deselect=False): one channel (0..7) of the "
        "TCA9548A (or PCA9548A) at mux_address on bus (a kalo.Bridge, kalo.SMBus, kalo.I2C, "
        "...), as a bus of its own, as Linux's i2c-mux gives each channel a /dev/i2c-N. Each "
        "transaction selects the channel first unless it was the one selected last on that "
        "bridge (kept for every handle on the device, and by a bus server for all its "
        "clients); with deselect, every channel is deselected after it. A select that fails "
        "fails the transaction (ENXIO when no mux answers). Give it to kalo.I2C or kalo.chips "
        "as any bus.")
        .def(py::init<py::object, std::uint8_t, unsigned, bool>(), py::arg("bus"),
             py::arg("mux_address"), py::arg("channel"), py::arg("deselect") = false)
        .def_property_readonly("mux_address",
                               [](const PyMuxedBus& self) { return self.where().muxAddress; })
        .def_property_readonly("channel",
                               [](const PyMuxedBus& self) { return self.where().channel; })
        .def_property_readonly("parent", &PyMuxedBus::parent)
        .def("__repr__", [](const PyMuxedBus& self) {
            char text[64];
            std::snprintf(text, sizeof text, "kalo.MuxedBus(mux_address=0x%02x, channel=%u)",
                          self.where().muxAddress, self.where().channel);
            return std::string(text);
        });

    py::class_<PyTca9548a>(
        chips, "TCA9548A",
        "TCA9548A(i2c, address=0x70): the TCA9548A (or PCA9548A) 8-channel I2C switch, as "
        "Adafruit's multiplexer class: tca[n] is a kalo.I2C for channel n (the same object each "
        "time) that CircuitPython drivers take, with try_lock, unlock, scan, writeto, "
        "readfrom_into and writeto_then_readfrom. i2c is any kalo bus. control reads or writes "
        "the switch's register itself (a bit per channel).")
        .def(py::init<py::object, std::uint8_t>(), py::arg("i2c"), py::arg("address") = 0x70)
        .def("__getitem__", &PyTca9548a::channel, py::arg("channel"))
        .def("__len__", [](const PyTca9548a&) { return MuxChannel::kChannels; })
        .def_property("control", &PyTca9548a::control, &PyTca9548a::setControl,
                      "The control register: bit n set while channel n is enabled.")
        .def_property_readonly("address", &PyTca9548a::address);
}

}  // namespace kalo::python
