#include "kalo_poll/PolledChip.h"

#include <stdexcept>

#include "kalo/Error.h"
#include "kalo/chips/Catalog.h"

namespace kalo::poll {

PolledChip parseChip(std::string_view text) {
    try {
        const auto at = kalo::chips::parseChipAt(text);
        return {std::string(at.type->name), at.address};
    } catch (const kalo::Error& e) {
        throw std::invalid_argument(e.description());
    }
}

}  // namespace kalo::poll
