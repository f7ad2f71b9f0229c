// kalo.sim's chip models: the base class, a class for each chip type with its sensed values and
// registers, and the factory of models by type name.
//
// A model's members take the bus lock, which the simulator's thread holds while it runs a
// register chip's Python hook (which needs the GIL): so they run without the GIL.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "PythonCallback.h"
#include "SimBindings.h"
#include "kalo_sim/kalo_sim.h"
#include "kalo_simtext/BenchText.h"
#include "kalo_simtext/IsoTime.h"

namespace kalo::python {

namespace {

using namespace kalo::sim;

void bindChipModelBase(py::module_& sim) {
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
        .def(
            "chipAddress", [](const ChipModel& c) { return c.chipAddress().text(); }, ReleaseGil(),
            "Where the chip was placed: \"0x48\", or \"0x70/1/0x76\" behind channel 1 of the "
            "multiplexer at 0x70.")
        .def("channels", &ChipModel::channels,
             "The channels chips may be placed behind: 8 for a TCA9548A, 0 for other chips.")
        .def(
            "sensed",
            [](const ChipModel& c) {
                std::vector<Sensed> all;
                {
                    py::gil_scoped_release release;
                    all = c.sensed();
                }
                py::list list;
                for (const Sensed& s : all) {
                    py::dict entry;
                    entry["quantity"] = s.quantity;
                    entry["unit"] = s.unit;
                    entry["minimum"] = s.minimum;
                    entry["maximum"] = s.maximum;
                    entry["value"] = s.value;
                    entry["whole"] = s.whole;
                    entry["moment"] = s.isMoment();
                    if (s.isMoment()) entry["text"] = text::isoTime(s.value);
                    list.append(entry);
                }
                return list;
            },
            "What the chip senses, one dict a quantity: quantity, unit, minimum, maximum, value, "
            "whole (levels as bits), moment (a time in Unix seconds, with its ISO 8601 text).")
        .def(
            "sense",
            [](ChipModel& c, const std::string& quantity, const py::object& value) {
                // A number as it is; text as kalo-sim reads it (a time as ISO 8601, UTC).
                if (py::isinstance<py::str>(value)) {
                    const std::string typed = value.cast<std::string>();
                    py::gil_scoped_release release;
                    simCall([&] {
                        for (const Sensed& s : c.sensed())
                            if (s.quantity == quantity)
                                return c.sense(quantity, text::parseSensedValue(s, typed));
                        c.sense(quantity, 0);  // refused, naming what it senses
                    });
                    return;
                }
                const double number = value.cast<double>();
                py::gil_scoped_release release;
                simCall([&] { c.sense(quantity, number); });
            },
            py::arg("quantity"), py::arg("value"),
            "Sets what the chip senses: sense(\"temperature\", 30.5), or as text, "
            "sense(\"time\", \"2027-01-03T12:00:00\") (ISO 8601, UTC unless it says). "
            "ValueError for a quantity it does not sense or a value outside its range.")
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
}

void bindThermometerModels(py::module_& sim) {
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
}

void bindConverterModel(py::module_& sim) {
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
}

void bindExpanderModels(py::module_& sim) {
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
}

void bindEepromModel(py::module_& sim) {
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
}

void bindRegisterChipModel(py::module_& sim) {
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
        .def("reads", &Registers::reads, ReleaseGil())
        .def(
            "loadImage",
            [](Registers& r, const std::string& path, const std::string& words) {
                simCall([&] {
                    py::gil_scoped_release release;
                    try {
                        loadRegisterImage(r, path, words);
                    } catch (const std::runtime_error& e) {  // the file cannot be read
                        throw std::system_error(ENOENT, std::generic_category(), e.what());
                    }
                });
            },
            py::arg("path"), py::arg("words") = "",
            "Loads what an i2cdump printed (its grid; XX cells fail when read) or a binary "
            "image; words=\"be\" or \"le\" for 16-bit registers. ValueError, with the line, "
            "for a malformed file.");
}

void bindReplayModel(py::module_& sim) {
    py::class_<ReplayModel, ChipModel, std::shared_ptr<ReplayModel>>(
        sim, "ReplayModel",
        "The bus of a recording (kalo --capture FILE.jsonl) replayed at every address: learned "
        "(each address answers as the recorded chip did) or strict (the recorded transactions "
        "expected in order; the first that differs is NACKed and reported). Place it with "
        "Builder().replay(path) or withChip(model, 0).")
        .def_static(
            "load",
            [](const std::string& path, bool strict, bool perAddress) {
                ReplayOptions options;
                options.strict = strict;
                options.perAddress = perAddress;
                try {
                    return ReplayModel::load(path, options);
                } catch (const std::runtime_error& e) {
                    throw py::value_error(e.what());
                }
            },
            py::arg("path"), py::arg("strict") = false, py::arg("per_address") = false)
        .def("diverged", &ReplayModel::diverged, ReleaseGil(),
             "Strict: True once anything went another way than the recording.")
        .def("reports", &ReplayModel::reports, ReleaseGil(),
             "The divergences and warnings so far, as text.")
        .def("finish", &ReplayModel::finish, ReleaseGil(),
             "Ends the replay, reporting what a strict one missed; False when it diverged.");
}

void bindMultiplexerModel(py::module_& sim) {
    py::class_<Tca9548aModel, ChipModel, std::shared_ptr<Tca9548aModel>>(
        sim, "Tca9548aModel",
        "TCA9548A 8-channel I2C switch, 0x70..0x77: a control register, bit n connecting "
        "channel n (several at once), taken at the STOP; 0x00 at power-up and reset. Place chips "
        "behind a channel at \"MUX/CHANNEL/ADDR\" (\"0x70/1/0x76\").")
        .def(py::init<>())
        .def("control", &Tca9548aModel::control, ReleaseGil(),
             "The control register: bit n set while channel n is connected.")
        .def("reset", &Tca9548aModel::reset, ReleaseGil(),
             "The RESET pin pulled low: no channel connected.");
}

void bindChipFactory(py::module_& sim) {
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
        "A chip model from its type name, case-insensitive (chipTypeNames() lists them).");
    sim.def("knownChipTypes", &knownChipTypes, "The type names makeChip() takes, as one text.");
    sim.def("chipTypeNames", &chipTypeNames, "The type names makeChip() takes.");
    sim.def("quantityTable", &text::quantityTable,
            "What each chip type senses, with units, ranges and defaults: the table of kalo-sim "
            "--help.");
}

}  // namespace

void bindSimChipModels(py::module_& sim) {
    // The base first: each model's class names it.
    bindChipModelBase(sim);
    bindThermometerModels(sim);
    bindConverterModel(sim);
    bindExpanderModels(sim);
    bindEepromModel(sim);
    bindRegisterChipModel(sim);
    bindMultiplexerModel(sim);
    bindReplayModel(sim);
    bindChipFactory(sim);
}

}  // namespace kalo::python
