// kalo.chips: the chip layer's drivers for Python, on a kalo.Bridge, a kalo.SMBus (the bridge
// under it) or a kalo.LinuxI2cBus. Each call takes the bus under the GIL, then runs the driver
// without it: a bus closed meanwhile ends its device only when the call is over, and other
// threads go on.
//
//   bridge = kalo.Bridge("/dev/ttyUSB0")
//   thermometer = kalo.chips.DS1631(bridge, 0x48)
//   print(thermometer.measure())

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/stl.h>

#include "Bindings.h"
#include "BridgeHandle.h"
#include "kalo/Error.h"
#include "kalo/chips.h"

namespace kalo::python {

namespace {

namespace chips = kalo::chips;

constexpr const char* kBusHelp =
    "bus is a kalo.Bridge, a kalo.SMBus (whose bridge it uses, without PEC) or a "
    "kalo.LinuxI2cBus. The object "
    "keeps a reference to the bus and asks it for its bridge at each call: a bus closed since "
    "raises kalo.Error (SERIAL_PORT_NOT_OPEN). Failures raise kalo.Error with the bus's numbers "
    "(TRANSFER_ADDRESS_NACK: no chip at the address).";

// The bus of one call, asked for under the GIL.
std::shared_ptr<kalo::I2cBus> busFor(const py::object& bus, const char* call) {
    return pythonI2cBus(bus, call);
}

// A chip of type Driver at one address on a Python bus object.
template <class Driver>
class PyChip {
  public:
    PyChip(py::object bus, std::uint8_t address) : bus_(std::move(bus)), address_(address) {
        // The driver refuses an address outside the chip's range before anything is sent.
        auto checked = busFor(bus_, "chip");
        Driver driver(*checked, address_);
    }

    std::uint8_t address() const noexcept { return address_; }
    const py::object& bus() const noexcept { return bus_; }

    /// Runs `body(driver)` on the bus without the GIL.
    template <class Body>
    auto run(const char* call, Body&& body) const {
        std::shared_ptr<kalo::I2cBus> bus = busFor(bus_, call);
        py::gil_scoped_release release;
        Driver driver(*bus, address_);
        return body(driver);
    }

  private:
    py::object bus_;
    std::uint8_t address_;
};

// The chip layer's JSON (kalo/chips/ChipJson.h) as Python data.
py::object fromJson(const std::string& text) {
    return py::module_::import("json").attr("loads")(text);
}

// The register tables as the chip layer describes them, a field's values as a dict of names by
// value (as kalo.chips has always given them).
py::list registersOf(const chips::ChipType& type) {
    py::list registers = fromJson(chips::typeJson(type))["registers"];
    for (py::handle reg : registers)
        for (py::handle field : reg["fields"]) {
            py::dict values;
            for (py::handle v : field["values"]) values[v["value"]] = v["name"];
            field["values"] = values;
        }
    return registers;
}

chips::Resolution resolutionOf(int bits) {
    if (bits < 9 || bits > 12)
        throw py::value_error("resolution is 9, 10, 11 or 12 bits, not " + std::to_string(bits));
    return static_cast<chips::Resolution>(bits);
}

double seconds(std::chrono::microseconds time) {
    return std::chrono::duration<double>(time).count();
}

// What every chip class has: the constructor, address, bus, registers() and repr.
template <class Driver>
py::class_<PyChip<Driver>> chipClass(py::module_& m, const char* name, const char* typeName,
                                     std::uint8_t defaultAddress, const std::string& doc) {
    using Chip = PyChip<Driver>;
    const chips::ChipType* type = chips::findChipType(typeName);
    markHandMadeChipClass(typeName);
    std::string help = doc + "\n\n" + kBusHelp;
    if (type) {
        help = std::string(type->title) + ". " + help;
        defaultAddress = type->defaultAddress;
    }
    py::class_<Chip> cls(m, name, help.c_str());
    cls.def(py::init<py::object, std::uint8_t>(), py::arg("bus"),
            py::arg("address") = defaultAddress)
        .def_property_readonly("address", &Chip::address, "The chip's 7-bit address.")
        .def_property_readonly("bus", &Chip::bus, "The bus the chip is on.")
        .def_static(
            "registers", [] { return registersOf(Driver::type()); },
            "The chip's registers and their fields, as the chip layer describes them: a list "
            "of dicts (name, command, size, writable, encoding, fields, description).")
        .def("__repr__", [name](const Chip& self) {
            char address[8];
            std::snprintf(address, sizeof address, "0x%02X", self.address());
            return std::string("<kalo.chips.") + name + " at " + address + ">";
        });
    return cls;
}

// The bindings below name each call once: the helpers make the Python member, run the driver
// call on the bus without the GIL, and use the member's name as the call's name in errors.

// A method without arguments or result: `call(driver)`.
template <class Driver, class Call>
void method(py::class_<PyChip<Driver>>& cls, const char* name, Call call, const char* doc) {
    cls.def(
        name, [name, call](const PyChip<Driver>& c) { c.run(name, call); }, doc);
}

// A read-only property: `get(driver)`.
template <class Driver, class Get>
void readOnly(py::class_<PyChip<Driver>>& cls, const char* name, Get get, const char* doc) {
    cls.def_property_readonly(
        name, [name, get](const PyChip<Driver>& c) { return c.run(name, get); }, doc);
}

// A property read by `get(driver)` and written by `set(driver, value)`, value a Value.
template <class Value, class Driver, class Get, class Set>
void readWrite(py::class_<PyChip<Driver>>& cls, const char* name, Get get, Set set,
               const char* doc) {
    cls.def_property(
        name, [name, get](const PyChip<Driver>& c) { return c.run(name, get); },
        [name, set](const PyChip<Driver>& c, Value value) {
            c.run(name, [&](Driver& d) { set(d, value); });
        },
        doc);
}

// The resolution in bits, for the thermometers: 9, 10, 11 or 12 (refused before the bus).
template <class Driver>
void resolutionProperty(py::class_<PyChip<Driver>>& cls) {
    cls.def_property(
        "resolution",
        [](const PyChip<Driver>& c) {
            return static_cast<int>(c.run("resolution", [](Driver& d) { return d.resolution(); }));
        },
        [](const PyChip<Driver>& c, int bits) {
            auto r = resolutionOf(bits);
            c.run("resolution", [=](Driver& d) { d.resolution(r); });
        },
        "The conversion resolution in bits: 9, 10, 11 or 12.");
    cls.def_static(
        "conversion_time",
        [](int bits) { return seconds(Driver::conversionTime(resolutionOf(bits))); },
        py::arg("bits"), "The longest conversion at a resolution, in seconds.");
}

// The configuration byte, read and written whole.
template <class Driver>
void configurationProperty(py::class_<PyChip<Driver>>& cls, const char* doc) {
    readWrite<std::uint8_t>(
        cls, "configuration", [](Driver& d) { return d.configurationByte(); },
        [](Driver& d, std::uint8_t value) { d.configuration(value); }, doc);
}

void bindDs1631(py::module_& m) {
    using D = chips::Ds1631;
    auto cls = chipClass<D>(m, "DS1631", "ds1631", 0x48,
                            "DS1631(bus, address=0x48), at 0x48..0x4F. Temperatures in °C; TH, TL "
                            "and the configuration's POL and 1SHOT bits live in the chip's "
                            "EEPROM, and their writes wait out its write time.");
    method(
        cls, "start", [](D& d) { d.start(); }, "Starts temperature conversions.");
    method(
        cls, "stop", [](D& d) { d.stop(); }, "Stops continuous conversions.");
    method(
        cls, "software_reset", [](D& d) { d.softwareReset(); }, "Software power-on reset.");
    readOnly(
        cls, "temperature", [](D& d) { return d.temperature(); },
        "The last converted temperature in °C (-60 °C until the first conversion: see "
        "measure()).");
    cls.def(
        "measure",
        [](const PyChip<D>& c, bool convert) {
            return c.run("measure", [=](D& d) { return d.measure(convert); });
        },
        py::arg("convert") = false,
        "A temperature in °C worth reporting: starts a conversion and waits for it where "
        "the chip has converted nothing since power-up, or always with convert=True.");
    readWrite<double>(
        cls, "th", [](D& d) { return d.th(); }, [](D& d, double celsius) { d.th(celsius); },
        "The upper thermostat threshold TH in °C.");
    readWrite<double>(
        cls, "tl", [](D& d) { return d.tl(); }, [](D& d, double celsius) { d.tl(celsius); },
        "The lower thermostat threshold TL in °C.");
    resolutionProperty(cls);
    configurationProperty(cls,
                          "The configuration byte. Written in one-shot mode, conversions are "
                          "stopped around the write; the EEPROM is given its write time after it.");
    readWrite<std::uint16_t>(
        cls, "th_register", [](D& d) { return d.thRegister(); },
        [](D& d, std::uint16_t raw) { d.thRegister(raw); },
        "TH as its register: two's complement in 1/256 °C.");
    readWrite<std::uint16_t>(
        cls, "tl_register", [](D& d) { return d.tlRegister(); },
        [](D& d, std::uint16_t raw) { d.tlRegister(raw); },
        "TL as its register: two's complement in 1/256 °C.");
    readOnly(
        cls, "temperature_register", [](D& d) { return d.temperatureRegister(); },
        "The temperature register: two's complement in 1/256 °C.");
    cls.def_static("is_power_up_value", &D::isPowerUpValue, py::arg("raw"),
                   "True for the temperature register's power-up value (nothing converted).");
}

void bindDs1775(py::module_& m) {
    using D = chips::Ds1775;
    auto cls = chipClass<D>(m, "DS1775", "ds1775", 0x48,
                            "DS1775(bus, address=0x48), at 0x48..0x4F. Temperatures in °C; every "
                            "register is volatile.");
    readOnly(
        cls, "temperature", [](D& d) { return d.temperature(); }, "The temperature in °C.");
    readWrite<double>(
        cls, "t_os", [](D& d) { return d.tOs(); }, [](D& d, double celsius) { d.tOs(celsius); },
        "The overtemperature threshold T_OS in °C.");
    readWrite<double>(
        cls, "t_hyst", [](D& d) { return d.tHyst(); },
        [](D& d, double celsius) { d.tHyst(celsius); }, "The hysteresis threshold T_HYST in °C.");
    resolutionProperty(cls);
    readWrite<std::uint8_t>(
        cls, "fault_tolerance", [](D& d) { return d.faultTolerance(); },
        [](D& d, std::uint8_t faults) { d.faultTolerance(faults); },
        "How many faults in a row trip the thermostat output: 1, 2, 4 or 6.");
    readWrite<bool>(
        cls, "shutdown", [](D& d) { return d.configuration().shutdown; },
        [](D& d, bool on) { d.shutdown(on); }, "True while conversions are stopped (SD).");
    configurationProperty(cls, "The configuration byte.");
    readOnly(
        cls, "temperature_register", [](D& d) { return d.temperatureRegister(); },
        "The temperature register: two's complement in 1/256 °C.");
    readWrite<std::uint16_t>(
        cls, "t_os_register", [](D& d) { return d.tOsRegister(); },
        [](D& d, std::uint16_t raw) { d.tOsRegister(raw); }, "T_OS as its register.");
    readWrite<std::uint16_t>(
        cls, "t_hyst_register", [](D& d) { return d.tHystRegister(); },
        [](D& d, std::uint16_t raw) { d.tHystRegister(raw); }, "T_HYST as its register.");
}

void bindAds1100(py::module_& m) {
    using D = chips::Ads1100;
    auto cls = chipClass<D>(m, "ADS1100", "ads1100", 0x48,
                            "ADS1100(bus, address=0x48), the 16-bit converter at 0x48..0x4F. The "
                            "output code is signed (two's complement).");
    readOnly(
        cls, "code", [](D& d) { return d.code(); }, "The output code, -32768..32767.");
    cls.def(
        "read",
        [](const PyChip<D>& c) {
            auto r = c.run("read", [](D& d) { return d.read(); });
            return py::make_tuple(r.code, r.configuration);
        },
        "The output code and the configuration byte, in one read: (code, configuration).");
    cls.def(
        "volts",
        [](const PyChip<D>& c, double vdd) {
            auto r = c.run("volts", [](D& d) { return d.read(); });
            return chips::ads1100Volts(r.code,
                                       chips::Ads1100Configuration::fromByte(r.configuration), vdd);
        },
        py::arg("vdd"),
        "The input voltage, from the code at the present gain and data rate, for a supply "
        "(the converter's reference) of vdd volts.");
    configurationProperty(cls, "The configuration byte.");
    readWrite<std::uint8_t>(
        cls, "gain", [](D& d) { return d.configuration().gain; },
        [](D& d, std::uint8_t gain) { d.gain(gain); }, "The amplifier's gain: 1, 2, 4 or 8.");
    readWrite<std::uint8_t>(
        cls, "samples_per_second", [](D& d) { return d.configuration().samplesPerSecond; },
        [](D& d, std::uint8_t rate) { d.samplesPerSecond(rate); },
        "The data rate: 8, 16, 32 or 128 samples per second.");
    readWrite<bool>(
        cls, "single_conversion", [](D& d) { return d.configuration().singleConversion; },
        [](D& d, bool single) {
            auto configuration = d.configuration();
            configuration.singleConversion = single;
            configuration.busy = false;
            d.configuration(configuration);
        },
        "True in single-conversion mode, False when converting continuously.");
    method(
        cls, "start_conversion", [](D& d) { d.startConversion(); },
        "Starts one conversion (single-conversion mode).");
    readOnly(
        cls, "converting", [](D& d) { return d.converting(); }, "True while a conversion runs.");
}

void bindMcp23016(py::module_& m) {
    using D = chips::Mcp23016;
    auto cls = chipClass<D>(m, "MCP23016", "mcp23016", 0x20,
                            "MCP23016(bus, address=0x20), the 16-bit I/O expander at 0x20..0x27. "
                            "Port 1 is the high byte of the 16-bit values.");
    cls.def(
        "read_register",
        [](const PyChip<D>& c, std::uint8_t reg) {
            return c.run("read_register", [=](D& d) { return d.readRegister(reg); });
        },
        py::arg("register"), "One register (MCP23016.GP0 ... MCP23016.IOCON1).");
    cls.def(
        "write_register",
        [](const PyChip<D>& c, std::uint8_t reg, std::uint8_t value) {
            c.run("write_register", [=](D& d) { d.writeRegister(reg, value); });
        },
        py::arg("register"), py::arg("value"),
        "Writes one register (INTCAP0 and INTCAP1 are read-only).");
    readOnly(
        cls, "pins", [](D& d) { return d.pins(); }, "Both ports' pin levels.");
    readWrite<std::uint16_t>(
        cls, "outputs", [](D& d) { return d.outputs(); },
        [](D& d, std::uint16_t latches) { d.outputs(latches); },
        "The output latches (OLAT0, OLAT1); set through GP.");
    readWrite<std::uint16_t>(
        cls, "directions", [](D& d) { return d.directions(); },
        [](D& d, std::uint16_t inputs) { d.directions(inputs); },
        "The pin directions (IODIR): a 1 makes the pin an input.");
    // The register numbers as class attributes: MCP23016.GP0 ... MCP23016.IOCON1.
    for (const auto& reg : D::registers()) {
        std::string upper(reg.name);
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        cls.attr(upper.c_str()) = reg.command;
    }
}

void bindPcf8574a(py::module_& m) {
    using D = chips::Pcf8574a;
    auto cls = chipClass<D>(m, "PCF8574A", "pcf8574a", 0x38,
                            "PCF8574A(bus, address=0x38), the 8-bit quasi-bidirectional expander "
                            "at 0x38..0x3F.");
    readWrite<std::uint8_t>(
        cls, "port", [](D& d) { return d.port(); }, [](D& d, std::uint8_t latch) { d.port(latch); },
        "Reads the pin levels; set, writes the latch (a 1 lets the pin be an input, pulled "
        "up weakly; a 0 drives it low).");
}

void bindEeprom(py::module_& m) {
    using Chip = PyChip<chips::Eeprom24xx00>;
    using D = chips::Eeprom24xx00;
    chipClass<D>(m, "EEPROM24xx00", "24xx00", 0x50,
                 "EEPROM24xx00(bus, address=0x50), the 16-byte serial EEPROM at 0x50..0x57.")
        .def_readonly_static("SIZE", &D::kSize)
        .def(
            "read",
            [](const Chip& c, std::uint8_t address) {
                return c.run("read", [=](D& d) { return d.read(address); });
            },
            py::arg("address"), "One byte, at 0x00..0x0F.")
        .def(
            "write",
            [](const Chip& c, std::uint8_t address, std::uint8_t value) {
                c.run("write", [=](D& d) { d.write(address, value); });
            },
            py::arg("address"), py::arg("value"),
            "Writes one byte and waits out the chip's write cycle (acknowledge polling, "
            "bounded).")
        .def(
            "read_block",
            [](const Chip& c, std::uint8_t first, std::size_t count) {
                if (count > D::kSize)
                    throw py::value_error("the EEPROM holds " + std::to_string(D::kSize) +
                                          " bytes");
                std::vector<std::uint8_t> bytes(count);
                c.run("read_block", [&](D& d) { d.read(first, bytes); });
                return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            },
            py::arg("first") = 0, py::arg("count") = D::kSize,
            "count bytes from first in one sequential read (wrapping after 0x0F), as bytes.");
}

// kalo.chips.chip(bus, "TYPE", address): any chip of the catalog, read and changed through the
// chip layer's one path, its readings and changes in the layer's JSON as Python data.
class AnyChip {
  public:
    AnyChip(py::object bus, const std::string& typeName, std::uint8_t address)
        : bus_(std::move(bus)), address_(address) {
        // The type and the address checked as TYPE@ADDR is everywhere.
        char text[8];
        std::snprintf(text, sizeof text, "0x%02X", address);
        type_ = chips::parseChipAt(typeName + "@" + text).type;
        busFor(bus_, "chip");  // a bus of the right kind, before anything is sent
    }

    const chips::ChipType& type() const { return *type_; }
    std::uint8_t address() const noexcept { return address_; }
    const py::object& bus() const noexcept { return bus_; }

    py::object read(const std::string& conversion, const py::dict& settings) const {
        chips::ReadOptions options;
        if (conversion == "as_needed")
            options.conversion = chips::Conversion::AsNeeded;
        else if (conversion == "first")
            options.conversion = chips::Conversion::First;
        else if (conversion == "as_found")
            options.conversion = chips::Conversion::AsFound;
        else
            throw py::value_error("conversion is 'as_needed', 'first' or 'as_found', not '" +
                                  conversion + "'");
        for (auto item : settings)
            options.settings[py::cast<std::string>(item.first)] = py::cast<double>(item.second);
        std::string text;
        {
            std::shared_ptr<kalo::I2cBus> bus = busFor(bus_, "read");
            py::gil_scoped_release release;
            text = chips::readingJson(*type_, address_,
                                      chips::readChip(*bus, *type_, address_, options));
        }
        return fromJson(text);
    }

    py::object change(const py::dict& request) const {
        const std::string text =
            py::cast<std::string>(py::module_::import("json").attr("dumps")(request));
        const auto change = chips::changeFromJson(text);
        chips::checkChange(*type_, change);
        std::string changed;
        {
            std::shared_ptr<kalo::I2cBus> bus = busFor(bus_, "change");
            py::gil_scoped_release release;
            changed = chips::changedJson(chips::changeChip(*bus, *type_, address_, change));
        }
        return fromJson(changed);
    }

  private:
    py::object bus_;
    const chips::ChipType* type_ = nullptr;
    std::uint8_t address_;
};

void bindAnyChip(py::module_& m) {
    py::class_<AnyChip>(
        m, "Chip",
        ("A chip of any type the library knows, made by kalo.chips.chip(bus, type, address): "
         "its readings and changes as the chip layer has them, in Python data.\n\n" +
         std::string(kBusHelp))
            .c_str())
        .def_property_readonly("address", &AnyChip::address, "The chip's 7-bit address.")
        .def_property_readonly("bus", &AnyChip::bus, "The bus the chip is on.")
        .def_property_readonly(
            "type", [](const AnyChip& c) { return std::string(c.type().name); },
            "The chip's type name.")
        .def(
            "describe",
            [](const AnyChip& c) {
                py::dict description = fromJson(chips::typeJson(c.type()));
                description["registers"] = registersOf(c.type());
                return description;
            },
            "What the chip's type measures and takes, as in kalo.chips.catalog().")
        .def("read", &AnyChip::read, py::arg("conversion") = "as_needed",
             py::arg("settings") = py::dict(),
             "One reading: {'values': {name: {'value', 'unit'}}, 'registers', 'started', "
             "'note', ...}. conversion: 'as_needed' (a chip with nothing to report is started, "
             "and the note says so), 'first' (a conversion waited for first) or 'as_found'; "
             "settings: the type's settings its values depend on ({'supply': 3.3}).")
        .def("change", &AnyChip::change, py::arg("request"),
             "Makes one change, checked against what the type takes before the bus: "
             "{'limit': 'th', 'value': 28.5}, {'register': 'configuration', 'field': "
             "'resolution', 'value': 3}, {'register': 'gp0', 'bit': 3, 'value': 1}, {'pin': 3, "
             "'value': 0}, {'port': 15}, {'command': 'start'}, {'memory': 4, 'bytes': [1, 2]}. "
             "Returns what it wrote: {'register', 'raw'} or {}.")
        .def(
            "run",
            [](const AnyChip& c, const std::string& command) {
                c.change(py::dict(py::arg("command") = command));
            },
            py::arg("command"), "Runs one of the type's commands ('start').")
        .def("__repr__", [](const AnyChip& c) {
            char address[8];
            std::snprintf(address, sizeof address, "0x%02X", c.address());
            return "<kalo.chips.Chip " + std::string(c.type().name) + " at " + address + ">";
        });
    m.def(
        "chip",
        [](py::object bus, const std::string& type, std::uint8_t address) {
            return AnyChip(std::move(bus), type, address);
        },
        py::arg("bus"), py::arg("type"), py::arg("address"),
        "A chip of any type of kalo.chips.catalog() at an address: kalo.chips.chip(bridge, "
        "'ds1631', 0x48).read(). kalo.Error (CHIP_VALUE_OUT_OF_RANGE) for an unknown type or "
        "an address outside its range.");
}

// What a scan's answering address may hold, and the identifying reads that tell (Identify.h).
void bindIdentify(py::module_& m) {
    m.def(
        "candidates",
        [](std::uint8_t address) {
            py::list names;
            for (const auto* type : chips::candidatesAt(address)) names.append(type->name);
            return names;
        },
        py::arg("address"),
        "The names of the catalog's chip types whose addresses include address, in the "
        "catalog's order: what a chip answering there may be.");
    m.def(
        "identify",
        [](py::object bus, std::uint8_t address) {
            const auto candidates = chips::candidatesAt(address);
            chips::Identification found;
            {
                std::shared_ptr<kalo::I2cBus> i2c = busFor(bus, "identify");
                py::gil_scoped_release release;
                found = chips::identify(*i2c, address, candidates);
            }
            py::list checks;
            for (const auto& check : found.checks)
                checks.append(py::dict(
                    py::arg("type") = check.type->name,
                    py::arg("outcome") = std::string(chips::outcomeName(check.outcome)),
                    py::arg("bytes") = py::bytes(reinterpret_cast<const char*>(check.bytes.data()),
                                                 check.bytes.size())));
            return py::dict(py::arg("address") = address, py::arg("checks") = checks,
                            py::arg("identified") =
                                found.identified ? py::object(py::str(found.identified->name))
                                                 : py::object(py::none()));
        },
        py::arg("bus"), py::arg("address"),
        "Sends the identifying reads (reads that change nothing, such as an id register) of "
        "every candidate type at address that has one: {'address', 'identified': the type's "
        "name where exactly one read matched, else None, 'checks': [{'type', 'outcome' "
        "('matched', 'differed', 'no answer', 'no identifying read'), 'bytes'}]}.");
}

}  // namespace

void bindChips(py::module_& m) {
    m.doc() =
        "The chips on the bus, each driven by the library's chip layer: DS1631, DS1775, "
        "ADS1100, MCP23016, PCF8574A and EEPROM24xx00, each constructed as Chip(bus, address) "
        "on a kalo.Bridge, a kalo.SMBus or a kalo.LinuxI2cBus, and a class made from its "
        "declarations for every other type of catalog(), named by its label (BME280(bus, "
        "0x76).pressure; a label that is no identifier gets CHIP_ in front).\n\n"
        "    import kalo, kalo.chips\n"
        "    with kalo.Bridge(\"/dev/ttyUSB0\") as bridge:\n"
        "        print(kalo.chips.DS1775(bridge, 0x49).temperature)\n\n"
        "Every call releases the GIL while it waits for the bus.";
    bindDs1631(m);
    bindDs1775(m);
    bindAds1100(m);
    bindMcp23016(m);
    bindPcf8574a(m);
    bindEeprom(m);

    m.def(
        "catalog",
        [] {
            py::list list;
            for (const auto& type : chips::chipCatalog()) {
                py::dict description = fromJson(chips::typeJson(type));
                description["registers"] = registersOf(type);
                list.append(description);
            }
            return list;
        },
        "The chip types the library drives, as dicts: name, title, address range, default "
        "address, registers, and what each measures and takes (measurements, limits, pins, "
        "commands, settings, memory), as the chip layer declares them.");
    bindAnyChip(m);
    bindCatalogChipClasses(m);
    bindIdentify(m);
    m.def("celsius_from_register", &chips::celsiusFromRegister, py::arg("raw"),
          "°C of a temperature register (0x1910 is 25.0625).");
    m.def("register_from_celsius", &chips::registerFromCelsius, py::arg("celsius"),
          "The temperature register for °C, rounded as the library rounds; kalo.Error outside "
          "the chips' range.");
    m.def("fahrenheit_from_celsius", &chips::fahrenheitFromCelsius, py::arg("celsius"),
          "°F of °C.");
    m.def("celsius_from_fahrenheit", &chips::celsiusFromFahrenheit, py::arg("fahrenheit"),
          "°C of °F.");
}

}  // namespace kalo::python
