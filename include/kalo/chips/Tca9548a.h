#pragma once
// The TCA9548A (and PCA9548A) 8-channel I2C switch (0x70..0x77): one control register, no
// command byte; a write enables the channels whose bits are set (several at once allowed), taking
// effect at the STOP, and a read returns it. kalo::MuxedBus (kalo/MuxedBus.h) makes one channel
// a bus of its own; this driver reads and sets the register itself.
#include <cstdint>
#include <span>

#include "kalo/Export.h"
#include "kalo/I2cBus.h"
#include "kalo/chips/ChipBus.h"
#include "kalo/chips/ChipDriver.h"
#include "kalo/chips/Registers.h"

namespace kalo::chips {

struct ChipType;

class KALO_EXPORT Tca9548a : public ChipDriver {
  public:
    static constexpr std::uint8_t kFirstAddress = 0x70, kLastAddress = 0x77;
    static constexpr unsigned kChannels = 8;

    Tca9548a(kalo::I2cBus& bus, std::uint8_t address);
    Tca9548a(ChipBus& bus, std::uint8_t address);
    ~Tca9548a();
    Tca9548a(Tca9548a&&) noexcept;
    Tca9548a& operator=(Tca9548a&&) noexcept;

    /// The control register: bit n set, channel n enabled; 0 after power-up (none).
    std::uint8_t control();
    void control(std::uint8_t channels);

    static std::span<const Register> registers() noexcept;
    static const ChipType& type() noexcept;
};

}  // namespace kalo::chips
