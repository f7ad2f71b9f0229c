#pragma once
// What a chip at an answering address may be: the catalog's types whose addresses include it,
// and, where a type declares one (Catalog.h IdentifyingRead), the read that tells it apart. The
// one place `kalo scan`, its --identify and Python's kalo.chips ask.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kalo/Export.h"
#include "kalo/I2cBus.h"
#include "kalo/chips/Catalog.h"
#include "kalo/chips/ChipBus.h"

namespace kalo::chips {

/// The types of `types` (by default the whole catalog) that may answer at `address`
/// (ChipType::answersAt), in their order.
KALO_EXPORT std::vector<const ChipType*> candidatesAt(std::uint8_t address);
KALO_EXPORT std::vector<const ChipType*> candidatesAt(std::span<const ChipType> types,
                                                      std::uint8_t address);

/// What a candidate's identifying read gave.
enum class IdentifyOutcome {
    NoRead,    ///< the type declares none: nothing was sent for it
    Matched,   ///< the bytes are the type's
    Differed,  ///< the chip answered with bytes that are not the type's
    NoAnswer,  ///< the chip did not acknowledge the read (an address or data NACK)
};

struct CandidateCheck {
    const ChipType* type = nullptr;
    IdentifyOutcome outcome = IdentifyOutcome::NoRead;
    std::vector<std::uint8_t> bytes = {};  ///< what was read (Matched, Differed)
};

struct Identification {
    std::uint8_t address = 0;
    /// One for each candidate, in the candidates' order.
    std::vector<CandidateCheck> checks = {};
    /// The type whose read matched where exactly one did; nullptr where none or several did.
    const ChipType* identified = nullptr;
    /// How many candidates' reads matched (several: the reads cannot tell them apart).
    std::size_t matched = 0;
};

/// Sends each candidate's identifying read to `address`, in order, and says which match: the
/// type alone where exactly one does. Reads that NACK count as NoAnswer; every other failure
/// (the port gone, no reply from the bridge) throws, as a probe's does.
KALO_EXPORT Identification identify(ChipBus& bus, std::uint8_t address,
                                    std::span<const ChipType* const> candidates);
KALO_EXPORT Identification identify(kalo::I2cBus& bus, std::uint8_t address,
                                    std::span<const ChipType* const> candidates);

/// "matched", "differed", "no answer", "no identifying read".
KALO_EXPORT std::string_view outcomeName(IdentifyOutcome outcome) noexcept;

}  // namespace kalo::chips
