// The C interface's calls for any chip of the catalog, by TYPE@ADDR, in the chip layer's JSON
// (kalo/chips/ChipJson.h): one reading, one change, through the layer's one path.

#include <cstring>
#include <string>

#include "cabi/CCall.h"
#include "kalo/chips/Catalog.h"
#include "kalo/chips/Chip.h"
#include "kalo/chips/ChipJson.h"
#include "kalo/kalo_c.h"

using namespace kalo;

namespace {

chips::ChipAt chipNamed(const char* chip, const char* source) {
    if (chip == nullptr) cabi::invalidArgument(source, "The chip is a null pointer");
    return chips::parseChipAt(chip);
}

}  // namespace

extern "C" {

int32_t KALO_CALL kalo_chip_read_json(kalo_bridge* bridge, const char* chip, char* buffer,
                                      size_t size) {
    static constexpr const char* source = "kalo_chip_read_json";
    return cabi::cCall(source, [&] {
        if (buffer == nullptr || size == 0)
            cabi::invalidArgument(source, "The buffer is a null pointer or has no room");
        const auto at = chipNamed(chip, source);
        auto open = cabi::bridgeOf(bridge, source);
        const auto reading = chips::readChip(open->bridge, *at.type, at.address);
        const std::string text = chips::readingJson(*at.type, at.address, reading);
        // A reading cut short would be no JSON: it fits whole, or the call fails and says how
        // much room it needs.
        if (text.size() >= size)
            cabi::invalidArgument(source, "The reading needs " + std::to_string(text.size() + 1) +
                                              " bytes; the buffer holds " + std::to_string(size));
        std::memcpy(buffer, text.c_str(), text.size() + 1);
    });
}

int32_t KALO_CALL kalo_chip_change_json(kalo_bridge* bridge, const char* chip,
                                        const char* request) {
    static constexpr const char* source = "kalo_chip_change_json";
    return cabi::cCall(source, [&] {
        if (request == nullptr) cabi::invalidArgument(source, "The request is a null pointer");
        const auto at = chipNamed(chip, source);
        const auto change = chips::changeFromJson(request);
        chips::checkChange(*at.type, change);
        auto open = cabi::bridgeOf(bridge, source);
        chips::changeChip(open->bridge, *at.type, at.address, change);
    });
}

}  // extern "C"
