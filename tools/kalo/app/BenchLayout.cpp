#include "app/BenchLayout.h"

#include "app/Tool.h"

#if KALO_HAVE_SIM
#include "kalo_sim/Bench.h"
#include "kalo_sim/SimulatedBridge.h"
#endif

namespace kalo::tool {

std::vector<kalo::poll::PolledChip> layoutChips() {
    std::vector<kalo::poll::PolledChip> chips;
#if KALO_HAVE_SIM
    for (const auto& placed : kalo::sim::defaultBench())
        if (const auto* type = kalo::chips::findChipType(placed.type))
            chips.push_back({std::string(type->name), placed.address});
#endif
    return chips;
}

std::vector<kalo::poll::PolledChip> layoutChips(const kalo::sim::SimulatedBridge* simulated) {
#if KALO_HAVE_SIM
    if (simulated != nullptr) {
        std::vector<kalo::poll::PolledChip> chips;
        for (const auto& [address, model] : simulated->chips())
            if (const auto* type = kalo::chips::findChipType(model->typeName()))
                chips.push_back({std::string(type->name), address});
        return chips;
    }
#endif
    return layoutChips();
}

std::uint8_t benchAddress(const kalo::chips::ChipType& type) {
    for (const auto& chip : layoutChips())
        if (chip.type == type.name) return chip.address;
    return type.defaultAddress;
}

std::string layoutWords() {
    std::string words;
    const auto chips = layoutChips();
    for (std::size_t i = 0; i < chips.size(); ++i) {
        const auto& type = *kalo::chips::findChipType(chips[i].type);
        std::string chip = std::string(kalo::chips::chipLabel(type));
        // A chip that fills several addresses is named with them all.
        if (type.addressesFilled > 1)
            chip = "a " + chip + " at " + hexByte(chips[i].address) + ".." +
                   hexByte(static_cast<std::uint8_t>(chips[i].address + type.addressesFilled - 1));
        else
            chip += "@" + hexByte(chips[i].address);
        if (i > 0) words += i + 1 == chips.size() ? " and " : ", ";
        words += chip;
    }
    return words;
}

}  // namespace kalo::tool
