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
#include "kalo_simtext/BenchText.h"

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
    std::shared_ptr<ChipModel> chip(const ChipAddress& address) const {
        ChipModel& model = simCall([&]() -> ChipModel& { return get().chipAt(address); });
        for (auto& [placed, chip] : get().placedChips())
            if (chip.get() == &model) return chip;
        throw py::key_error("no chip at that address");
    }

  private:
    std::unique_ptr<SimulatedBridge> bridge_;
};

using ChipOrName = std::variant<std::shared_ptr<ChipModel>, std::string>;

// Where a chip sits, as Python gives it: an address, or text as kalo-sim takes it ("0x48",
// "0x70/1/0x76" behind channel 1 of the multiplexer at 0x70).
using AddressOrText = std::variant<std::uint8_t, std::string>;
ChipAddress where(const AddressOrText& given) {
    if (const auto* address = std::get_if<std::uint8_t>(&given)) return ChipAddress(*address);
    return simCall([&] { return text::parseChipAddress(std::get<std::string>(given)); });
}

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
               const AddressOrText& address) -> SimulatedBridge::Builder& {
                const ChipAddress at = where(address);
                return simCall([&]() -> SimulatedBridge::Builder& {
                    if (const auto* name = std::get_if<std::string>(&chip))
                        return b.withChip(std::string_view(*name), at);
                    return b.withChip(std::get<std::shared_ptr<ChipModel>>(chip), at);
                });
            },
            py::arg("chip"), py::arg("address"), py::return_value_policy::reference_internal,
            "Places a chip: a model (kalo.sim.Ds1631Model(), ...) or a type name "
            "(\"ds1631\"), at an address (0x48) or at \"MUX/CHANNEL/ADDR\" behind a "
            "multiplexer's channel (\"0x70/1/0x76\", the multiplexer placed as well).")
        .def(
            "withChipSpec",
            [](SimulatedBridge::Builder& b, const std::string& spec) -> SimulatedBridge::Builder& {
                return simCall([&]() -> SimulatedBridge::Builder& {
                    const auto chip = text::parseChipSpec(spec);
                    return b.withChip(std::string_view(chip.type), chip.where);
                });
            },
            py::arg("spec"), py::return_value_policy::reference_internal,
            "Places a chip given as kalo-sim --chip takes it: \"ds1631@0x48\", "
            "\"bme280@0x70/1/0x76\".")
        .def(
            "replay",
            [](SimulatedBridge::Builder& b, const std::string& path, bool strict,
               bool perAddress) -> SimulatedBridge::Builder& {
                ReplayOptions options;
                options.strict = strict;
                options.perAddress = perAddress;
                try {
                    return b.replay(path, options);
                } catch (const std::runtime_error& e) {
                    throw py::value_error(e.what());
                }
            },
            py::arg("path"), py::arg("strict") = false, py::arg("per_address") = false,
            py::return_value_policy::reference_internal,
            "The bus of a recording replayed (kalo.sim.ReplayModel), at every address; the "
            "bridge's "
            "chip(0) is the model.")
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
        .def(
            "chip",
            [](const PySimulatedBridge& self, const AddressOrText& a) {
                return self.chip(where(a));
            },
            py::arg("address"),
            "The model at the address (0x48, or \"0x70/1/0x76\" behind a multiplexer's "
            "channel), as its own class (Ds1631Model, ...); KeyError when there is none. The "
            "24xx00 is found at each of 0x50..0x57.")
        .def(
            "hasChipAt",
            [](const PySimulatedBridge& self, const AddressOrText& a) {
                return self.get().hasChipAt(where(a));
            },
            py::arg("address"))
        .def(
            "chips", [](const PySimulatedBridge& self) { return self.get().chips(); },
            "The chips on the bridge's own segment, each as (address, model), in address order.")
        .def(
            "placedChips",
            [](const PySimulatedBridge& self) {
                std::vector<std::pair<std::string, std::shared_ptr<ChipModel>>> placed;
                for (auto& [at, chip] : self.get().placedChips())
                    placed.emplace_back(at.text(), chip);
                return placed;
            },
            "Every chip, each as (where, model) with where as \"0x48\" or \"0x70/1/0x76\": "
            "the chips behind a multiplexer's channels after it.")
        .def(
            "addChip",
            [](const PySimulatedBridge& self, const ChipOrName& chip, const AddressOrText& a) {
                const ChipAddress at = where(a);
                simCall([&] {
                    if (const auto* name = std::get_if<std::string>(&chip)) {
                        auto model = makeChip(*name);
                        if (!model) throw std::invalid_argument("unknown chip type: " + *name);
                        self.get().addChip(model, at);
                    } else {
                        self.get().addChip(std::get<std::shared_ptr<ChipModel>>(chip), at);
                    }
                });
            },
            py::arg("chip"), py::arg("address"))
        .def(
            "removeChip",
            [](const PySimulatedBridge& self, const AddressOrText& a) {
                const ChipAddress at = where(a);
                simCall([&] { self.get().removeChip(at); });
            },
            py::arg("address"))
        .def(
            "sense",
            [](const PySimulatedBridge& self, const AddressOrText& a, const std::string& quantity,
               const py::object& value) {
                const ChipAddress at = where(a);
                // Text is read as kalo-sim reads its values (a time as ISO 8601); a number is
                // taken as it is.
                if (py::isinstance<py::str>(value)) {
                    const std::string typed = value.cast<std::string>();
                    py::gil_scoped_release release;
                    return simCall(
                        [&] { return text::setSensed(self.get(), at, quantity, typed); });
                }
                const double number = value.cast<double>();
                py::gil_scoped_release release;
                return simCall([&] { return text::setSensed(self.get(), at, quantity, number); });
            },
            py::arg("address"), py::arg("quantity"), py::arg("value"),
            "Sets what the chip at the address senses, as kalo-sim --sense ADDR:QUANTITY=VALUE "
            "does: sense(\"0x70/1/0x76\", \"temperature\", 30), sense(0x68, \"time\", "
            "\"2027-01-03T12:00:00\"). Returns what was set (\"ds1631@0x48 temperature 30 "
            "degC\"); ValueError for no chip there, a quantity it does not sense or a value it "
            "does not take.")
        .def(
            "describeSensed",
            [](const PySimulatedBridge& self) { return text::describeSensed(self.get()); },
            "What each chip senses now, one line a quantity, as kalo-sim's show command prints "
            "it.");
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
