#include "kalo/cls24xx00_v100.h"

#include "bus/SlaveAcknowledge.h"
#include "errors/Trap.h"
#include "link/frmVantor.h"

namespace kalo {

namespace {
constexpr std::uint8_t kWordAddressMask = 0x0F;
}

cls24xx00_v100::cls24xx00_v100() {
    detail::trap("cls24xx00_v100: Class_Initialize", [&] {
        objBusMaster = std::make_unique<clsVantor_v100>();
        bytWriteAddress = 0xA0;
        bytReadAddress = 0xA1;
    });
}

cls24xx00_v100::~cls24xx00_v100() {
    detail::clearErrors([&] { objBusMaster.reset(); });
    detail::unloadSharedForm();
}

std::uint8_t cls24xx00_v100::Byte_Read(std::uint8_t bytAddress) {
    return detail::trap("cls24xx00_v100: Byte_Read", [&] {
        auto bytWordAddress = static_cast<std::uint8_t>(bytAddress & kWordAddressMask);
        objBusMaster->StartCondition();
        detail::sendAcknowledged(*objBusMaster, bytWriteAddress);
        detail::sendAcknowledged(*objBusMaster, bytWordAddress);
        objBusMaster->RepeatedStartCondition();
        detail::sendAcknowledged(*objBusMaster, bytReadAddress);
        std::uint8_t value = objBusMaster->ReceiveByte_WithMasterNACK();
        objBusMaster->StopCondition();
        return value;
    });
}

void cls24xx00_v100::Byte_Write(std::uint8_t bytAddress, std::uint8_t bytDataByte) {
    detail::trap("cls24xx00_v100: Byte_Write", [&] {
        auto bytWordAddress = static_cast<std::uint8_t>(bytAddress & kWordAddressMask);
        objBusMaster->StartCondition();
        detail::sendAcknowledged(*objBusMaster, bytWriteAddress);
        detail::sendAcknowledged(*objBusMaster, bytWordAddress);
        detail::sendAcknowledged(*objBusMaster, bytDataByte);
        objBusMaster->StopCondition();  // the chip's write cycle starts here

        // Acknowledge polling: the chip acknowledges nothing, not even its address, until the
        // byte is written. Each poll is a REPEATED START and the write address, back to back.
        // A chip that never acknowledges again (gone, broken, write-protected) is given up on
        // after the limit, well past the longest write cycle.
        const auto giveUpAt = std::chrono::steady_clock::now() + AcknowledgePollingLimit;
        bool blnAcknowledged = false;
        while (!blnAcknowledged) {
            objBusMaster->RepeatedStartCondition();
            if (objBusMaster->SendByte_WithSlave_ACK_Check(bytWriteAddress) == ACK) {
                blnAcknowledged = true;
            } else if (std::chrono::steady_clock::now() >= giveUpAt) {
                objBusMaster->BusReset();
                detail::raise(SLAVE_DID_NOT_ACKNOWLEDGE);
            }
        }
        objBusMaster->StopCondition();
    });
}

}  // namespace kalo
