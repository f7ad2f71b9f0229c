/*
 * Lists the chip types the library can drive and finds one by name. The address range and the
 * registers come from each driver class, so only the names, titles and default addresses are kept
 * here.
 */
#include "kalo/chips/Catalog.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "kalo/chips/Ads1100.h"
#include "kalo/chips/Ds1631.h"
#include "kalo/chips/Ds1775.h"
#include "kalo/chips/Eeprom24xx00.h"
#include "kalo/chips/Mcp23016.h"
#include "kalo/chips/Pcf8574a.h"

namespace kalo::chips {

namespace {

// The default addresses are those the legacy classes start with.
template <class Chip>
ChipType typeOf(std::string_view name, std::string_view title, std::uint8_t defaultAddress) {
    return {
        name, title, Chip::kFirstAddress, Chip::kLastAddress, defaultAddress, Chip::registers()};
}

// Built once, on the first call, even if several threads arrive together. It lives until the
// program ends, so the spans and pointers handed out stay valid.
const std::array<ChipType, 6>& catalog() {
    static const std::array<ChipType, 6> types{
        typeOf<Ds1631>("ds1631", "DS1631 thermometer and thermostat", 0x48),
        typeOf<Ds1775>("ds1775", "DS1775 thermometer and thermostat", 0x48),
        typeOf<Ads1100>("ads1100", "ADS1100 16-bit analog-to-digital converter", 0x48),
        typeOf<Mcp23016>("mcp23016", "MCP23016 16-bit I/O expander", 0x20),
        typeOf<Pcf8574a>("pcf8574a", "PCF8574A 8-bit I/O expander", 0x38),
        typeOf<Eeprom24xx00>("24xx00", "24xx00 serial EEPROM of 16 bytes", 0x50),
    };
    return types;
}

}  // namespace

std::span<const ChipType> chipCatalog() noexcept {
    return catalog();
}

const ChipType* findChipType(std::string_view name) noexcept {
    const auto& types = catalog();
    // Lengths must agree too: "DS1631" finds "ds1631", but "ds16" finds nothing. The casts are
    // needed because tolower is undefined for negative char values.
    auto found = std::ranges::find_if(types, [&](const ChipType& t) {
        return std::ranges::equal(t.name, name, [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
        });
    });
    return found == types.end() ? nullptr : &*found;
}

}  // namespace kalo::chips
