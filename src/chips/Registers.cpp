#include "kalo/chips/Registers.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "support/Trap.h"

namespace kalo::chips {

namespace {

bool sameName(std::string_view a, std::string_view b) noexcept {
    return std::ranges::equal(a, b, [](char x, char y) {
        // std::tolower needs a value in the unsigned char range; a plain char may be negative,
        // which would be undefined behaviour.
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// The legacy numbers carry their fixed description; the chip layer's own say what was refused.
[[noreturn]] void refuse(std::int32_t number, std::string description) {
    const std::string fixed = errorDescription(number);
    detail::raise(number, fixed.empty() ? std::move(description) : fixed);
}

// Tests run from general to specific: read-only, then width, then the list of named values.
// Read-only has a fixed error number; the other two use the field's own refusal number.
void checkValue(const Field& field, std::uint32_t value) {
    const std::string name(field.name);
    if (!field.writable)
        detail::raise(CHIP_VALUE_OUT_OF_RANGE, "The field " + name + " is read-only");
    // The width < 32 guard avoids shifting a 32-bit value by 32, which is undefined. With width 1,
    // the value 2 leaves 2 >> 1 = 1 and is refused.
    if (field.width < 32 && value >> field.width != 0)
        refuse(field.refusal, "The value " + std::to_string(value) + " does not fit the field " +
                                  name + " (" + std::to_string(field.width) + " bits)");
    // A field without a value list accepts whatever fits its width. An empty name stands for "not
    // listed", so each listed value needs a non-empty name.
    if (!field.values.empty() && fieldValueName(field, value).empty()) {
        std::string allowed;
        for (const FieldValue& v : field.values)
            allowed += (allowed.empty() ? "" : ", ") + std::to_string(v.value) + " (" +
                       std::string(v.name) + ")";
        refuse(field.refusal, "The value " + std::to_string(value) + " is not one of the field " +
                                  name + "'s values: " + allowed);
    }
}

}  // namespace

// The result points into the table behind reg.fields and is valid only as long as that table; the
// first match wins.
const Field* findField(const Register& reg, std::string_view name) noexcept {
    auto found =
        std::ranges::find_if(reg.fields, [&](const Field& f) { return sameName(f.name, name); });
    return found == reg.fields.end() ? nullptr : &*found;
}

const Register* findRegister(std::span<const Register> registers, std::string_view name) noexcept {
    auto found =
        std::ranges::find_if(registers, [&](const Register& r) { return sameName(r.name, name); });
    return found == registers.end() ? nullptr : &*found;
}

std::string_view fieldValueName(const Field& field, std::uint32_t value) noexcept {
    auto found = std::ranges::find(field.values, value, &FieldValue::value);
    return found == field.values.end() ? std::string_view{} : found->name;
}

std::string_view encodingName(Encoding encoding) noexcept {
    switch (encoding) {
        case Encoding::Fields:
            return "fields";
        case Encoding::Byte:
            break;
        case Encoding::Temperature:
            return "temperature";
        case Encoding::SignedCode:
            return "signed_code";
    }
    return "byte";
}

void checkFieldValue(const Field& field, std::uint32_t value) {
    detail::trap("checkFieldValue", [&] { checkValue(field, value); });
}

}  // namespace kalo::chips
