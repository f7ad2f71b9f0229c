// Stop: the MCP23016 and PCF8574A expanders, pins driven from outside and outputs written.

#include <kalo/kalo.h>

#include <kalo_sim/kalo_sim.h>
#include <cstdio>

#include "Tour.h"

KALO_DEMO_STOP(40, "I/O expanders: MCP23016 at 0x20 and PCF8574A at 0x38") {
    using namespace kalo;
    {
        auto& chip = context.bridge.chip<sim::Mcp23016Model>(0x20);
        clsMCP23016_v100 mcp;
        std::printf("   MCP23016: IODIR0 0x%02X, IODIR1 0x%02X after power-up (all inputs).\n",
                    mcp.Register_IODIR0(), mcp.Register_IODIR1());
        chip.setExternalLevels(0, 0xA5);
        std::printf("   Port 0 pins driven to 0xA5 from outside; GP0 reads 0x%02X.\n",
                    mcp.Register_GP0());
        mcp.Register_IPOL0(0xFF);
        std::printf("   With IPOL0 = 0xFF the inputs read inverted: GP0 = 0x%02X.\n",
                    mcp.Register_GP0());
        mcp.Register_IPOL0(0x00);

        mcp.Register_IODIR1(0x00);
        mcp.Register_GP1(0x3C);
        std::printf(
            "   Port 1 made outputs (IODIR1 = 0x00) and GP1 written 0x3C: the pins show 0x%02X,\n"
            "   OLAT1 reads 0x%02X.\n",
            chip.pinLevels(1), mcp.Register_OLAT1());

        chip.setExternalLevels(0, 0x25);
        std::printf("   Port 0 input bit 7 falls: INTCAP0 captured 0x%02X.\n",
                    mcp.Register_INTCAP0());
    }
    {
        auto& chip = context.bridge.chip<sim::Pcf8574aModel>(0x38);
        clsSerialPort_v100 port;  // the end of the MCP23016 driver closed the shared port
        port.CommunicationPort_OpenExistingPort();
        clsPCF8574A_v100 pcf;
        pcf.PCF8574A_Port(0x0F);
        std::printf("   PCF8574A: port written 0x0F; the pins show 0x%02X and read 0x%02X.\n",
                    chip.pinLevels(), pcf.PCF8574A_Port());
        pcf.PCF8574A_Port(0xFF);
        chip.setExternalLevels(0x5A);
        std::printf(
            "   Port written 0xFF (all pins weakly high) and the outside pulls 0xA5 low:\n"
            "   the port reads 0x%02X.\n",
            pcf.PCF8574A_Port());
        chip.setExternalLevels(0xFF);
    }
}
