#include "kalo/cls24xx00_v100.h"

#include "kalo/chips/Catalog.h"
#include "kalo/chips/Eeprom24xx00.h"
#include "legacy/OnSharedPort.h"
#include "legacy/SlaveAcknowledge.h"
#include "legacy/frmVantor.h"
#include "support/Trap.h"

namespace kalo {

namespace {

using Chip = detail::OnSharedPort<chips::Eeprom24xx00>;

// Only the bits of the caller's address that a cell of the chip's takes count; the rest are
// dropped (its 16 cells: the low four).
constexpr std::uint8_t kWordAddressMask = chips::Eeprom24xx00::kSize - 1;

}  // namespace

cls24xx00_v100::cls24xx00_v100() {
    detail::trap("cls24xx00_v100: Class_Initialize", [&] {
        objBusMaster = std::make_unique<clsVantor_v100>();
        bytWriteAddress = detail::writeAddressOf(chips::Eeprom24xx00::type().defaultAddress);
        bytReadAddress = detail::readAddressOf(chips::Eeprom24xx00::type().defaultAddress);
    });
}

cls24xx00_v100::~cls24xx00_v100() {
    detail::clearErrors([&] { objBusMaster.reset(); });
    detail::unloadSharedForm();
}

std::uint8_t cls24xx00_v100::Byte_Read(std::uint8_t bytAddress) {
    return detail::trap("cls24xx00_v100: Byte_Read", [&] {
        return Chip(*objBusMaster, static_cast<std::uint8_t>(bytWriteAddress >> 1))
            ->read(static_cast<std::uint8_t>(bytAddress & kWordAddressMask));
    });
}

void cls24xx00_v100::Byte_Write(std::uint8_t bytAddress, std::uint8_t bytDataByte) {
    // The write's STOP starts the chip's write cycle, waited for by back-to-back REPEATED
    // STARTs and the write address (SharedPortChipBus), given up on after
    // AcknowledgePollingLimit with BusReset and SLAVE_DID_NOT_ACKNOWLEDGE.
    detail::trap("cls24xx00_v100: Byte_Write", [&] {
        Chip(*objBusMaster, static_cast<std::uint8_t>(bytWriteAddress >> 1))
            ->write(static_cast<std::uint8_t>(bytAddress & kWordAddressMask), bytDataByte);
    });
}

}  // namespace kalo
