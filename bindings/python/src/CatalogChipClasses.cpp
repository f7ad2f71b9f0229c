// kalo.chips.<LABEL>: a Python class for every chip type of the catalog that has no class of its
// own in ChipBindings.cpp, made from what the type declares (Capabilities.h) and nothing else:
// a property for each measurement (read), limit (read, and set where its register is writable),
// group of pins and setting, a method for each command, read() for the whole reading, and the
// register table. Every read and change goes through the chip layer's one path (Chip.h), so a
// new chip type needs no code here; types registered after the module was loaded get theirs
// when first asked for (the module's __getattr__).
//
//   bme280 = kalo.chips.BME280(bridge, 0x76)
//   print(bme280.pressure, bme280.read())

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/stl.h>

#include "Bindings.h"
#include "BridgeHandle.h"
#include "kalo/Error.h"
#include "kalo/NumberText.h"
#include "kalo/chips.h"

namespace kalo::python {

namespace {

namespace chips = kalo::chips;

std::string hex(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The addresses a type answers at, as runs: "0x48..0x4F", "0x28..0x2F, 0x35..0x37" (asked of
// answersAt, whatever form the type's addresses take).
std::string addressesOf(const chips::ChipType& type) {
    std::string text;
    for (unsigned a = 0; a <= 0x7F; ++a) {
        if (!type.answersAt(static_cast<std::uint8_t>(a))) continue;
        unsigned last = a;
        while (last < 0x7F && type.answersAt(static_cast<std::uint8_t>(last + 1))) ++last;
        if (!text.empty()) text += ", ";
        text += hex(static_cast<std::uint8_t>(a));
        if (last > a) text += ".." + hex(static_cast<std::uint8_t>(last));
        a = last;
    }
    return text;
}

// The class name of a type: its label upper-cased ("BME280"), made an identifier where the
// label is none ("24C32" is CHIP_24C32).
std::string className(const chips::ChipType& type) {
    std::string name;
    for (char c : chips::chipLabel(type)) {
        const auto u = static_cast<unsigned char>(c);
        name += std::isalnum(u) ? static_cast<char>(std::toupper(u)) : '_';
    }
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) name = "CHIP_" + name;
    return name;
}

bool usableName(const std::string& name) {
    return py::str(name).attr("isidentifier")().cast<bool>() &&
           !py::module_::import("keyword").attr("iskeyword")(name).cast<bool>();
}

// A value of a reading as Python has it: a group of pins as an int of bits, others as floats.
py::object pythonValue(const chips::ChipType& type, const chips::Value& value) {
    const auto& pins = type.pins;
    if (pins.count > 0 && (value.quantity == pins.name || value.quantity == pins.latch))
        return py::int_(static_cast<long long>(value.value));
    return py::float_(value.value);
}

chips::Conversion conversionOf(const std::string& name) {
    if (name == "as_needed") return chips::Conversion::AsNeeded;
    if (name == "first") return chips::Conversion::First;
    if (name == "as_found") return chips::Conversion::AsFound;
    throw py::value_error("conversion is 'as_needed', 'first' or 'as_found', not '" + name + "'");
}

// One chip of a catalog type at an address on a Python bus object, and the settings its readings
// are computed for. The base of every generated class.
class CatalogChip {
  public:
    CatalogChip(py::object bus, const std::string& typeName, std::uint8_t address,
                const py::dict& settings)
        : bus_(std::move(bus)), type_(chips::findChipType(typeName)), address_(address) {
        if (!type_) throw py::value_error("no chip type '" + typeName + "'");
        const std::string label(chips::chipLabel(*type_));
        if (!type_->answersAt(address))
            throw Error(
                ILLEGAL_DEVICE_ADDRESS, label,
                "The " + label + " answers at " + addressesOf(*type_) + ", not at " + hex(address));
        for (auto item : settings)
            setSetting(py::cast<std::string>(item.first), py::cast<double>(item.second));
        // A bus of the right kind, and the driver's own check of the address; nothing is sent.
        auto checked = pythonI2cBus(bus_, label.c_str());
        type_->open(*chips::busOn(*checked), address_);
    }

    const chips::ChipType& type() const noexcept { return *type_; }
    std::uint8_t address() const noexcept { return address_; }
    const py::object& bus() const noexcept { return bus_; }

    chips::Reading read(const char* call, std::vector<std::string> values,
                        chips::Conversion conversion = chips::Conversion::AsNeeded) const {
        chips::ReadOptions options;
        options.conversion = conversion;
        options.settings = settings_;
        options.values = std::move(values);
        auto bus = pythonI2cBus(bus_, call);
        py::gil_scoped_release release;
        return chips::readChip(*bus, *type_, address_, options);
    }

    py::object value(const std::string& name) const {
        const auto reading = read(name.c_str(), {name});
        for (const auto& v : reading.values)
            if (v.quantity == name) return pythonValue(*type_, v);
        throw Error(CHIP_VALUE_OUT_OF_RANGE, name, "The reading holds no value " + name);
    }

    py::dict readAll(const std::string& conversion) const {
        const auto reading = read("read", {}, conversionOf(conversion));
        py::dict values;
        for (const auto& v : reading.values) values[py::str(v.quantity)] = pythonValue(*type_, v);
        return values;
    }

    chips::Changed change(const char* call, const chips::Change& change) const {
        chips::checkChange(*type_, change);
        auto bus = pythonI2cBus(bus_, call);
        py::gil_scoped_release release;
        return chips::changeChip(*bus, *type_, address_, change);
    }

    std::uint32_t readRegister(const std::string& name) const {
        auto bus = pythonI2cBus(bus_, "read_register");
        py::gil_scoped_release release;
        return chips::readRegister(*bus, *type_, address_, name);
    }

    py::bytes readMemory() const {
        const auto reading = read("read_memory", {});
        return py::bytes(reinterpret_cast<const char*>(reading.contents.data()),
                         reading.contents.size());
    }

    double setting(const chips::Setting& setting) const {
        return chips::settingValue(setting, settings_);
    }

    void setSetting(const std::string& name, double value) {
        const auto* setting = chips::findSetting(*type_, name);
        if (!setting)
            throw Error(CHIP_VALUE_OUT_OF_RANGE, std::string(chips::chipLabel(*type_)),
                        "The " + std::string(chips::chipLabel(*type_)) + " has no setting " + name);
        chips::SettingValues one{{name, value}};
        chips::settingValue(*setting, one);  // refuses a value outside its range
        settings_[name] = value;
    }

  private:
    py::object bus_;
    const chips::ChipType* type_;
    std::uint8_t address_;
    chips::SettingValues settings_;
};

// The chip layer's JSON as Python data.
py::object fromJson(const std::string& text) {
    return py::module_::import("json").attr("loads")(text);
}

std::string unitText(const chips::Unit& unit) {
    return unit.symbol.empty() ? std::string() : " " + std::string(unit.symbol);
}

// Builds one type's class, a subclass of CatalogChip, and its members from the type.
class ClassMaker {
  public:
    ClassMaker(const py::module_& module, const chips::ChipType& type)
        : type_(type), base_(module.attr("CatalogChip")) {
        const std::string name = className(type);
        py::object meta =
            py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(base_.ptr())));
        py::dict namespace_;
        namespace_["__module__"] = "kalo.chips";
        namespace_["__qualname__"] = name;
        namespace_["__doc__"] = classDoc(name);
        // No attributes of an object's own: a misspelt limit (chip.alram = 5) raises rather
        // than being kept and never written.
        namespace_["__slots__"] = py::tuple();
        cls_ = meta(name, py::make_tuple(base_), namespace_);
        for (const char* taken :
             {"address", "bus", "type_name", "read", "change", "run", "registers", "read_register",
              "write_register", "read_memory", "write_memory", "drive"})
            taken_.insert(taken);
    }

    py::object make() {
        constructor();
        cls_.attr("type_name") = std::string(type_.name);
        cls_.attr("registers") = py::staticmethod(py::cpp_function(
            [&type = type_] {
                py::list registers = fromJson(chips::typeJson(type))["registers"];
                return registers;
            },
            py::name("registers"),
            py::doc("The chip's registers and their fields, as the chip layer describes them: "
                    "a list of dicts (name, command, size, writable, encoding, fields, "
                    "description).")));
        for (const auto& m : type_.measurements) measurement(m);
        for (const auto& l : type_.limits) limit(l);
        pins();
        for (const auto& s : type_.settings) setting(s);
        for (const auto& c : type_.commands) command(c);
        if (type_.memory.size > 0) memory();
        return cls_;
    }

  private:
    std::string addresses() const { return addressesOf(type_); }

    std::string classDoc(const std::string& name) const {
        std::string doc = std::string(type_.title) + ".\n\n" + name +
                          "(bus, address=" + hex(type_.defaultAddress) + ", **settings), at " +
                          addresses() + ", made from the chip type '" + std::string(type_.name) +
                          "': read() gives every value of a reading by name";
        if (!type_.measurements.empty()) {
            doc += "; each measurement is a property (";
            for (std::size_t i = 0; i < type_.measurements.size(); ++i)
                doc += (i ? ", " : "") + std::string(type_.measurements[i].name);
            doc += ")";
        }
        doc +=
            ".\n\nbus is a kalo.Bridge, a kalo.SMBus (whose bridge it uses) or a "
            "kalo.LinuxI2cBus; each call takes it and runs without the GIL. Failures raise "
            "kalo.Error with the bus's numbers (TRANSFER_ADDRESS_NACK: no chip at the "
            "address); values a chip does not take are refused before the bus "
            "(CHIP_VALUE_OUT_OF_RANGE).";
        return doc;
    }

    // Whether `name` may be a member: an identifier no other member has. A name that may not
    // stays in read() and change().
    bool claim(std::string_view name) {
        const std::string text(name);
        if (!usableName(text) || taken_.count(text)) return false;
        taken_.insert(text);
        return true;
    }

    void property(std::string_view name, py::object get, py::object set, const std::string& doc) {
        cls_.attr(py::str(std::string(name))) =
            py::module_::import("builtins").attr("property")(get, set, py::none(), doc);
    }

    void constructor() {
        const std::string typeName(type_.name);
        cls_.attr("__init__") = py::cpp_function(
            [typeName, base = base_](py::object self, py::object bus, std::uint8_t address,
                                     py::kwargs settings) {
                base.attr("__init__")(self, bus, typeName, address, py::dict(settings));
            },
            py::name("__init__"), py::is_method(cls_), py::arg("bus"),
            py::arg("address") = type_.defaultAddress,
            py::doc(("The chip at address (" + addresses() +
                     "), checked before anything is sent; settings by name, as the type "
                     "declares them.")
                        .c_str()));
    }

    void measurement(const chips::Measurement& m) {
        if (!claim(m.name)) return;
        std::string doc = std::string(m.title) + unitText(m.unit) + ", " + number(m.minimum) +
                          " to " + number(m.maximum);
        if (m.resolution > 0) doc += " in steps of " + number(m.resolution);
        doc += ": read from the chip at each use.";
        const std::string name(m.name);
        property(m.name, py::cpp_function([name](const CatalogChip& c) { return c.value(name); }),
                 py::none(), doc);
    }

    void limit(const chips::Limit& l) {
        if (!claim(l.name)) return;
        const auto* bounded = chips::findMeasurement(type_, l.measurement);
        const auto* reg = chips::findRegister(type_.registers, l.registerName);
        const bool writable = reg && reg->writable;
        std::string doc = std::string(l.title) + ": the limit of " + std::string(l.measurement) +
                          (bounded ? ", in" + unitText(bounded->unit) : std::string());
        doc += writable ? "; set, it is written to the chip" : "; read-only";
        if (reg && reg->wears) doc += " (each write wears its non-volatile memory)";
        doc += ".";
        const std::string name(l.name);
        py::object set = py::none();
        if (writable)
            set = py::cpp_function([name](const CatalogChip& c, double value) {
                c.change(name.c_str(), chips::Change::limit(name, value));
            });
        property(l.name, py::cpp_function([name](const CatalogChip& c) { return c.value(name); }),
                 set, doc);
    }

    void pins() {
        const auto& pins = type_.pins;
        if (pins.count == 0) return;
        const std::string levels(pins.name), latch(pins.latch);
        const std::string count = std::to_string(pins.count);
        auto setPort = [](const CatalogChip& c, std::uint32_t bits) {
            c.change("port", chips::Change::port(bits));
        };
        const bool portOnLevels = pins.drivable && latch.empty();
        if (claim(levels))
            property(levels,
                     py::cpp_function([levels](const CatalogChip& c) { return c.value(levels); }),
                     portOnLevels ? py::object(py::cpp_function(setPort)) : py::object(py::none()),
                     "The " + count + " pins' levels as bits (pin 0 the lowest)" +
                         (portOnLevels ? "; set, every pin's latch at once." : "."));
        if (!latch.empty() && claim(latch))
            property(latch,
                     py::cpp_function([latch](const CatalogChip& c) { return c.value(latch); }),
                     pins.drivable ? py::object(py::cpp_function(setPort)) : py::object(py::none()),
                     "The " + count + " pins' output latches as bits" +
                         std::string(pins.drivable ? "; set, every latch at once." : "."));
        if (pins.drivable)
            cls_.attr("drive") = py::cpp_function(
                [](const CatalogChip& c, unsigned pin, bool on) {
                    c.change("drive", chips::Change::pin(pin, on));
                },
                py::name("drive"), py::is_method(cls_), py::arg("pin"), py::arg("on"),
                py::doc(("Drives one pin, 0.." + std::to_string(pins.count - 1) +
                         " (True: high, or let go).")
                            .c_str()));
    }

    void setting(const chips::Setting& s) {
        if (!claim(s.name)) return;
        const std::string name(s.name);
        const std::string doc = std::string(s.title) + ": " + std::string(s.description) + "," +
                                unitText(s.unit) + " " + number(s.minimum) + " to " +
                                number(s.maximum) + " (default " + number(s.defaultValue) +
                                "). Kept by this object, not on the chip: the readings are "
                                "computed for it.";
        const chips::Setting* setting = &s;
        property(
            s.name,
            py::cpp_function([setting](const CatalogChip& c) { return c.setting(*setting); }),
            py::cpp_function([name](CatalogChip& c, double value) { c.setSetting(name, value); }),
            doc);
    }

    void command(const chips::Command& command) {
        if (!claim(command.name)) return;
        const std::string name(command.name);
        cls_.attr(py::str(name)) = py::cpp_function(
            [name](const CatalogChip& c) { c.change(name.c_str(), chips::Change::command(name)); },
            py::name(name.c_str()), py::is_method(cls_),
            py::doc((std::string(command.description) + ".").c_str()));
    }

    void memory() {
        const std::string size = std::to_string(type_.memory.size);
        cls_.attr("read_memory") = py::cpp_function(
            [](const CatalogChip& c) { return c.readMemory(); }, py::name("read_memory"),
            py::is_method(cls_), py::doc(("The chip's " + size + " bytes, as bytes.").c_str()));
        cls_.attr("write_memory") = py::cpp_function(
            [](const CatalogChip& c, unsigned offset, const py::bytes& data) {
                const std::string text = data;
                c.change("write_memory",
                         chips::Change::memory(
                             offset, std::vector<std::uint8_t>(text.begin(), text.end())));
            },
            py::name("write_memory"), py::is_method(cls_), py::arg("offset"), py::arg("data"),
            py::doc(("Writes data (bytes) from offset, within the " + size +
                     " bytes, each byte given the chip's write time.")
                        .c_str()));
    }

    const chips::ChipType& type_;
    py::object base_;
    py::object cls_;
    std::set<std::string> taken_;
};

std::set<std::string>& handMade() {
    static std::set<std::string> names;
    return names;
}

// The catalog type whose class is `name`, without a class of its own, or nullptr.
const chips::ChipType* typeOfClass(const std::string& name) {
    for (const auto& type : chips::chipCatalog())
        if (!handMade().count(std::string(type.name)) && className(type) == name) return &type;
    return nullptr;
}

// Makes and keeps the class of `type` in the module, unless the name is taken there.
py::object classOf(py::module_ module, const chips::ChipType& type) {
    const std::string name = className(type);
    // The module's own names (not hasattr, which would ask __getattr__ again).
    py::dict names = module.attr("__dict__");
    if (names.contains(name)) return names[py::str(name)];
    py::object cls = ClassMaker(module, type).make();
    module.attr(name.c_str()) = cls;
    return cls;
}

void bindBase(py::module_& m) {
    py::class_<CatalogChip>(
        m, "CatalogChip",
        "The base of kalo.chips' classes made from a chip type's declarations (BME280, ...): "
        "read() and change() through the chip layer, and the bus and address.")
        .def(py::init<py::object, std::string, std::uint8_t, py::dict>(), py::arg("bus"),
             py::arg("type"), py::arg("address"), py::arg("settings") = py::dict())
        .def_property_readonly("address", &CatalogChip::address, "The chip's 7-bit address.")
        .def_property_readonly("bus", &CatalogChip::bus, "The bus the chip is on.")
        .def("read", &CatalogChip::readAll, py::arg("conversion") = "as_needed",
             "One reading: every value the type declares (measurements, limits, pins) by name, "
             "in its unit (a group of pins as an int of bits). conversion: 'as_needed' (a chip "
             "with nothing to report yet is started; the properties read so too), 'first' (a "
             "conversion waited for before the values are read) or 'as_found'.")
        .def(
            "read_register",
            [](const CatalogChip& c, const std::string& name) { return c.readRegister(name); },
            py::arg("name"), "One register of the table (registers()), by name, as a number.")
        .def(
            "write_register",
            [](const CatalogChip& c, const std::string& name, std::uint32_t value) {
                c.change("write_register", chips::Change::registerValue(name, value));
            },
            py::arg("name"), py::arg("value"),
            "Writes one writable register whole; refused before the bus for a register that is "
            "read-only or a value too wide for it.")
        .def(
            "run",
            [](const CatalogChip& c, const std::string& command) {
                c.change("run", chips::Change::command(command));
            },
            py::arg("command"), "Runs one of the type's commands by name.")
        .def(
            "change",
            [](const CatalogChip& c, const py::dict& request) {
                const auto text =
                    py::cast<std::string>(py::module_::import("json").attr("dumps")(request));
                return fromJson(
                    chips::changedJson(c.change("change", chips::changeFromJson(text))));
            },
            py::arg("request"),
            "Makes one change as kalo.chips.Chip.change() takes it ({'register': 'config', "
            "'field': 'mode', 'value': 1}, ...); returns what it wrote.")
        .def("__repr__", [](py::object self) {
            const auto& c = self.cast<const CatalogChip&>();
            return "<kalo.chips." + py::cast<std::string>(py::type::of(self).attr("__name__")) +
                   " at " + hex(c.address()) + ">";
        });
}

}  // namespace

void markHandMadeChipClass(std::string_view typeName) {
    handMade().insert(std::string(typeName));
}

void bindCatalogChipClasses(py::module_& m) {
    bindBase(m);
    for (const auto& type : chips::chipCatalog())
        if (!handMade().count(std::string(type.name))) classOf(m, type);
    // The made class of any type, also of one with a class of its own, for code that walks
    // the catalog and wants every chip alike.
    m.def(
        "catalog_class",
        [m](const std::string& typeName) -> py::object {
            const auto* type = chips::findChipType(typeName);
            if (!type) throw py::value_error("no chip type '" + typeName + "'");
            if (!handMade().count(std::string(type->name))) return classOf(m, *type);
            py::dict made = m.attr("__dict__")["_made_classes"];
            const py::str key(std::string(type->name));
            if (!made.contains(key)) made[key] = ClassMaker(m, *type).make();
            return made[key];
        },
        py::arg("type"),
        "The class made from a chip type's declarations (a kalo.chips.CatalogChip): the "
        "module's own for a type without a class of its own (catalog_class('bme280') is "
        "kalo.chips.BME280), a made one beside the hand-made class otherwise "
        "(catalog_class('ds1775') reads as every made class does, kalo.chips.DS1775 as it "
        "always has).");
    m.attr("_made_classes") = py::dict();
    // A type registered after the module was loaded gets its class when first asked for.
    m.def("__getattr__", [m](const std::string& name) -> py::object {
        if (const auto* type = typeOfClass(name)) return classOf(m, *type);
        throw py::attribute_error("module 'kalo.chips' has no attribute '" + name + "'");
    });
}

}  // namespace kalo::python
