#include "ChipDrivers.h"

#include <optional>
#include <stdexcept>

#include "kalo/Error.h"
#include "kalo/NumberText.h"
#include "kalo/chips/ChipJson.h"

namespace kalo::web {

namespace {

namespace chips = kalo::chips;
using chips::ChipType;

// A change the chip layer refuses is the request's fault, not the bus's: said as such, and
// before anything reaches the chip.
template <class Check>
auto refusedAsInvalid(Check&& check) {
    try {
        return check();
    } catch (const kalo::Error& e) {
        throw std::invalid_argument(e.description());
    }
}

}  // namespace

std::vector<const ChipType*> chipsAt(std::uint8_t address) {
    std::vector<const ChipType*> types;
    for (const auto& type : chips::chipCatalog())
        if (type.answersAt(address)) types.push_back(&type);
    return types;
}

const ChipType* defaultChipAt(std::uint8_t address,
                              const std::vector<kalo::poll::PolledChip>& bench) {
    for (const auto& chip : bench)
        if (chip.address == address)
            if (const auto* type = chips::findChipType(chip.type)) return type;
    auto types = chipsAt(address);
    return types.empty() ? nullptr : types.front();
}

json typeJson(const ChipType& type) {
    return json::parse(chips::typeJson(type));
}

json readingJson(const ChipType& type, const kalo::poll::Reading& reading,
                 const PanelSettings& settings) {
    chips::Reading forPanel = reading;
    chips::applySettings(type, forPanel, settings);
    json j = json::parse(chips::readingJson(type, reading.chip.address, forPanel));
    j["settings"] = settings;
    return j;
}

PanelSettings withSettings(const ChipType& type, PanelSettings settings, const json& changes) {
    if (!changes.is_object()) throw std::invalid_argument("'settings' must be an object");
    for (const auto& item : changes.items()) {
        // A JSON number, or the text as typed, read as every typed number is.
        const json& given = item.value();
        std::string fault = "is not a number";
        std::optional<double> value;
        if (given.is_number())
            value = given.get<double>();
        else if (given.is_string())
            value = kalo::readDecimalNumber(given.get<std::string>(), fault);
        if (!value)
            throw std::invalid_argument("'" + item.key() + "': " + given.dump() + " " + fault);
        settings[item.key()] = *value;
    }
    refusedAsInvalid([&] {
        chips::checkSettings(type, settings);
        return 0;
    });
    return settings;
}

namespace {

// The member, or null when the request has none.
const json& member(const json& request, const char* name) {
    static const json none;
    if (!request.is_object()) return none;
    auto it = request.find(name);
    return it != request.end() ? *it : none;
}

// The register the request names; a chip with one writable register (of `encoding`, when given)
// needs no name.
std::string registerNamed(const ChipType& type, const json& request,
                          std::optional<chips::Encoding> encoding = std::nullopt) {
    const json& name = member(request, "register");
    if (name.is_string()) return name.get<std::string>();
    const chips::Register* only = nullptr;
    int count = 0;
    for (const auto& reg : type.registers)
        if (reg.writable && (!encoding || reg.encoding == *encoding)) only = &reg, ++count;
    if (count == 1) return std::string(only->name);
    throw std::invalid_argument("'register' must name one of " + labelOf(type) + "'s registers");
}

// The page's request as changes in the chip layer's JSON:
//   {"action": "write", "register": NAME, "value": V}  a limit's register takes V in its unit
//   {"action": "write", "bytes": [{"offset", "value"}, ...]}  memory, byte by byte
//   {"action": "configure", "register": NAME, "fields": {FIELD: V, ...}}
//   {"action": "bit", "register": NAME, "bit": B, "value": 0|1}
//   {"action": "pin", "pin": P, "value": 0|1}, {"action": "port", "value": V}
//   {"action": COMMAND}
std::vector<json> layerChanges(const ChipType& type, const json& request) {
    const json& actionMember = member(request, "action");
    const std::string action = actionMember.is_string() ? actionMember.get<std::string>() : "";
    const json& value = member(request, "value");
    if (action == "write" && type.memory.size > 0 && member(request, "register").is_null()) {
        const json& bytes = member(request, "bytes");
        if (!bytes.is_array() || bytes.empty() || bytes.size() > type.memory.size)
            throw std::invalid_argument("'bytes' must be a list of 1 to " +
                                        std::to_string(type.memory.size) + " {offset, value}");
        std::vector<json> changes;
        for (const json& b : bytes)
            changes.push_back(
                {{"memory", member(b, "offset")}, {"bytes", json::array({member(b, "value")})}});
        return changes;
    }
    if (action == "write") {
        const std::string reg = registerNamed(type, request);
        for (const auto& limit : type.limits)
            if (chips::findRegister(type.registers, limit.registerName) ==
                chips::findRegister(type.registers, reg))
                return {{{"limit", std::string(limit.name)}, {"value", value}}};
        return {{{"register", reg}, {"value", value}}};
    }
    if (action == "configure") {
        const std::string reg = registerNamed(type, request, chips::Encoding::Fields);
        const json& fields = member(request, "fields");
        if (!fields.is_object() || fields.empty())
            throw std::invalid_argument("'fields' must be an object of fields and values");
        return {{{"register", reg}, {"fields", fields}}};
    }
    if (action == "bit")
        return {{{"register", registerNamed(type, request)},
                 {"bit", member(request, "bit")},
                 {"value", value}}};
    if (action == "pin") return {{{"pin", member(request, "pin")}, {"value", value}}};
    if (action == "port") return {{{"port", value}}};
    if (chips::findCommand(type, action) != nullptr) return {{{"command", action}}};
    throw std::invalid_argument(labelOf(type) + ": no action '" + action + "'");
}

}  // namespace

json changeChip(const ChipType& type, kalo::I2cBus& bus, std::uint8_t address,
                const json& request) {
    // Every change is checked before the first is made.
    std::vector<chips::Change> changes;
    for (const json& one : layerChanges(type, request))
        changes.push_back(refusedAsInvalid([&] {
            auto change = chips::changeFromJson(one.dump());
            chips::checkChange(type, change);
            return change;
        }));
    json changed = json::array();
    for (const auto& change : changes)
        changed.push_back(
            json::parse(chips::changedJson(chips::changeChip(bus, type, address, change))));
    return {{"changed", changed}, {"written", changes.size()}};
}

}  // namespace kalo::web
