// Stop: the 24xx00 EEPROM, bytes written with acknowledge polling and read back.

#include <kalo/kalo.h>

#include <kalo_sim/kalo_sim.h>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "Tour.h"

KALO_DEMO_STOP(50, "24xx00 EEPROM at 0x50: write, wait out the write cycle, read back") {
    using namespace kalo;
    const char text[] = "Hello, I2C bus!";  // 15 characters and the terminating zero
    int refusedPolls = 0;
    {
        cls24xx00_v100 eeprom;
        // Count the polls the chip turned away while it was busy writing.
        SetExchangeObserver([&](const ExchangeRecord& r) {
            if (r.command == 0x91 && r.dataByte == 0xA0 && r.replyLength == 2 && r.reply[1] == NACK)
                ++refusedPolls;
        });
        for (std::uint8_t address = 0; address < sizeof text; ++address)
            eeprom.Byte_Write(address, static_cast<std::uint8_t>(text[address]));
        SetExchangeObserver(nullptr);
    }
    std::printf(
        "   Wrote \"%s\" into bytes 0x00..0x0F. After each STOP the chip ran its write cycle\n"
        "   and refused %d polls (REPEATED START, 0xA0) in all before it acknowledged one.\n",
        text, refusedPolls);

    clsSerialPort_v100 port;  // the end of the first driver closed the shared port
    port.CommunicationPort_OpenExistingPort();
    cls24xx00_v100 eeprom;
    char back[17] = {};
    std::printf("   A new driver reads:");
    for (std::uint8_t address = 0; address < 16; ++address) {
        back[address] = static_cast<char>(eeprom.Byte_Read(address));
        std::printf(" %02X", static_cast<std::uint8_t>(back[address]));
    }
    std::printf("\n   = \"%s\"; Byte_Read(0x13) reads byte 0x03: '%c'.\n", back,
                eeprom.Byte_Read(0x13));

    // A chip that stops acknowledging after the data byte (write-protected, removed) cannot
    // hang the caller: polling gives up after its limit.
    int fault =
        context.bridge.inject(sim::Fault::nackByte(0xA0).onCommand(0x91).nthMatch(2).always());
    auto began = std::chrono::steady_clock::now();
    try {
        eeprom.Byte_Write(0x0F, 0x00);
    } catch (const Error& e) {
        auto waited =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began);
        std::printf(
            "   A chip that never acknowledges a poll: given up after %.0f ms and %d refused\n"
            "   polls, bus reset, \"%s\" (0x%08X).\n",
            waited.count(), context.bridge.faultHits(fault), e.description().c_str(),
            static_cast<unsigned>(e.number()));
    }
    context.bridge.clearFaults();
}
