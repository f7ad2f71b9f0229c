#pragma once
// What every driver of kalo::chips holds alike: the bus it talks through (its own over a
// kalo::I2cBus, or one it is lent) and the address it was made for, checked against the chip's
// range before anything is sent.
#include <cstdint>
#include <memory>
#include <span>

#include "kalo/Export.h"
#include "kalo/I2cBus.h"
#include "kalo/chips/ChipBus.h"

namespace kalo::chips {

/// The addresses a chip can be strapped to.
struct AddressRange {
    std::uint8_t first;
    std::uint8_t last;
};

class KALO_EXPORT ChipDriver {
  public:
    std::uint8_t address() const noexcept { return address_; }

  protected:
    /// Throws kalo::Error ILLEGAL_DEVICE_ADDRESS, its source `driver` ("Ds1631"), for an address
    /// outside `range`.
    ChipDriver(kalo::I2cBus& bus, std::uint8_t address, AddressRange range, const char* driver);
    ChipDriver(ChipBus& bus, std::uint8_t address, AddressRange range, const char* driver);
    /// The same for a chip whose addresses are several runs (any of `ranges`).
    ChipDriver(kalo::I2cBus& bus, std::uint8_t address, std::span<const AddressRange> ranges,
               const char* driver);
    ChipDriver(ChipBus& bus, std::uint8_t address, std::span<const AddressRange> ranges,
               const char* driver);
    ~ChipDriver();
    ChipDriver(ChipDriver&&) noexcept;
    ChipDriver& operator=(ChipDriver&&) noexcept;

    ChipBus& bus() const noexcept { return *bus_; }

  private:
    std::unique_ptr<ChipBus> owned_;
    ChipBus* bus_;
    std::uint8_t address_;
};

}  // namespace kalo::chips
