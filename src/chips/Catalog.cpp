#include "kalo/chips/Catalog.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <string>

#include "kalo/NumberText.h"
#include "kalo/chips/Ads1100.h"
#include "kalo/chips/Ads1115.h"
#include "kalo/chips/Bme280.h"
#include "kalo/chips/Ds1631.h"
#include "kalo/chips/Ds1775.h"
#include "kalo/chips/Ds3231.h"
#include "kalo/chips/Eeprom24c32.h"
#include "kalo/chips/Eeprom24xx00.h"
#include "kalo/chips/Ina219.h"
#include "kalo/chips/Mcp23016.h"
#include "kalo/chips/Pcf8574a.h"
#include "kalo/chips/Pct2075.h"
#include "kalo/chips/Sht31.h"
#include "kalo/chips/Tca9548a.h"
#include "support/Trap.h"

namespace kalo::chips {

namespace {

constexpr std::size_t kMostTypes = 64;

// The types in a fixed array that only grows at its end: a span of it, and a pointer to a type,
// stay good while types are registered.
struct Types {
    std::array<ChipType, kMostTypes> types;
    std::size_t count = 0;

    Types() {
        // One line for each chip the library drives. Where types share addresses, a front end
        // that must guess (a panel for an address its bench does not name) takes the first: the
        // TCA9548A, whose reading only reads, goes before the PCT2075, whose reading writes its
        // pointer, which at a multiplexer's address would disconnect every channel.
        for (const ChipType* type :
             {&Ds1631::type(), &Ds1775::type(), &Ads1100::type(), &Mcp23016::type(),
              &Pcf8574a::type(), &Eeprom24xx00::type(), &Ina219::type(), &Ads1115::type(),
              &Sht31::type(), &Tca9548a::type(), &Pct2075::type(), &Bme280::type(),
              &Eeprom24c32::type(), &Ds3231::type()})
            types[count++] = *type;
    }
};

Types& catalog() {
    static Types types;
    return types;
}

bool sameName(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::string hex(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

}  // namespace

std::string_view chipLabel(const ChipType& type) noexcept {
    const auto space = type.title.find(' ');
    return space == std::string_view::npos || space == 0 ? type.name : type.title.substr(0, space);
}

std::string addressesText(const ChipType& type) {
    const AddressRange whole[] = {{type.firstAddress, type.lastAddress}};
    std::string text;
    for (const AddressRange& range :
         type.addressRanges.empty() ? std::span<const AddressRange>(whole) : type.addressRanges) {
        if (!text.empty()) text += ", ";
        text += hex(range.first);
        if (range.last != range.first) text += ".." + hex(range.last);
    }
    return text;
}

std::span<const ChipType> chipCatalog() noexcept {
    const Types& t = catalog();
    return {t.types.data(), t.count};
}

const ChipType* findChipType(std::string_view name) noexcept {
    for (const ChipType& type : chipCatalog())
        if (sameName(type.name, name)) return &type;
    return nullptr;
}

const ChipType& registerChipType(const ChipType& type) {
    return detail::trap("registerChipType", [&]() -> const ChipType& {
        Types& t = catalog();
        if (type.name.empty() || findChipType(type.name) != nullptr)
            detail::raise(CHIP_VALUE_OUT_OF_RANGE,
                          "A chip type named '" + std::string(type.name) + "' is known already");
        if (type.open == nullptr)
            detail::raise(CHIP_VALUE_OUT_OF_RANGE,
                          "The chip type " + std::string(type.name) + " has no driver");
        if (t.count == kMostTypes)
            detail::raise(CHIP_VALUE_OUT_OF_RANGE, "The chip catalog is full");
        t.types[t.count] = type;
        return t.types[t.count++];
    });
}

ChipAt parseChipAt(std::string_view text) {
    return detail::trap("parseChipAt", [&] {
        const std::string quoted = "'" + std::string(text) + "'";
        const auto at = text.find('@');
        if (at == std::string_view::npos)
            detail::raise(CHIP_VALUE_OUT_OF_RANGE,
                          quoted + ": a chip is TYPE@ADDRESS, such as ds1631@0x48");
        const ChipType* type = findChipType(text.substr(0, at));
        if (type == nullptr) {
            std::string known;
            for (const auto& c : chipCatalog())
                known += (known.empty() ? "" : ", ") + std::string(c.name);
            detail::raise(CHIP_VALUE_OUT_OF_RANGE, "'" + std::string(text.substr(0, at)) +
                                                       "': no such chip (" + known + ")");
        }
        const std::string_view number = text.substr(at + 1);
        std::string fault;
        const auto address = readWholeNumber(number, fault);
        if (!address)
            detail::raise(CHIP_VALUE_OUT_OF_RANGE,
                          quoted + ": the address '" + std::string(number) + "' " + fault);
        if (*address < 0 || *address > 0x7F ||
            !type->answersAt(static_cast<std::uint8_t>(*address)))
            detail::raise(CHIP_VALUE_OUT_OF_RANGE, quoted + ": a " + std::string(type->name) +
                                                       " answers at " + addressesText(*type));
        return ChipAt{type, static_cast<std::uint8_t>(*address)};
    });
}

}  // namespace kalo::chips
