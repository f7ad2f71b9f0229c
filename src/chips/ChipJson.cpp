#include "kalo/chips/ChipJson.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "kalo/NumberText.h"
#include "support/Trap.h"

namespace kalo::chips {

namespace {

using nlohmann::json;

std::string text(std::string_view view) {
    return std::string(view);
}

json fieldsJson(const Register& reg) {
    json fields = json::array();
    for (const Field& field : reg.fields) {
        json values = json::array();
        for (const FieldValue& v : field.values)
            values.push_back({{"value", v.value}, {"name", text(v.name)}});
        fields.push_back({{"name", text(field.name)},
                          {"shift", field.shift},
                          {"width", field.width},
                          {"writable", field.writable},
                          {"description", text(field.description)},
                          {"values", values}});
    }
    return fields;
}

json registerValueJson(const Register& reg, std::uint32_t raw) {
    json j = {{"raw", raw}};
    if (reg.encoding == Encoding::Fields) {
        json fields = json::object();
        for (const Field& field : reg.fields) fields[text(field.name)] = field.of(raw);
        j["fields"] = fields;
    } else if (reg.encoding != Encoding::Byte) {
        j["value"] = decodedValue(reg, raw);
    }
    return j;
}

json typeObject(const ChipType& type) {
    json registers = json::array();
    for (const Register& reg : type.registers)
        registers.push_back({{"name", text(reg.name)},
                             {"command", reg.command},
                             {"size", reg.size},
                             {"writable", reg.writable},
                             {"wears", reg.wears},
                             {"latch", text(reg.latch)},
                             {"encoding", text(encodingName(reg.encoding))},
                             {"description", text(reg.description)},
                             {"fields", fieldsJson(reg)}});
    json measurements = json::array();
    for (const Measurement& m : type.measurements)
        measurements.push_back({{"name", text(m.name)},
                                {"title", text(m.title)},
                                {"quantity", text(m.quantity)},
                                {"unit", text(m.unit.symbol)},
                                {"unit_name", text(m.unit.name)},
                                {"minimum", m.minimum},
                                {"maximum", m.maximum},
                                {"resolution", m.resolution},
                                {"register", text(m.registerName)}});
    json limits = json::array();
    for (const Limit& l : type.limits) {
        const Register* reg = findRegister(type.registers, l.registerName);
        limits.push_back({{"name", text(l.name)},
                          {"title", text(l.title)},
                          {"measurement", text(l.measurement)},
                          {"register", text(l.registerName)},
                          {"step", l.step},
                          {"wears", reg != nullptr && reg->wears}});
    }
    json commands = json::array();
    for (const Command& c : type.commands)
        commands.push_back({{"name", text(c.name)},
                            {"title", text(c.title)},
                            {"description", text(c.description)},
                            {"done", text(c.done)}});
    json settings = json::array();
    for (const Setting& s : type.settings)
        settings.push_back({{"name", text(s.name)},
                            {"title", text(s.title)},
                            {"description", text(s.description)},
                            {"unit", text(s.unit.symbol)},
                            {"minimum", s.minimum},
                            {"maximum", s.maximum},
                            {"default", s.defaultValue}});
    json pins = nullptr;
    if (type.pins.count > 0)
        pins = {{"name", text(type.pins.name)},
                {"count", type.pins.count},
                {"drivable", type.pins.drivable},
                {"latch", text(type.pins.latch)}};
    json memory = nullptr;
    if (type.memory.size > 0) memory = {{"size", type.memory.size}, {"wears", type.memory.wears}};
    // Each run of addresses as [first, last]: one for most types.
    json addresses = json::array();
    if (type.addressRanges.empty()) addresses.push_back({type.firstAddress, type.lastAddress});
    for (const AddressRange& range : type.addressRanges)
        addresses.push_back({range.first, range.last});
    using Milliseconds = std::chrono::duration<double, std::milli>;
    return {{"name", text(type.name)},
            {"title", text(type.title)},
            {"label", text(chipLabel(type))},
            {"first_address", type.firstAddress},
            {"last_address", type.lastAddress},
            {"addresses", addresses},
            {"default_address", type.defaultAddress},
            {"addresses_filled", type.addressesFilled},
            {"read_on_schedule", readOnSchedule(type)},
            {"conversion_ms", Milliseconds(type.conversionTime).count()},
            {"write_ms", Milliseconds(type.writeTime).count()},
            {"registers", registers},
            {"measurements", measurements},
            {"limits", limits},
            {"pins", pins},
            {"commands", commands},
            {"settings", settings},
            {"memory", memory}};
}

[[noreturn]] void refuse(const std::string& why) {
    detail::raise(CHIP_VALUE_OUT_OF_RANGE, "The change " + why);
}

// A number given as a JSON number or as text a user typed.
double numberOf(const json& request, const char* name) {
    auto it = request.find(name);
    if (it == request.end()) refuse("has no '" + std::string(name) + "'");
    if (it->is_number()) {
        const double value = it->get<double>();
        if (!std::isfinite(value)) refuse("'" + std::string(name) + "' is not a finite number");
        return value;
    }
    if (it->is_string()) {
        std::string fault;
        if (auto value = readDecimalNumber(it->get<std::string>(), fault)) return *value;
        refuse("'" + std::string(name) + "': '" + it->get<std::string>() + "' " + fault);
    }
    refuse("'" + std::string(name) + "' must be a number");
}

// A whole number of 0..`most`, given as a JSON number or as text a user typed (0x1F, 31).
std::uint32_t wholeOf(const json& request, const char* name, double most = 4294967295.0) {
    auto it = request.find(name);
    if (it == request.end()) refuse("has no '" + std::string(name) + "'");
    double value = 0;
    if (it->is_number()) {
        value = it->get<double>();
    } else if (it->is_string()) {
        std::string fault;
        const auto whole = readWholeNumber(it->get<std::string>(), fault);
        if (!whole)
            refuse("'" + std::string(name) + "': '" + it->get<std::string>() + "' " + fault);
        value = static_cast<double>(*whole);
    } else {
        refuse("'" + std::string(name) + "' must be a number");
    }
    if (value != std::floor(value) || value < 0 || value > most)
        refuse("'" + std::string(name) + "' must be a whole number from 0 to " +
               std::to_string(static_cast<unsigned long long>(most)));
    return static_cast<std::uint32_t>(value);
}

std::string nameOf(const json& request, const char* name) {
    const json& value = request.at(name);
    if (!value.is_string()) refuse("'" + std::string(name) + "' must be a name");
    return value.get<std::string>();
}

}  // namespace

std::string typeJson(const ChipType& type) {
    return typeObject(type).dump();
}

std::string catalogJson() {
    json list = json::array();
    for (const ChipType& type : chipCatalog()) list.push_back(typeObject(type));
    return list.dump();
}

std::string readingJson(const ChipType& type, std::uint8_t address, const Reading& reading) {
    json values = json::object();
    for (const Value& v : reading.values)
        values[v.quantity] = {{"value", v.value}, {"unit", text(v.unit.symbol)}};
    json registers = json::object();
    for (const RegisterValue& r : reading.registers)
        if (const Register* reg = findRegister(type.registers, r.name))
            registers[r.name] = registerValueJson(*reg, r.raw);
    json found = json::object();
    for (const RegisterValue& r : reading.found) found[r.name] = r.raw;
    json j = {{"type", text(type.name)},
              {"address", address},
              {"time",
               std::chrono::duration_cast<std::chrono::milliseconds>(reading.at.time_since_epoch())
                   .count()},
              {"values", values},
              {"registers", registers},
              {"started", reading.started},
              {"note", reading.note},
              {"found", found}};
    if (type.memory.size > 0) j["contents"] = reading.contents;
    return j.dump();
}

Change changeFromJson(std::string_view request) {
    return detail::trap("changeFromJson", [&] {
        const json j = json::parse(request.begin(), request.end(), nullptr, false);
        if (j.is_discarded() || !j.is_object()) refuse("is not a JSON object");
        if (j.contains("limit")) return Change::limit(nameOf(j, "limit"), numberOf(j, "value"));
        if (j.contains("command")) return Change::command(nameOf(j, "command"));
        if (j.contains("pin"))
            return Change::pin(wholeOf(j, "pin", 255), wholeOf(j, "value", 1) == 1);
        if (j.contains("port")) return Change::port(wholeOf(j, "port"));
        if (j.contains("memory")) {
            const json& bytes = j.contains("bytes") ? j.at("bytes") : json();
            if (!bytes.is_array() || bytes.size() > 65536)
                refuse("'bytes' must be a list of bytes");
            std::vector<std::uint8_t> values;
            for (const json& b : bytes) {
                const json one = {{"byte", b}};
                values.push_back(static_cast<std::uint8_t>(wholeOf(one, "byte", 255)));
            }
            return Change::memory(wholeOf(j, "memory", 65535), std::move(values));
        }
        if (j.contains("register")) {
            const std::string reg = nameOf(j, "register");
            if (j.contains("field"))
                return Change::fieldValue(reg, nameOf(j, "field"), wholeOf(j, "value"));
            if (j.contains("fields")) {
                const json& fields = j.at("fields");
                if (!fields.is_object() || fields.empty())
                    refuse("'fields' must be an object of fields and their values");
                std::vector<std::pair<std::string, std::uint32_t>> values;
                for (const auto& item : fields.items()) {
                    const json one = {{"value", item.value()}};
                    values.emplace_back(item.key(), wholeOf(one, "value"));
                }
                return Change::fieldValues(reg, std::move(values));
            }
            if (j.contains("bit"))
                return Change::bit(reg, wholeOf(j, "bit", 31), wholeOf(j, "value", 1) == 1);
            return Change::registerValue(reg, wholeOf(j, "value"));
        }
        refuse("names no limit, register, pin, port, command or memory");
    });
}

std::string changedJson(const Changed& changed) {
    if (changed.registerName.empty()) return "{}";
    return json{{"register", changed.registerName}, {"raw", changed.raw}}.dump();
}

}  // namespace kalo::chips
