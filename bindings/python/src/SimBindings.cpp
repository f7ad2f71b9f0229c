// kalo.sim: the simulated bridge on a pseudo-terminal, its chip models with their sensed values,
// and fault injection, so that scripts can be tested without hardware:
//
//   with kalo.sim.SimulatedBridge.Builder().withDefaultChips().timeScale(0.01).build() as sim:
//       sim.chip(0x48).setTemperature(31.5)
//       with kalo.SMBus(sim.devicePath()) as bus: ...
//
// The simulator serves on a thread of its own. A Python trace hook runs on that thread with the
// GIL taken; the bridge is stopped without the GIL, so that a hook in progress can finish.

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <pybind11/stl.h>

#include "Bindings.h"
#include "PythonCallback.h"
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

// Bytes given by the caller: bytes, bytearray or a list of values 0..255.
std::vector<std::uint8_t> byteVector(const py::object& data) {
    std::vector<std::uint8_t> bytes;
    for (auto item : data) bytes.push_back(item.cast<std::uint8_t>());
    return bytes;
}

py::bytes bytesOf(const std::vector<std::uint8_t>& bytes) {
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

// A model's members take the bus lock, which the simulator's thread holds while it runs a
// register chip's Python hook (which needs the GIL): so they run without the GIL.
void bindModels(py::module_& sim) {
    py::class_<ChipModel, std::shared_ptr<ChipModel>>(
        sim, "ChipModel",
        "Base of the chip models. Their setters and getters may be used from any thread while "
        "the bridge serves.")
        .def(
            "typeName", [](const ChipModel& c) { return std::string(c.typeName()); },
            "The type name, as kalo-sim --chip takes it (\"ds1631\", \"24xx00\", ...).")
        .def(
            "addressRange",
            [](const ChipModel& c) {
                auto range = c.addressRange();
                return std::make_pair(range.first, range.last);
            },
            "The addresses this type of chip can have, as (first, last).")
        .def("answersWholeRange", &ChipModel::answersWholeRange, ReleaseGil(),
             "True for a chip that answers at every address of its range (the 24xx00).")
        .def("address", &ChipModel::address, ReleaseGil(),
             "The 7-bit address the chip was placed at on a bridge (0 while on none).")
        .def("powerCycle", &ChipModel::powerCycle, ReleaseGil(),
             "Cycles the chip's power: registers return to their power-up values (EEPROM "
             "contents and other non-volatile settings stay).")
        .def("__repr__", [](const ChipModel& c) {
            std::uint8_t address = 0;
            {
                py::gil_scoped_release release;
                address = c.address();
            }
            return "<kalo.sim." + std::string(c.typeName()) + " at " +
                   SimulatedBridge::hex(address) + ">";
        });

    py::class_<Ds1631Model, ChipModel, std::shared_ptr<Ds1631Model>>(
        sim, "Ds1631Model",
        "DS1631 thermometer and thermostat, 0x48..0x4F. The temperature register reads -60 "
        "degC (0xC400) from power-up until the first conversion; writes of TH, TL and the "
        "configuration start an EEPROM write of 10 ms chip time.")
        .def(py::init<>())
        .def("setTemperature", &Ds1631Model::setTemperature, ReleaseGil(),
             py::arg("degreesCelsius"), "The temperature the chip senses (25 degC at creation).")
        .def("temperature", &Ds1631Model::temperature, ReleaseGil())
        .def("temperatureRegister", &Ds1631Model::temperatureRegister, ReleaseGil())
        .def("configuration", &Ds1631Model::configuration, ReleaseGil())
        .def("thRegister", &Ds1631Model::thRegister, ReleaseGil())
        .def("tlRegister", &Ds1631Model::tlRegister, ReleaseGil())
        .def("setThRegister", &Ds1631Model::setThRegister, ReleaseGil(), py::arg("value"),
             "Preloads TH's EEPROM, as if the chip had been programmed before.")
        .def("setTlRegister", &Ds1631Model::setTlRegister, ReleaseGil(), py::arg("value"))
        .def("converting", &Ds1631Model::converting, ReleaseGil(),
             "True while a conversion runs (one-shot, or continuous mode).")
        .def("eepromBusy", &Ds1631Model::eepromBusy, ReleaseGil(),
             "True during the EEPROM write after a TH, TL or configuration write.");

    py::class_<Ds1775Model, ChipModel, std::shared_ptr<Ds1775Model>>(
        sim, "Ds1775Model",
        "DS1775 thermometer and thermostat, 0x48..0x4F, converting continuously from power-up "
        "unless shut down; register pointer 0x00 temperature, 0x01 configuration, 0x02 "
        "T_HYST, 0x03 T_OS.")
        .def(py::init<>())
        .def("setTemperature", &Ds1775Model::setTemperature, ReleaseGil(),
             py::arg("degreesCelsius"))
        .def("temperature", &Ds1775Model::temperature, ReleaseGil())
        .def("temperatureRegister", &Ds1775Model::temperatureRegister, ReleaseGil())
        .def("configuration", &Ds1775Model::configuration, ReleaseGil())
        .def("tOsRegister", &Ds1775Model::tOsRegister, ReleaseGil())
        .def("tHystRegister", &Ds1775Model::tHystRegister, ReleaseGil())
        .def("pointer", &Ds1775Model::pointer, ReleaseGil());

    py::class_<Ads1100Model, ChipModel, std::shared_ptr<Ads1100Model>>(
        sim, "Ads1100Model",
        "ADS1100 16-bit converter, 0x48..0x4F. VDD is 5.0 V and both inputs 0 V at creation; a "
        "conversion takes one sample period of chip time.")
        .def(py::init<>())
        .def("setInputVoltage", &Ads1100Model::setInputVoltage, ReleaseGil(), py::arg("volts"),
             "The differential input Vin+ - Vin-, in volts.")
        .def("setInputs", &Ads1100Model::setInputs, ReleaseGil(), py::arg("vinPlus"),
             py::arg("vinMinus"))
        .def("inputVoltage", &Ads1100Model::inputVoltage, ReleaseGil())
        .def("setVdd", &Ads1100Model::setVdd, ReleaseGil(), py::arg("volts"))
        .def("vdd", &Ads1100Model::vdd, ReleaseGil())
        .def("configuration", &Ads1100Model::configuration, ReleaseGil())
        .def("outputRegister", &Ads1100Model::outputRegister, ReleaseGil())
        .def("converting", &Ads1100Model::converting, ReleaseGil())
        .def("expectedCode", &Ads1100Model::expectedCode, ReleaseGil(),
             "The code a conversion of the present input would give with the present "
             "configuration.");

    py::class_<Mcp23016Model, ChipModel, std::shared_ptr<Mcp23016Model>>(
        sim, "Mcp23016Model", "MCP23016 16-bit I/O expander, 0x20..0x27.")
        .def(py::init<>())
        .def("setExternalLevels", &Mcp23016Model::setExternalLevels, ReleaseGil(), py::arg("port"),
             py::arg("levels"),
             "Levels driven onto port 0 or 1 from outside (1 = high); they matter only at "
             "input pins. All pins are high at creation.")
        .def("externalLevels", &Mcp23016Model::externalLevels, ReleaseGil(), py::arg("port"))
        .def("pinLevels", &Mcp23016Model::pinLevels, ReleaseGil(), py::arg("port"),
             "The levels on the port's pins: an output pin shows its latch, an input pin the "
             "outside level.")
        .def("reg", &Mcp23016Model::reg, ReleaseGil(), py::arg("address"),
             "Register 0x00..0x0B, as the chip would return it.")
        .def("interruptActive", &Mcp23016Model::interruptActive, ReleaseGil());

    py::class_<Pcf8574aModel, ChipModel, std::shared_ptr<Pcf8574aModel>>(
        sim, "Pcf8574aModel", "PCF8574A 8-bit quasi-bidirectional I/O expander, 0x38..0x3F.")
        .def(py::init<>())
        .def("setExternalLevels", &Pcf8574aModel::setExternalLevels, ReleaseGil(),
             py::arg("levels"),
             "What the outside does to each pin: 0 drives it low, 1 leaves it alone (0xFF at "
             "creation).")
        .def("externalLevels", &Pcf8574aModel::externalLevels, ReleaseGil())
        .def("latch", &Pcf8574aModel::latch, ReleaseGil())
        .def("pinLevels", &Pcf8574aModel::pinLevels, ReleaseGil(),
             "The levels on the pins (latch AND outside).");

    using Eeprom = Eeprom24xx00Model;
    py::class_<Eeprom, ChipModel, std::shared_ptr<Eeprom>>(
        sim, "Eeprom24xx00Model",
        "24xx00 serial EEPROM of 16 bytes, answering at every address 0x50..0x57; a write "
        "cycle takes 4 ms of chip time, during which the chip acknowledges nothing.")
        .def(py::init<>())
        .def(
            "contents",
            [](const Eeprom& e) {
                std::array<std::uint8_t, Eeprom::kSize> bytes{};
                {
                    py::gil_scoped_release release;
                    bytes = e.contents();
                }
                return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            },
            "The 16 bytes, as bytes.")
        .def(
            "setContents",
            [](Eeprom& e, const py::object& data) {
                std::vector<std::uint8_t> bytes = byteVector(data);
                if (bytes.size() != Eeprom::kSize)
                    throw py::value_error("a 24xx00 holds exactly 16 bytes");
                std::array<std::uint8_t, Eeprom::kSize> memory{};
                std::copy(bytes.begin(), bytes.end(), memory.begin());
                py::gil_scoped_release release;
                e.setContents(memory);
            },
            py::arg("bytes"), "Sets all 16 bytes (bytes or a list of 16 values).")
        .def("byteAt", &Eeprom::byteAt, ReleaseGil(), py::arg("wordAddress"))
        .def("setByte", &Eeprom::setByte, ReleaseGil(), py::arg("wordAddress"), py::arg("value"))
        .def("writeCycles", &Eeprom::writeCycles, ReleaseGil(),
             "The number of write cycles the chip has run.")
        .def("busy", &Eeprom::busy, ReleaseGil(), "True during a write cycle (or while held busy).")
        .def("holdBusy", &Eeprom::holdBusy, ReleaseGil(), py::arg("held"),
             "Holds the chip busy (acknowledging nothing) until released, as a chip that never "
             "finishes its write cycle.");

    using Registers = RegisterChipModel;
    py::class_<Registers, ChipModel, std::shared_ptr<Registers>>(
        sim, "RegisterChipModel",
        "A generic chip of 256 byte registers behind an auto-incrementing register pointer, at "
        "any address 0x00..0x7F: the chip every SMBus transfer can be tried against. The first "
        "byte written sets the pointer; each further byte is stored at the pointer, each byte "
        "read comes from it, and the pointer increments (wrapping, kept between "
        "transactions). Words are little-endian. setBlock(), setProcessCall() and "
        "setBlockProcessCall() make SMBus block registers and process calls; pec(True) makes "
        "the chip send and check PEC.")
        .def(py::init<>())
        .def("reg", &Registers::reg, ReleaseGil(), py::arg("address"))
        .def("setReg", &Registers::setReg, ReleaseGil(), py::arg("address"), py::arg("value"))
        .def("word", &Registers::word, ReleaseGil(), py::arg("address"),
             "The little-endian word at address (low byte) and address + 1.")
        .def("setWord", &Registers::setWord, ReleaseGil(), py::arg("address"), py::arg("value"))
        .def(
            "registers",
            [](const Registers& r) {
                std::array<std::uint8_t, 256> values{};
                {
                    py::gil_scoped_release release;
                    values = r.registers();
                }
                return py::bytes(reinterpret_cast<const char*>(values.data()), values.size());
            },
            "All 256 registers, as bytes.")
        .def(
            "setBytes",
            [](Registers& r, std::uint8_t address, const py::object& data) {
                std::vector<std::uint8_t> bytes = byteVector(data);
                py::gil_scoped_release release;
                r.setBytes(address, bytes);
            },
            py::arg("address"), py::arg("bytes"), "Stores bytes from address on, wrapping.")
        .def("pointer", &Registers::pointer, ReleaseGil())
        .def(
            "setBlock",
            [](Registers& r, std::uint8_t command, const py::object& data) {
                std::vector<std::uint8_t> bytes = byteVector(data);
                py::gil_scoped_release release;
                r.setBlock(command, std::move(bytes));
            },
            py::arg("command"), py::arg("bytes"),
            "Makes `command` an SMBus block register holding the bytes (any length 0..255, so "
            "a bad count can be had).")
        .def(
            "block",
            [](const Registers& r, std::uint8_t command) {
                return simCall([&] {
                    std::vector<std::uint8_t> bytes;
                    {
                        py::gil_scoped_release release;
                        bytes = r.block(command);
                    }
                    return bytesOf(bytes);
                });
            },
            py::arg("command"), "The block of a block register; KeyError for none.")
        .def(
            "setProcessCall",
            [](Registers& r, std::uint8_t command, py::object hook) {
                PythonCallback callback(std::move(hook));
                py::gil_scoped_release release;
                r.setProcessCall(command, [callback](std::uint8_t c, std::uint16_t value) {
                    return callback.call<std::uint16_t>("kalo.sim process call", 0xFFFF, c, value);
                });
            },
            py::arg("command"), py::arg("hook"),
            "A process call: hook(command, word) returns the word the chip answers. It runs on "
            "the simulator's thread; it must not call the model's members.")
        .def(
            "setBlockProcessCall",
            [](Registers& r, std::uint8_t command, py::object hook) {
                PythonCallback callback(std::move(hook));
                py::gil_scoped_release release;
                r.setBlockProcessCall(
                    command, [callback](std::uint8_t c, std::span<const std::uint8_t> bytes) {
                        std::vector<std::uint8_t> in(bytes.begin(), bytes.end());
                        return callback.call<std::vector<std::uint8_t>>(
                            "kalo.sim block process call", {}, c, in);
                    });
            },
            py::arg("command"), py::arg("hook"),
            "A block process call: hook(command, list_of_bytes) returns the bytes the chip "
            "answers.")
        .def("pec", py::overload_cast<bool>(&Registers::pec), ReleaseGil(), py::arg("on"),
             "The chip sends and checks PEC.")
        .def("pecEnabled", py::overload_cast<>(&Registers::pec, py::const_), ReleaseGil())
        .def("setReadLength", &Registers::setReadLength, ReleaseGil(), py::arg("address"),
             py::arg("bytes"),
             "The data bytes a read starting at the register returns before the PEC (1 by "
             "default).")
        .def("pecErrors", &Registers::pecErrors, ReleaseGil(),
             "Writes dropped because their PEC did not match.")
        .def("writes", &Registers::writes, ReleaseGil())
        .def("reads", &Registers::reads, ReleaseGil());

    sim.def(
        "makeChip",
        [](const std::string& name) {
            auto chip = makeChip(name);
            if (!chip)
                throw py::value_error("unknown chip type: " + name +
                                      " (known: " + knownChipTypes() + ")");
            return chip;
        },
        py::arg("typeName"),
        "A chip model from its type name, case-insensitive: \"ds1631\", \"ds1775\", "
        "\"ads1100\", \"mcp23016\", \"pcf8574a\", \"24xx00\".");
    sim.def("knownChipTypes", &knownChipTypes, "The type names makeChip() takes.");
}

void bindFaults(py::module_& sim) {
    py::enum_<FaultKind>(sim, "FaultKind")
        .value("NackByte", FaultKind::NackByte,
               "the chip does not acknowledge a byte sent (0x90/0x91); it never sees it")
        .value("FailStatus", FaultKind::FailStatus,
               "the command is not carried out and answers a non-zero status")
        .value("NoReply", FaultKind::NoReply, "the command is carried out, its reply never comes")
        .value("DelayReply", FaultKind::DelayReply,
               "the command is carried out, its reply comes after a delay")
        .value("CutReply", FaultKind::CutReply,
               "the command is carried out, only the first byte of its reply comes")
        .value("StrayBeforeReply", FaultKind::StrayBeforeReply,
               "bytes of noise come just before the command's reply")
        .value("StrayAfterReset", FaultKind::StrayAfterReset,
               "after the PASS code of 0xF1, the restarting bridge sends some bytes")
        .value("HangUp", FaultKind::HangUp,
               "the line hangs up instead of replying, as an unplugged adapter");

    const auto self = py::return_value_policy::reference_internal;
    py::class_<Fault>(
        sim, "Fault",
        "A misbehaviour of the bridge, aimed at the commands that match it. Make one with a "
        "static method (failStatus(0x80), delayReply(0x80, milliseconds=200), ...) and narrow "
        "it with the chained ones (nthMatch(3).repeat(2)); then SimulatedBridge.inject(fault). "
        "A fault counts the matching commands from its injection and strikes the n-th and as "
        "many after it as repeat() says (0 = every match from then on).")
        .def_static(
            "nackByte",
            [](std::optional<std::uint8_t> data) {
                return data ? Fault::nackByte(*data) : Fault::nackByte();
            },
            py::arg("dataByte") = py::none(),
            "The byte sent with 0x90 or 0x91 is not acknowledged (any byte, or the one given).")
        .def_static("failStatus", &Fault::failStatus, py::arg("command"), py::arg("status") = 0x01,
                    "The command is not carried out and answers `status`.")
        .def_static("noReply", &Fault::noReply, py::arg("command"))
        .def_static(
            "delayReply",
            [](std::uint8_t command, long long milliseconds) {
                return Fault::delayReply(command, std::chrono::milliseconds(milliseconds));
            },
            py::arg("command"), py::arg("milliseconds"),
            "The reply comes `milliseconds` late (real time, not scaled); past 250 ms the "
            "library's wait times out.")
        .def_static("cutReply", &Fault::cutReply, py::arg("command"))
        .def_static(
            "strayBeforeReply",
            [](std::uint8_t command, const py::object& bytes) {
                return Fault::strayBeforeReply(command, byteVector(bytes));
            },
            py::arg("command"), py::arg("bytes"))
        .def_static(
            "strayAfterReset",
            [](const py::object& bytes, long long pauseMilliseconds) {
                return Fault::strayAfterReset(byteVector(bytes),
                                              std::chrono::milliseconds(pauseMilliseconds));
            },
            py::arg("bytes"), py::arg("pauseMilliseconds") = 20)
        .def_static("hangUp", &Fault::hangUp, py::arg("command"))
        .def("onCommand", &Fault::onCommand, py::arg("commandByte"), self)
        .def("onAnyCommand", &Fault::onAnyCommand, self)
        .def("withData", &Fault::withData, py::arg("dataByte"), self)
        .def("nthMatch", &Fault::nthMatch, py::arg("n"), self)
        .def("repeat", &Fault::repeat, py::arg("count"), self)
        .def("always", &Fault::always, self)
        .def_readonly("kind", &Fault::kind)
        .def_readonly("command", &Fault::command)
        .def_readonly("data", &Fault::data)
        .def_readonly("nth", &Fault::nth)
        .def_readonly("times", &Fault::times)
        .def_readonly("status", &Fault::status)
        .def("describe", &Fault::describe)
        .def("__repr__", [](const Fault& f) { return "<kalo.sim.Fault " + f.describe() + ">"; });
}

void bindSimulatedBridge(py::module_& sim) {
    py::enum_<BusState>(sim, "BusState", "The I2C bus state beneath the bridge's commands.")
        .value("Idle", BusState::Idle)
        .value("Started", BusState::Started)
        .value("Writing", BusState::Writing)
        .value("Reading", BusState::Reading);

    py::class_<TraceEntry>(sim, "TraceEntry",
                           "One command served: the bytes received, the bytes sent back (as "
                           "they went out, with faults) and what the bridge did.")
        .def_property_readonly("command", [](const TraceEntry& e) { return bytesOf(e.command); })
        .def_property_readonly("reply", [](const TraceEntry& e) { return bytesOf(e.reply); })
        .def_readonly("description", &TraceEntry::description)
        .def("__str__", &formatTrace)
        .def("__repr__",
             [](const TraceEntry& e) { return "<kalo.sim.TraceEntry " + formatTrace(e) + ">"; });

    py::class_<PySimulatedBridge> bridge(
        sim, "SimulatedBridge",
        "A bridge that speaks the Vantor's serial protocol on a pseudo-terminal, serving on a "
        "thread of its own, with a model of each chip on its bus. Open devicePath() with "
        "kalo.Bridge, kalo.SMBus, or MapCommunicationPort() for the cls*_v100 classes. Use it "
        "in a with block or call close(): the bridge stops then.");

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

    bridge
        .def(
            "__enter__", [](PySimulatedBridge& self) -> PySimulatedBridge& { return self; },
            py::return_value_policy::reference_internal)
        .def("__exit__", [](PySimulatedBridge& self, const py::args&) { self.close(); })
        .def("close", &PySimulatedBridge::close, "Stops serving and closes the pseudo-terminal.")
        .def_property_readonly("closed", &PySimulatedBridge::closed)
        .def(
            "devicePath", [](const PySimulatedBridge& self) { return self.get().devicePath(); },
            "The pseudo-terminal's path (\"/dev/pts/N\"); changes after reconnect().")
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
            py::arg("address"))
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
            py::arg("hook"), "Sets (or with None removes) the trace hook.")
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
        .def("clearFaults", [](const PySimulatedBridge& self) { self.get().clearFaults(); })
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

void bindSim(py::module_& sim) {
    sim.doc() =
        "The simulated bridge: a pseudo-terminal that speaks the bridge's serial protocol, "
        "with models of the chips on its bus and faults on demand, for testing scripts "
        "without hardware.\n\n"
        "    import kalo, kalo.sim\n"
        "    with kalo.sim.SimulatedBridge.Builder().withDefaultChips().timeScale(0.01)"
        ".build() as sim:\n"
        "        sim.chip(0x48).setTemperature(31.5)\n"
        "        with kalo.Bridge(sim.devicePath()) as bridge:\n"
        "            print(bridge.scan())";
    bindModels(sim);
    bindFaults(sim);
    bindSimulatedBridge(sim);
}

}  // namespace kalo::python
