/*
 * Holds what the chip models have in common and creates them by name. A chip starts with a lock
 * and clock of its own, so it can be used before it is placed; placing it on a bus swaps in the
 * bus's.
 */
#include "kalo_sim/ChipModel.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "kalo_sim/Ads1100Model.h"
#include "kalo_sim/Ds1631Model.h"
#include "kalo_sim/Ds1775Model.h"
#include "kalo_sim/Eeprom24xx00Model.h"
#include "kalo_sim/Mcp23016Model.h"
#include "kalo_sim/Pcf8574aModel.h"
#include "kalo_sim/RegisterChipModel.h"

namespace kalo::sim {

ChipModel::ChipModel()
    : mutex_(std::make_shared<std::mutex>()), clock_(std::make_shared<const SimClock>()) {}

ChipModel::~ChipModel() = default;

std::uint8_t ChipModel::address() const {
    auto guard = lock();
    return address_;
}

// onPowerCycle() takes no lock itself, because Bus::place() and the DS1631's reset command call it
// with the lock already held.
void ChipModel::powerCycle() {
    auto guard = lock();
    onPowerCycle();
}

// Upper and lower case do not matter; an unknown name gives null.
std::shared_ptr<ChipModel> makeChip(std::string_view typeName) {
    std::string name(typeName);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == "ds1631") return std::make_shared<Ds1631Model>();
    if (name == "ds1775") return std::make_shared<Ds1775Model>();
    if (name == "ads1100") return std::make_shared<Ads1100Model>();
    if (name == "mcp23016") return std::make_shared<Mcp23016Model>();
    if (name == "pcf8574a") return std::make_shared<Pcf8574aModel>();
    if (name == "24xx00") return std::make_shared<Eeprom24xx00Model>();
    if (name == "registers") return std::make_shared<RegisterChipModel>();
    return nullptr;
}

// Has to be kept in step by hand with the names makeChip() compares.
std::string knownChipTypes() {
    return "ds1631, ds1775, ads1100, mcp23016, pcf8574a, 24xx00, registers";
}

}  // namespace kalo::sim
