#include "kalo_poll/PolledChip.h"

#include <cstdio>
#include <stdexcept>

#include "kalo/chips/Catalog.h"

namespace kalo::poll {

PolledChip parseChip(std::string_view text) {
    auto at = text.find('@');
    if (at == std::string_view::npos)
        throw std::invalid_argument("'" + std::string(text) +
                                    "': a chip is TYPE@ADDRESS, such as ds1631@0x48");
    const auto* type = kalo::chips::findChipType(text.substr(0, at));
    if (type == nullptr) {
        std::string known;
        for (const auto& c : kalo::chips::chipCatalog())
            known += (known.empty() ? "" : ", ") + std::string(c.name);
        throw std::invalid_argument("'" + std::string(text.substr(0, at)) + "': no such chip (" +
                                    known + ")");
    }
    std::string number(text.substr(at + 1));
    std::size_t used = 0;
    long value = -1;
    try {
        value = std::stol(number, &used, 0);
    } catch (const std::exception&) {
        used = 0;
    }
    if (number.empty() || used != number.size() || value < type->firstAddress ||
        value > type->lastAddress) {
        char range[32];
        std::snprintf(range, sizeof range, "0x%02X..0x%02X", type->firstAddress, type->lastAddress);
        throw std::invalid_argument("'" + std::string(text) + "': a " + std::string(type->name) +
                                    " answers at " + range);
    }
    return {std::string(type->name), static_cast<std::uint8_t>(value)};
}

std::vector<PolledChip> defaultBench() {
    return {{"ds1631", 0x48},   {"ds1775", 0x49},   {"ads1100", 0x4A},
            {"mcp23016", 0x20}, {"pcf8574a", 0x38}, {"24xx00", 0x50}};
}

}  // namespace kalo::poll
