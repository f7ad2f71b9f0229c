// Stop: a transaction composed by hand with the bus master, with every exchange shown.

#include <kalo/kalo.h>

#include <kalo_sim/kalo_sim.h>
#include <cstdio>
#include <thread>

#include "Tour.h"

namespace {

void showExchange(const kalo::ExchangeRecord& r) {
    char sent[16];
    if (r.hasDataByte)
        std::snprintf(sent, sizeof sent, "%02X %02X", r.command, r.dataByte);
    else
        std::snprintf(sent, sizeof sent, "%02X   ", r.command);
    std::printf("     host -> bridge: %s   bridge -> host:", sent);
    for (int i = 0; i < r.replyLength; ++i) std::printf(" %02X", r.reply[i]);
    std::printf("   (%.2f ms)\n", std::chrono::duration<double, std::milli>(r.duration).count());
}

}  // namespace

KALO_DEMO_STOP(10, "Bus master: reading the DS1631 temperature register at 0x48 by hand") {
    using namespace kalo;
    context.bridge.chip<sim::Ds1631Model>(0x48).setTemperature(23.5);
    clsVantor_v100 bus;
    SetExchangeObserver(showExchange);

    std::printf(
        "   The DS1631 senses 23.5 degC. Start converting: START, 0x90 (0x48 W), 0x51, STOP:\n");
    bus.StartCondition();
    ACK_NACK_CODE addressed = bus.SendByte_WithSlave_ACK_Check(0x90);
    bus.SendByte_WithSlave_ACK_Check(0x51);
    bus.StopCondition();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // one 12-bit conversion, sped up

    std::printf(
        "   Read it: START, 0x90 (0x48 W), 0xAA (temperature), REPEATED START, 0x91 (0x48 R),\n"
        "   MSB with MASTER ACK, LSB with MASTER NACK, STOP:\n");
    bus.StartCondition();
    bus.SendByte_WithSlave_ACK_Check(0x90);
    bus.SendByte_WithSlave_ACK_Check(0xAA);
    bus.RepeatedStartCondition();
    bus.SendByte_WithSlave_ACK_Check(0x91);
    std::uint8_t msb = bus.ReceiveByte_WithMasterACK();
    std::uint8_t lsb = bus.ReceiveByte_WithMasterNACK();
    bus.StopCondition();
    SetExchangeObserver(nullptr);
    std::printf(
        "   The chip answered %s to its address; temperature register 0x%02X%02X = %.4f degC\n",
        toString(addressed), msb, lsb, static_cast<std::int16_t>(msb << 8 | lsb) / 256.0);

    std::printf("   An address with no chip (0x11) is not acknowledged: ");
    bus.StartCondition();
    ACK_NACK_CODE absent = bus.SendByte_WithSlave_ACK_Check(0x22);
    bus.StopCondition();
    std::printf("%s\n", toString(absent));
}
