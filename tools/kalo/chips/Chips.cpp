#include "chips/Chips.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "kalo/modGlobalConstants.h"

namespace kalo::tool {

namespace {

using kalo::chips::Field;
using kalo::chips::Register;

// Compares without regard to case. The casts to unsigned char are needed because tolower is
// undefined for negative char values.
bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Whether `text` is one of the words of `name` (split at spaces and slashes).
bool isWordOf(std::string_view name, std::string_view text) {
    std::size_t begin = 0;
    // The bound includes name.size(), where substr still gives a valid empty word; after the last
    // word begin becomes size + 1 and the loop ends.
    while (begin <= name.size()) {
        std::size_t end = name.find_first_of(" /", begin);
        if (end == std::string_view::npos) end = name.size();
        if (sameText(name.substr(begin, end - begin), text)) return true;
        begin = end + 1;
    }
    return false;
}

bool isOnOffWord(const std::string& text) {
    try {
        // The label can be empty because the exception that would show it is dropped here.
        parseOnOff(text, "");
        return true;
    } catch (const UsageError&) {
        return false;
    }
}

std::string hexWord(std::uint16_t raw) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", raw);
    return text;
}

// Up to four decimals, without trailing zeros: a register's 1/256 °C steps in °F.
std::string fahrenheitText(double fahrenheit) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", fahrenheit);
    // "%.4f" always writes a decimal point, so stripping zeros stops there: 100.0000 becomes
    // "100." and then "100", never "1". A tiny negative value ends as "-0" and is returned as "0".
    std::string s = text;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

}  // namespace

// Most significant bit first, with a gap between the halves: 0x48 gives 0b0100_1000.
std::string bitsText(std::uint8_t value) {
    std::string text = "0b";
    for (int bit = 7; bit >= 0; --bit) {
        text += bitOf(value, bit) ? '1' : '0';
        if (bit == 4) text += '_';
    }
    return text;
}

const kalo::chips::ChipType& chipType(std::string_view name) {
    const auto* type = kalo::chips::findChipType(name);
    if (type == nullptr) throw std::logic_error("the chip layer has no chip " + std::string(name));
    return *type;
}

std::uint8_t benchAddress(std::string_view chipTypeName) {
    return benchAddress(chipType(chipTypeName));
}

void addAddressOption(CLI::App& command, std::string& text, const kalo::chips::ChipType& type) {
    text = hexByte(benchAddress(type.name));
    command
        .add_option("--address,-a", text,
                    "The chip's 7-bit address, " + kalo::chips::addressesText(type))
        ->type_name("ADDR")
        ->capture_default_str();
}

std::uint8_t chipAddress(Context& context, const std::string& addressText,
                         const kalo::chips::ChipType& type) {
    auto address = parseChipAddress(addressText, type, "--address");
    context.target = {std::string(kalo::chips::chipLabel(type)), address};
    context.out.result()["address"] = hexByte(address);
    return address;
}

ChipOnBridge::ChipOnBridge(Context& context, const std::string& addressText,
                           const kalo::chips::ChipType& chipType)
    : ChipOnBridge(context, chipAddress(context, addressText, chipType), chipType) {}

ChipOnBridge::ChipOnBridge(Context& context, std::uint8_t chipAddress,
                           const kalo::chips::ChipType& chipType)
    : type(chipType), address(chipAddress), bridge(context.session.bus()) {}

kalo::chips::Reading ChipOnBridge::read(const kalo::chips::ReadOptions& options) {
    return kalo::chips::readChip(bridge, type, address, options);
}

std::uint32_t ChipOnBridge::registerValue(std::string_view name) {
    return kalo::chips::readRegister(bridge, type, address, name);
}

kalo::chips::Changed ChipOnBridge::change(const kalo::chips::Change& change) {
    return kalo::chips::changeChip(bridge, type, address, change);
}

void checkChangeFor(const kalo::chips::ChipType& type, const kalo::chips::Change& change,
                    const std::string& what) {
    try {
        kalo::chips::checkChange(type, change);
    } catch (const kalo::Error& e) {
        throw UsageError(what + ": " + e.description());
    }
}

CLI::App* addAction(CLI::App& parent, Action& action, const std::string& name,
                    const std::string& help, std::function<void(Context&)> run) {
    auto* sub = parent.add_subcommand(name, help);
    // The callback only copies run into action, which the program calls once the whole command
    // line has been accepted. It holds action by reference, so the caller's variable must live
    // through the parse.
    sub->callback([&action, run = std::move(run)] { action = run; });
    return sub;
}

std::string ackText(std::uint8_t code) {
    const char* name = kalo::toString(static_cast<kalo::ACK_NACK_CODE>(code));
    // A code without a name is shown by its number.
    return *name ? name : "ack code " + hexByte(code);
}

// ---- Temperatures ---------------------------------------------------------------------------

std::string temperatureText(std::uint16_t raw) {
    const double celsius = kalo::chips::celsiusFromRegister(raw);
    return numberText(celsius) + " °C  (" +
           fahrenheitText(kalo::chips::fahrenheitFromCelsius(celsius)) + " °F, register " +
           hexWord(raw) + ")";
}

json temperatureJson(std::uint16_t raw) {
    const double celsius = kalo::chips::celsiusFromRegister(raw);
    const double fahrenheit = kalo::chips::fahrenheitFromCelsius(celsius);
    // The numbers are for calculation; the two texts carry the same digits as the plain text
    // output.
    return {{"celsius", celsius},
            {"fahrenheit", fahrenheit},
            {"register", hexWord(raw)},
            {"text_celsius", numberText(celsius)},
            {"text_fahrenheit", fahrenheitText(fahrenheit)}};
}

double parseTemperature(const std::string& text, const std::string& what) {
    std::string number = text;
    bool celsius = true;
    if (!number.empty() && (number.back() == 'F' || number.back() == 'f')) {
        celsius = false;
        number.pop_back();
    } else if (!number.empty() && (number.back() == 'C' || number.back() == 'c')) {
        number.pop_back();
    }
    double value = 0;
    try {
        value = parseNumber(number, what);
    } catch (const UsageError&) {
        // Named as given, not as stripped of its unit.
        parseNumber(text, what);
        throw UsageError(what + ": '" + text + "' is not a temperature (28, 28C, 82.4F)");
    }
    return celsius ? value : kalo::chips::celsiusFromFahrenheit(value);
}

void showOrSetLimit(Context& context, const std::string& addressText,
                    const kalo::chips::ChipType& type, const kalo::chips::Limit& limit,
                    const std::string& valueText) {
    const std::string title(limit.title);
    std::optional<kalo::chips::Change> change;
    if (!valueText.empty()) {
        change =
            kalo::chips::Change::limit(std::string(limit.name), parseTemperature(valueText, title));
        checkChangeFor(type, *change, title);
    }
    ChipOnBridge chip(context, addressText, type);
    if (change) chip.change(*change);
    const auto raw = static_cast<std::uint16_t>(chip.registerValue(limit.registerName));
    context.out.text() << title << ' ' << temperatureText(raw) << '\n';
    context.out.result()[std::string(limit.name)] = temperatureJson(raw);
}

// ---- Registers and fields -------------------------------------------------------------------

const Register& registerNamed(std::span<const Register> registers, std::string_view name) {
    if (const Register* reg = kalo::chips::findRegister(registers, name)) return *reg;
    throw std::logic_error("the chip layer's table has no register " + std::string(name));
}

const Field& fieldNamed(const Register& reg, std::string_view name) {
    const Field* field = kalo::chips::findField(reg, name);
    if (field == nullptr)
        throw std::logic_error("the chip layer's " + std::string(reg.name) + " has no field " +
                               std::string(name));
    return *field;
}

std::string valuesText(const Field& field) {
    // A field without named values takes any number its width holds: 3 bits give (1 << 3) - 1, so
    // "0 to 7".
    if (field.values.empty())
        return "0 to " + std::to_string((1u << field.width) - 1) +
               (field.width == 1 ? " (or on/off)" : "");
    std::string text;
    for (std::size_t i = 0; i < field.values.size(); ++i) {
        // The last value is joined with "or", the others with commas: four values read "a, b, c or
        // d", two read "a or b".
        if (i > 0) text += i + 1 == field.values.size() ? " or " : ", ";
        text += field.values[i].name;
    }
    return text;
}

// Tries the most exact reading first. With named values that is a whole name, then a single word
// of one, then on/off for a one-bit field; a number counts only if it is itself a name or a word
// of one. A field without names takes on/off if it is one bit wide, or else an integer.
std::uint32_t parseFieldValue(const Field& field, const std::string& text,
                              const std::string& what) {
    std::uint32_t value = 0;
    if (!field.values.empty()) {
        const kalo::chips::FieldValue* match = nullptr;
        int matches = 0;
        for (const auto& v : field.values)
            if (sameText(v.name, text)) match = &v, matches = 1;
        // Single words are tried only when no whole name fits, so a full name wins even if it is
        // also a word of another. A word found in two names counts twice and is refused as
        // ambiguous.
        if (matches == 0) {
            for (const auto& v : field.values) {
                if (isWordOf(v.name, text)) {
                    match = &v;
                    ++matches;
                }
            }
        }
        if (matches == 1) {
            value = match->value;
        } else if (field.width == 1 && matches == 0 && isOnOffWord(text)) {
            // Requiring zero matches above keeps an ambiguous word from being reinterpreted as on
            // or off.
            value = parseOnOff(text, what) ? 1 : 0;
        } else {
            throw UsageError(what + ": '" + text + "' is not one of " + valuesText(field));
        }
    } else if (field.width == 1 && isOnOffWord(text)) {
        value = parseOnOff(text, what) ? 1 : 0;
    } else {
        const long long number = parseInteger(text, what);
        // The bound comes before the cast, which would otherwise wrap: 4294967297 would become 1
        // and pass the field's check below.
        if (number < 0 || number > 0xFFFF)
            throw UsageError(what + ": " + text + " is outside " + valuesText(field));
        value = static_cast<std::uint32_t>(number);
    }
    try {
        // This applies the field's own, usually narrower, limits, and the chip layer's reason is
        // added to the message.
        kalo::chips::checkFieldValue(field, value);
    } catch (const kalo::Error& e) {
        throw UsageError(what + ": " + text + ": " + e.description());
    }
    return value;
}

void showOrChangeConfiguration(Context& context, const std::string& addressText,
                               const kalo::chips::ChipType& type, const Field* field,
                               const std::string& valueText) {
    const auto& reg = registerNamed(type.registers, "configuration");
    const std::string name(reg.name);
    std::optional<kalo::chips::Change> change;
    if (!valueText.empty()) {
        change = field ? kalo::chips::Change::fieldValue(
                             name, std::string(field->name),
                             parseFieldValue(*field, valueText, std::string(field->name)))
                       : kalo::chips::Change::registerValue(name, parseByte(valueText, name));
        checkChangeFor(type, *change, field ? std::string(field->name) : name);
    }
    ChipOnBridge chip(context, addressText, type);
    if (change) chip.change(*change);
    const auto configuration = static_cast<std::uint8_t>(chip.registerValue(name));
    printFields(context.out, reg, configuration);
    context.out.result()[name] = fieldsJson(reg, configuration);
}

void printFields(Output& out, const Register& reg, std::uint8_t value) {
    out.text() << reg.name << ' ' << hexByte(value) << ' ' << bitsText(value) << '\n';
    // The longest name sets the column, so the padding width + 2 - size is at least 2 and the
    // unsigned subtraction cannot wrap.
    std::size_t width = 0;
    for (const auto& field : reg.fields) width = std::max(width, field.name.size());
    for (const auto& field : reg.fields) {
        const std::uint32_t v = field.of(value);
        std::string_view meaning = kalo::chips::fieldValueName(field, v);
        // A value without a name shows the field's description instead.
        if (meaning.empty()) meaning = field.description;
        out.text() << "  " << field.name << std::string(width + 2 - field.name.size(), ' ') << v
                   << "  " << meaning << '\n';
    }
}

json fieldsJson(const Register& reg, std::uint8_t value) {
    json j = {{"value", hexByte(value)}};
    for (const auto& field : reg.fields) {
        const std::uint32_t v = field.of(value);
        json f = {{"value", v}};
        if (auto name = kalo::chips::fieldValueName(field, v); !name.empty())
            f["text"] = std::string(name);
        j[std::string(field.name)] = f;
    }
    return j;
}

}  // namespace kalo::tool
