#include "legacy/SharedPortChipBus.h"

#include "chips/ChipClock.h"
#include "legacy/SlaveAcknowledge.h"
#include "support/Trap.h"

namespace kalo::detail {

void SharedPortChipBus::write(std::uint8_t address, std::span<const std::uint8_t> bytes) {
    bus_.StartCondition();
    sendAcknowledged(bus_, writeAddressOf(address));
    for (std::uint8_t byte : bytes) sendAcknowledged(bus_, byte);
    bus_.StopCondition();
}

void SharedPortChipBus::read(std::uint8_t address, std::span<std::uint8_t> into) {
    bus_.StartCondition();
    sendAcknowledged(bus_, readAddressOf(address));
    receive(into);
    bus_.StopCondition();
}

void SharedPortChipBus::writeRead(std::uint8_t address, std::span<const std::uint8_t> out,
                                  std::span<std::uint8_t> into) {
    bus_.StartCondition();
    sendAcknowledged(bus_, writeAddressOf(address));
    for (std::uint8_t byte : out) sendAcknowledged(bus_, byte);
    // No STOP goes between the halves, so the bus stays held until the read is finished.
    bus_.RepeatedStartCondition();
    sendAcknowledged(bus_, readAddressOf(address));
    receive(into);
    bus_.StopCondition();
}

void SharedPortChipBus::command(std::uint8_t address, std::uint8_t command,
                                chips::CommandAcknowledge acknowledge) {
    bus_.StartCondition();
    sendAcknowledged(bus_, writeAddressOf(address));
    // Without Required the command's answer is discarded, so a NACK on it raises nothing; the
    // address byte is still checked.
    if (acknowledge == chips::CommandAcknowledge::Required)
        sendAcknowledged(bus_, command);
    else
        static_cast<void>(bus_.SendByte_WithSlave_ACK_Check(command));
    bus_.StopCondition();
}

void SharedPortChipBus::awaitWriteCycle(std::uint8_t address) {
    // The chip acknowledges nothing, not even its address, until its write cycle has ended.
    const auto giveUpAt = chipClockNow() + chips::kWriteCycleLimit;
    bool acknowledged = false;
    while (!acknowledged) {
        bus_.RepeatedStartCondition();
        if (bus_.SendByte_WithSlave_ACK_Check(writeAddressOf(address)) == ACK) {
            acknowledged = true;
        } else if (chipClockNow() >= giveUpAt) {
            bus_.BusReset();
            raise(SLAVE_DID_NOT_ACKNOWLEDGE);
        }
    }
    bus_.StopCondition();
}

// Every byte but the last is answered with a master ACK, the last with a NACK.
void SharedPortChipBus::receive(std::span<std::uint8_t> into) {
    // For three bytes, indexes 0 and 1 get an ACK and index 2 the NACK; an empty span receives
    // nothing.
    for (std::size_t i = 0; i < into.size(); ++i)
        into[i] = i + 1 < into.size() ? bus_.ReceiveByte_WithMasterACK()
                                      : bus_.ReceiveByte_WithMasterNACK();
}

}  // namespace kalo::detail
