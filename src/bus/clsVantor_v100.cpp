#include "kalo/clsVantor_v100.h"

#include <thread>

#include "errors/Trap.h"
#include "link/BridgeExchange.h"
#include "link/frmVantor.h"

namespace kalo {

namespace {

using detail::BridgeCommand;

// The bridge's commands: code, data byte follows, status first, second reply byte, failure.
constexpr BridgeCommand kStart{0x80, false, true, false, START_CONDITION_FAILED};
constexpr BridgeCommand kRepeatedStart{0x81, false, true, false, REPEATED_START_CONDITION_FAILED};
constexpr BridgeCommand kStop{0x82, false, true, false, STOP_CONDITION_FAILED};
constexpr BridgeCommand kSendNoCheck{0x90, true, true, false, SEND_BYTE_FAILED};
constexpr BridgeCommand kSendWithCheck{0x91, true, true, true, SEND_BYTE_FAILED};
constexpr BridgeCommand kReceiveNoAck{0xA0, false, true, true, RECEIVE_BYTE_FAILED};
constexpr BridgeCommand kReceiveAck{0xA1, false, true, true, RECEIVE_BYTE_FAILED};
constexpr BridgeCommand kReceiveNack{0xA2, false, true, true, RECEIVE_BYTE_FAILED};
constexpr BridgeCommand kSlaveAckQuery{0xB0, false, false, false, 0};
constexpr BridgeCommand kMasterAck{0xC0, false, true, false, MASTER_ACK_FAILED};
constexpr BridgeCommand kMasterNack{0xC1, false, true, false, MASTER_NACK_FAILED};
constexpr BridgeCommand kBusReset{0xF0, false, true, false, SOFTWARE_RESET_FAILED};
constexpr BridgeCommand kSoftwareReset{0xF1, false, true, false, SOFTWARE_RESET_FAILED};

// The bridge restarts after sending its PASS code and may talk while it does.
constexpr std::chrono::milliseconds kResetPause{250};

}  // namespace

// The methods below cast the exchange's answer to this enum unchecked, so a value other than the
// two names can arrive; it gives an empty text, not a null pointer.
const char* toString(ACK_NACK_CODE code) noexcept {
    switch (code) {
        case ACK:
            return "ACK";
        case NACK:
            return "NACK";
        default:
            return "";
    }
}

clsVantor_v100::clsVantor_v100() {
    detail::trap("clsVantor_v100: Class_Initialize",
                 [] { detail::switchOffCommunicationsTimeout(); });
}

// Not trapped like the rest: a destructor is implicitly noexcept, so it could not pass an error
// on.
clsVantor_v100::~clsVantor_v100() {
    detail::unloadSharedForm();
}

void clsVantor_v100::StartCondition() {
    detail::trap("clsVantor_v100: StartCondition", [] { detail::runExchange(kStart); });
}

void clsVantor_v100::RepeatedStartCondition() {
    detail::trap("clsVantor_v100: RepeatedStartCondition",
                 [] { detail::runExchange(kRepeatedStart); });
}

void clsVantor_v100::StopCondition() {
    detail::trap("clsVantor_v100: StopCondition", [] { detail::runExchange(kStop); });
}

void clsVantor_v100::SoftwareReset() {
    detail::trap("clsVantor_v100: SoftwareReset", [] {
        detail::runExchange(kSoftwareReset);
        std::this_thread::sleep_for(kResetPause);
        detail::discardInput();
    });
}

void clsVantor_v100::MasterACK() {
    detail::trap("clsVantor_v100: MasterACK", [] { detail::runExchange(kMasterAck); });
}

void clsVantor_v100::MasterNACK() {
    detail::trap("clsVantor_v100: MasterNACK", [] { detail::runExchange(kMasterNack); });
}

ACK_NACK_CODE clsVantor_v100::GetSlave_ACK_Or_NACK_Response() {
    return detail::trap("clsVantor_v100: GetSlave_ACK_Or_NACK_Response", [] {
        return static_cast<ACK_NACK_CODE>(detail::runExchange(kSlaveAckQuery));
    });
}

void clsVantor_v100::SendByte_WithNoSlave_ACK_Check(std::uint8_t bytDataByteToSend) {
    detail::trap("clsVantor_v100: SendByte_WithNoSlave_ACK_Check",
                 [=] { detail::runExchange(kSendNoCheck, bytDataByteToSend); });
}

ACK_NACK_CODE clsVantor_v100::SendByte_WithSlave_ACK_Check(std::uint8_t bytDataByteToSend) {
    return detail::trap("clsVantor_v100: SendByte_WithSlave_ACK_Check", [=] {
        return static_cast<ACK_NACK_CODE>(detail::runExchange(kSendWithCheck, bytDataByteToSend));
    });
}

std::uint8_t clsVantor_v100::ReceiveByte_WithNoMaster_ACK_Or_NACK() {
    return detail::trap("clsVantor_v100: ReceiveByte_WithNoMaster_ACK_Or_NACK",
                        [] { return detail::runExchange(kReceiveNoAck); });
}

std::uint8_t clsVantor_v100::ReceiveByte_WithMasterACK() {
    return detail::trap("clsVantor_v100: ReceiveByte_WithMasterACK",
                        [] { return detail::runExchange(kReceiveAck); });
}

std::uint8_t clsVantor_v100::ReceiveByte_WithMasterNACK() {
    return detail::trap("clsVantor_v100: ReceiveByte_WithMasterNACK",
                        [] { return detail::runExchange(kReceiveNack); });
}

void clsVantor_v100::BusReset() {
    detail::trap("clsVantor_v100: BusReset", [] { detail::runExchange(kBusReset); });
}

}  // namespace kalo
