#include "kalo/chips/Identify.h"

#include "kalo/Error.h"

namespace kalo::chips {

std::vector<const ChipType*> candidatesAt(std::span<const ChipType> types, std::uint8_t address) {
    std::vector<const ChipType*> found;
    for (const ChipType& type : types)
        if (type.answersAt(address)) found.push_back(&type);
    return found;
}

std::vector<const ChipType*> candidatesAt(std::uint8_t address) {
    return candidatesAt(chipCatalog(), address);
}

namespace {

CandidateCheck check(ChipBus& bus, std::uint8_t address, const ChipType& type) {
    CandidateCheck result{.type = &type};
    const IdentifyingRead& read = type.identify;
    if (read.length == 0 || read.matches == nullptr) return result;
    result.bytes.resize(read.length);
    try {
        if (read.write.empty()) {
            bus.read(address, result.bytes);
        } else if (read.separateRead) {
            bus.write(address, read.write);
            bus.read(address, result.bytes);
        } else {
            bus.writeRead(address, read.write, result.bytes);
        }
    } catch (const Error& e) {
        // A chip of another type may refuse the pointer or the read: that tells too. Anything
        // else is the bus failing, which no answer of a chip explains.
        if (e.number() != TRANSFER_ADDRESS_NACK && e.number() != TRANSFER_DATA_NACK) throw;
        result.outcome = IdentifyOutcome::NoAnswer;
        result.bytes.clear();
        return result;
    }
    result.outcome =
        read.matches(result.bytes) ? IdentifyOutcome::Matched : IdentifyOutcome::Differed;
    return result;
}

}  // namespace

Identification identify(ChipBus& bus, std::uint8_t address,
                        std::span<const ChipType* const> candidates) {
    Identification result{.address = address};
    const ChipType* lastMatched = nullptr;
    for (const ChipType* type : candidates) {
        result.checks.push_back(check(bus, address, *type));
        if (result.checks.back().outcome == IdentifyOutcome::Matched) {
            ++result.matched;
            lastMatched = type;
        }
    }
    if (result.matched == 1) result.identified = lastMatched;
    return result;
}

Identification identify(kalo::I2cBus& bus, std::uint8_t address,
                        std::span<const ChipType* const> candidates) {
    auto chipBus = busOn(bus);
    return identify(*chipBus, address, candidates);
}

std::string_view outcomeName(IdentifyOutcome outcome) noexcept {
    switch (outcome) {
        case IdentifyOutcome::Matched:
            return "matched";
        case IdentifyOutcome::Differed:
            return "differed";
        case IdentifyOutcome::NoAnswer:
            return "no answer";
        case IdentifyOutcome::NoRead:
            break;
    }
    return "no identifying read";
}

}  // namespace kalo::chips
