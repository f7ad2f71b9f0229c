#include "kalo/clsVantor_v100.h"

#include "legacy/frmVantor.h"
#include "link/BridgeCommands.h"
#include "link/BridgeExchange.h"
#include "support/Trap.h"

namespace kalo {

namespace {

namespace cmd = detail::commands;
using detail::runSharedExchange;

}  // namespace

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

clsVantor_v100::~clsVantor_v100() {
    detail::unloadSharedForm();
}

void clsVantor_v100::StartCondition() {
    detail::trap("clsVantor_v100: StartCondition", [] { runSharedExchange(cmd::start); });
}

void clsVantor_v100::RepeatedStartCondition() {
    detail::trap("clsVantor_v100: RepeatedStartCondition",
                 [] { runSharedExchange(cmd::repeatedStart); });
}

void clsVantor_v100::StopCondition() {
    detail::trap("clsVantor_v100: StopCondition", [] { runSharedExchange(cmd::stop); });
}

void clsVantor_v100::SoftwareReset() {
    detail::trap("clsVantor_v100: SoftwareReset", [] {
        detail::resetBridgeFirmware(detail::sharedForm(), detail::sharedExchangeObserver());
    });
}

void clsVantor_v100::MasterACK() {
    detail::trap("clsVantor_v100: MasterACK", [] { runSharedExchange(cmd::masterAck); });
}

void clsVantor_v100::MasterNACK() {
    detail::trap("clsVantor_v100: MasterNACK", [] { runSharedExchange(cmd::masterNack); });
}

ACK_NACK_CODE clsVantor_v100::GetSlave_ACK_Or_NACK_Response() {
    return detail::trap("clsVantor_v100: GetSlave_ACK_Or_NACK_Response", [] {
        return static_cast<ACK_NACK_CODE>(runSharedExchange(cmd::slaveAckQuery));
    });
}

void clsVantor_v100::SendByte_WithNoSlave_ACK_Check(std::uint8_t bytDataByteToSend) {
    detail::trap("clsVantor_v100: SendByte_WithNoSlave_ACK_Check",
                 [=] { runSharedExchange(cmd::sendNoCheck, bytDataByteToSend); });
}

ACK_NACK_CODE clsVantor_v100::SendByte_WithSlave_ACK_Check(std::uint8_t bytDataByteToSend) {
    return detail::trap("clsVantor_v100: SendByte_WithSlave_ACK_Check", [=] {
        return static_cast<ACK_NACK_CODE>(runSharedExchange(cmd::sendWithCheck, bytDataByteToSend));
    });
}

std::uint8_t clsVantor_v100::ReceiveByte_WithNoMaster_ACK_Or_NACK() {
    return detail::trap("clsVantor_v100: ReceiveByte_WithNoMaster_ACK_Or_NACK",
                        [] { return runSharedExchange(cmd::receiveNoAck); });
}

std::uint8_t clsVantor_v100::ReceiveByte_WithMasterACK() {
    return detail::trap("clsVantor_v100: ReceiveByte_WithMasterACK",
                        [] { return runSharedExchange(cmd::receiveAck); });
}

std::uint8_t clsVantor_v100::ReceiveByte_WithMasterNACK() {
    return detail::trap("clsVantor_v100: ReceiveByte_WithMasterNACK",
                        [] { return runSharedExchange(cmd::receiveNack); });
}

void clsVantor_v100::BusReset() {
    detail::trap("clsVantor_v100: BusReset", [] { runSharedExchange(cmd::busReset); });
}

}  // namespace kalo
