#include "kalo_poll/PolledChip.h"

#include <cstdio>
#include <stdexcept>

#include "kalo/Error.h"
#include "kalo/MuxedBus.h"
#include "kalo/NumberText.h"
#include "kalo/chips/Catalog.h"

namespace kalo::poll {

namespace {

std::string hexByte(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

std::uint8_t muxPart(std::string_view text, long long low, long long high, const char* what) {
    std::string fault;
    auto value = kalo::readWholeNumber(text, fault);
    if (!value)
        throw std::invalid_argument(std::string(what) + " " + std::string(text) + " " + fault);
    if (*value < low || *value > high)
        throw std::invalid_argument(std::string(what) + " " + std::string(text) + " is outside " +
                                    std::to_string(low) + ".." + std::to_string(high));
    return static_cast<std::uint8_t>(*value);
}

}  // namespace

std::string PolledChip::where() const {
    if (!mux) return hexByte(address);
    return hexByte(*mux) + "/" + std::to_string(channel) + "/" + hexByte(address);
}

PolledChip parseChip(std::string_view text) {
    // TYPE@MUX/CHANNEL/ADDR: the address is the type's, checked as TYPE@ADDR is.
    PolledChip behind;
    if (auto at = text.find('@'); at != std::string_view::npos) {
        std::string_view where = text.substr(at + 1);
        auto first = where.find('/');
        if (first != std::string_view::npos) {
            auto second = where.find('/', first + 1);
            if (second == std::string_view::npos)
                throw std::invalid_argument(std::string(text) +
                                            ": a chip behind a mux is TYPE@MUX/CHANNEL/ADDR");
            behind.mux = muxPart(where.substr(0, first), 0x08, 0x77, "the mux address");
            behind.channel = muxPart(where.substr(first + 1, second - first - 1), 0,
                                     kalo::MuxChannel::kChannels - 1, "the channel");
            std::string plain =
                std::string(text.substr(0, at + 1)) + std::string(where.substr(second + 1));
            PolledChip chip = parseChip(plain);
            chip.mux = behind.mux;
            chip.channel = behind.channel;
            return chip;
        }
    }
    try {
        const auto at = kalo::chips::parseChipAt(text);
        return {std::string(at.type->name), at.address};
    } catch (const kalo::Error& e) {
        throw std::invalid_argument(e.description());
    }
}

void onChipBus(kalo::I2cBus& bus, const PolledChip& chip,
               const std::function<void(kalo::I2cBus&)>& body) {
    if (!chip.mux) return body(bus);
    kalo::MuxedBus channel(bus, *chip.mux, chip.channel);
    body(channel);
}

}  // namespace kalo::poll
