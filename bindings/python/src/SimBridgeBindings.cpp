// kalo.sim.SimulatedBridge: the simulated bridge, its Builder, and what it reports (BusState,
// TraceEntry).
//
// The simulator serves on a thread of its own. A Python trace hook runs on that thread with the
// GIL taken; the bridge is stopped without the GIL, so that a hook in progress can finish.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "PythonCallback.h"
#include "SimBindings.h"
#include "kalo_sim/kalo_sim.h"

namespace kalo::python {

namespace {

using namespace kalo::sim;

// A duration given in (fractions of) a unit, refused when negative, not finite or past `limit`.
std::chrono::microseconds toMicroseconds(double microseconds, double limit) {
    if (!std::isfinite(microseconds) || microseconds < 0 || microseconds > limit)
        throw py::value_error("a duration from 0 to " + std::to_string(limit / 1000.0) + " ms");
    return std::chrono::microseconds(std::llround(microseconds));
}

// A Python trace hook: on the simulator's thread, with the GIL taken.
TraceHook pythonTraceHook(py::object callable) {
    if (callable.is_none()) return {};
    PythonCallback callback(std::move(callable));
    return [callback](const TraceEntry& entry) {
        callback("kalo.sim trace hook", [&] { return py::cast(entry); });
    };
}

/// kalo.sim.SimulatedBridge: the bridge, with close() and a with block to end it early.
class PySimulatedBridge {
  public:
    explicit PySimulatedBridge(std::unique_ptr<SimulatedBridge> bridge)
        : bridge_(std::move(bridge)) {}
    ~PySimulatedBridge() { close(); }
    PySimulatedBridge(PySimulatedBridge&&) = default;

    SimulatedBridge& get() const {
        if (!bridge_) throw py::value_error("The simulated bridge is closed");
        return *bridge_;
    }
    void close() {
        if (!bridge_) return;
        py::gil_scoped_release release;
        bridge_.reset();
    }
    bool closed() const { return bridge_ == nullptr; }

    /// The model at an address, as the shared pointer the bridge holds (so it outlives it).
    std::shared_ptr<ChipModel> chip(std::uint8_t address) const {
        ChipModel& model = simCall([&]() -> ChipModel& { return get().chipAt(address); });
        for (auto& [placed, chip] : get().chips())
            if (chip.get() == &model) return chip;
        throw py::key_error("no chip at that address");
    }

  private:
    std::unique_ptr<SimulatedBridge> bridge_;
};

using ChipOrName = std::variant<std::shared_ptr<ChipModel>, std::string>;

void bindBusState(py::module_& sim) {
    py::enum_<BusState>(sim, "BusState", "The I2C bus state beneath the bridge's commands.")
        .value("Idle", BusState::Idle)
        .value("Started", BusState::Started)
        .value("Writing", BusState::Writing)
        .value("Reading", BusState::Reading);
}

void bindTraceEntry(py::module_& sim) {
    py::class_<TraceEntry>(sim, "TraceEntry",
                           "One command served: the bytes received, the bytes sent back (as "
                           "they went out, with faults) and what the bridge did.")
        .def_property_readonly("command", [](const TraceEntry& e) { return bytesOf(e.command); })
        .def_property_readonly("reply", [](const TraceEntry& e) { return bytesOf(e.reply); })
        .def_readonly("description", &TraceEntry::description)
        .def("__str__", &formatTrace)
        .def("__repr__",
             [](const TraceEntry& e) { return "<kalo.sim.TraceEntry " + formatTrace(e) + ">"; });
}

void bindBuilder(py::class_<PySimulatedBridge>& bridge) {
    py::class_<SimulatedBridge::Builder>(bridge, "Builder",
                                         "Chooses the chips and settings, then build() starts "
                                         "the bridge. Each method returns the builder.")
        .def(py::init<>())
        .def("withDefaultChips", &SimulatedBridge::Builder::withDefaultChips,
             py::return_value_policy::reference_internal,
             "DS1631@0x48, DS1775@0x49, ADS1100@0x4A, MCP23016@0x20, PCF8574A@0x38 and the "
             "24xx00, which answers at all of 0x50..0x57.")
        .def(
            "withChip",
            [](SimulatedBridge::Builder& b, const ChipOrName& chip,
               std::uint8_t address) -> SimulatedBridge::Builder& {
                return simCall([&]() -> SimulatedBridge::Builder& {
                    if (const auto* name = std::get_if<std::string>(&chip))
                        return b.withChip(std::string_view(*name), address);
                    return b.withChip(std::get<std::shared_ptr<ChipModel>>(chip), address);
                });
            },
            py::arg("chip"), py::arg("address"), py::return_value_policy::reference_internal,
            "Places a chip: a model (kalo.sim.Ds1631Model(), ...) or a type name "
            "(\"ds1631\").")
        .def("timeScale", &SimulatedBridge::Builder::timeScale, py::arg("scale"),
             py::return_value_policy::reference_internal,
             "Multiplies the chips' durations (conversions, write cycles): 0.01 makes a 750 ms "
             "conversion take 7.5 ms.")
        .def("paced", &SimulatedBridge::Builder::paced, py::arg("on") = true,
             py::return_value_policy::reference_internal,
             "Paces the line at 115200 baud 8N1 (86.8 us a byte, both directions).")
        .def("rxBuffer", &SimulatedBridge::Builder::rxBuffer, py::arg("bytes"),
             py::return_value_policy::reference_internal,
             "A receive buffer of this many bytes (0: unbounded, the default); bytes arriving "
             "while it is full are lost, as in a UART's overrun.")
        .def(
            "busTime",
            [](SimulatedBridge::Builder& b, double microseconds) -> SimulatedBridge::Builder& {
                return b.busTime(toMicroseconds(microseconds, 1e6));
            },
            py::arg("microseconds"), py::return_value_policy::reference_internal,
            "How long each command keeps the bridge busy, reading no input (0 by default).")
        .def(
            "latency",
            [](SimulatedBridge::Builder& b, double milliseconds) -> SimulatedBridge::Builder& {
                return b.latency(toMicroseconds(milliseconds * 1000.0, 1e7));
            },
            py::arg("milliseconds"), py::return_value_policy::reference_internal,
            "Holds replies back this many milliseconds, as a USB adapter's latency timer does "
            "(0 by default).")
        .def(
            "trace",
            [](SimulatedBridge::Builder& b, py::object hook) -> SimulatedBridge::Builder& {
                return b.trace(pythonTraceHook(std::move(hook)));
            },
            py::arg("hook"), py::return_value_policy::reference_internal,
            "A callable given each TraceEntry on the bridge's thread, just before the reply "
            "goes out.")
        .def(
            "build",
            [](SimulatedBridge::Builder& b) {
                return simCall([&] { return PySimulatedBridge(b.build()); });
            },
            "Opens the pseudo-terminal and starts serving.");
}

// A with block, close(), and the line's path.
void bindLifetime(py::class_<PySimulatedBridge>& bridge) {
    bridge
        .def(
            "__enter__", [](PySimulatedBridge& self) -> PySimulatedBridge& { return self; },
            py::return_value_policy::reference_internal)
        .def("__exit__", [](PySimulatedBridge& self, const py::args&) { self.close(); })
        .def("close", &PySimulatedBridge::close, "Stops serving and closes the pseudo-terminal.")
        .def_property_readonly("closed", &PySimulatedBridge::closed)
        .def(
            "devicePath", [](const PySimulatedBridge& self) { return self.get().devicePath(); },
            "The pseudo-terminal's path (\"/dev/pts/N\"); changes after reconnect().");
}

void bindChips(py::class_<PySimulatedBridge>& bridge) {
    bridge
        .def("chip", &PySimulatedBridge::chip, py::arg("address"),
             "The model at the address, as its own class (Ds1631Model, ...); KeyError when "
             "there is none. The 24xx00 is found at each of 0x50..0x57.")
        .def(
            "hasChipAt",
            [](const PySimulatedBridge& self, std::uint8_t a) { return self.get().hasChipAt(a); },
            py::arg("address"))
        .def(
            "chips", [](const PySimulatedBridge& self) { return self.get().chips(); },
            "The chips, each as (address, model), in address order.")
        .def(
            "addChip",
            [](const PySimulatedBridge& self, const ChipOrName& chip, std::uint8_t address) {
                simCall([&] {
                    if (const auto* name = std::get_if<std::string>(&chip)) {
                        auto model = makeChip(*name);
                        if (!model) throw std::invalid_argument("unknown chip type: " + *name);
                        self.get().addChip(model, address);
                    } else {
                        self.get().addChip(std::get<std::shared_ptr<ChipModel>>(chip), address);
                    }
                });
            },
            py::arg("chip"), py::arg("address"))
        .def(
            "removeChip",
            [](const PySimulatedBridge& self, std::uint8_t a) {
                simCall([&] { self.get().removeChip(a); });
            },
            py::arg("address"));
}

// The time scale, the pacing, the limits of the line, and the trace hook.
void bindSettings(py::class_<PySimulatedBridge>& bridge) {
    bridge
        .def_property(
            "timeScale", [](const PySimulatedBridge& self) { return self.get().timeScale(); },
            [](const PySimulatedBridge& self, double s) { self.get().timeScale(s); },
            "The chips' time scale (see Builder.timeScale).")
        .def_property(
            "paced", [](const PySimulatedBridge& self) { return self.get().paced(); },
            [](const PySimulatedBridge& self, bool on) { self.get().paced(on); },
            "Whether the line is paced at 115200 baud.")
        .def_property(
            "rxBuffer", [](const PySimulatedBridge& self) { return self.get().rxBuffer(); },
            [](const PySimulatedBridge& self, std::size_t n) { self.get().rxBuffer(n); },
            "The receive buffer in bytes (0: unbounded).")
        .def_property(
            "busTime",
            [](const PySimulatedBridge& self) {
                return static_cast<double>(self.get().busTime().count());
            },
            [](const PySimulatedBridge& self, double us) {
                self.get().busTime(toMicroseconds(us, 1e6));
            },
            "Microseconds each command keeps the bridge busy.")
        .def_property(
            "latency",
            [](const PySimulatedBridge& self) {
                return static_cast<double>(self.get().latency().count()) / 1000.0;
            },
            [](const PySimulatedBridge& self, double ms) {
                self.get().latency(toMicroseconds(ms * 1000.0, 1e7));
            },
            "The modelled adapter latency in milliseconds.")
        .def(
            "bytesDropped", [](const PySimulatedBridge& self) { return self.get().bytesDropped(); },
            "The number of received bytes lost because the receive buffer was full.")
        .def(
            "setTraceHook",
            [](const PySimulatedBridge& self, py::object hook) {
                self.get().setTraceHook(pythonTraceHook(std::move(hook)));
            },
            py::arg("hook"), "Sets (or with None removes) the trace hook.");
}

void bindFaultInjection(py::class_<PySimulatedBridge>& bridge) {
    bridge
        .def(
            "inject",
            [](const PySimulatedBridge& self, const Fault& f) { return self.get().inject(f); },
            py::arg("fault"), "Arms a fault; returns its id.")
        .def(
            "faultHits",
            [](const PySimulatedBridge& self, int id) { return self.get().faultHits(id); },
            py::arg("id"), "How often the fault has struck so far.")
        .def(
            "faultArmed",
            [](const PySimulatedBridge& self, int id) { return self.get().faultArmed(id); },
            py::arg("id"), "True while the fault may still strike.")
        .def("clearFaults", [](const PySimulatedBridge& self) { self.get().clearFaults(); });
}

// Unplugging and plugging the line in, a slave holding SDA, and the bus state.
void bindLineAndBus(py::class_<PySimulatedBridge>& bridge) {
    bridge
        .def(
            "hangUp",
            [](const PySimulatedBridge& self) {
                py::gil_scoped_release release;
                self.get().hangUp();
            },
            "Closes the line now, as an unplugged adapter: the client's reads fail and "
            "devicePath() disappears.")
        .def(
            "reconnect",
            [](const PySimulatedBridge& self) {
                SimulatedBridge& b = self.get();
                py::gil_scoped_release release;
                b.reconnect();
            },
            "After a hang-up, plugs in again on a new pseudo-terminal (see devicePath()).")
        .def(
            "holdSda",
            [](const PySimulatedBridge& self, std::uint8_t address) {
                self.get().holdSda(address);
            },
            py::arg("address"),
            "The slave at the address holds SDA low, as one left mid-byte by a host that died "
            "during a read: every START, STOP and bus reset fails until a receive clocks it free "
            "(Bridge.recover()).")
        .def(
            "sdaHeld", [](const PySimulatedBridge& self) { return self.get().sdaHeld(); },
            "True while a slave holds SDA low.")
        .def("connected", [](const PySimulatedBridge& self) { return self.get().connected(); })
        .def("busState", [](const PySimulatedBridge& self) { return self.get().busState(); })
        .def(
            "lastAck", [](const PySimulatedBridge& self) { return self.get().lastAck(); },
            "The acknowledge code 0xB0 would report now.")
        .def(
            "commandsServed",
            [](const PySimulatedBridge& self) { return self.get().commandsServed(); },
            "The number of commands served (replied to or not).");
}

}  // namespace

void bindSimulatedBridge(py::module_& sim) {
    bindBusState(sim);
    bindTraceEntry(sim);
    py::class_<PySimulatedBridge> bridge(
        sim, "SimulatedBridge",
        "A bridge that speaks the Vantor's serial protocol on a pseudo-terminal, serving on a "
        "thread of its own, with a model of each chip on its bus. Open devicePath() with "
        "kalo.Bridge, kalo.SMBus, or MapCommunicationPort() for the cls*_v100 classes. Use it "
        "in a with block or call close(): the bridge stops then.");
    bindBuilder(bridge);
    bindLifetime(bridge);
    bindChips(bridge);
    bindSettings(bridge);
    bindFaultInjection(bridge);
    bindLineAndBus(bridge);
}

}  // namespace kalo::python
