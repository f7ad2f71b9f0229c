// Composing I2C transactions by hand with the bus master, clsVantor_v100.
//
// Each call is one bus primitive and one command exchange with the bridge. This program reads
// the temperature register of a DS1631 at 0x48 and then byte 0x03 of the 24xx00 EEPROM at 0x50,
// exactly as the drivers do, and shows what to do when a chip does not answer.
//
//   example_vantor_transaction [DEVICE]     DEVICE: the bridge's serial device (/dev/ttyUSB0),
//                                           or the simulated bridge's terminal (kalo-sim --link)

#include <kalo/Error.h>
#include <kalo/clsSerialPort_v100.h>
#include <kalo/clsVantor_v100.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    const char* device = argc > 1 ? argv[1] : "/dev/ttyUSB0";
    try {
        // Port numbers start at 1; bind number 1 to the device and open it (115200 8N1).
        kalo::MapCommunicationPort(1, device);
        kalo::clsSerialPort_v100 port;
        port.CommunicationPort_OpenByPortNumber(1);

        kalo::clsVantor_v100 bus;

        // DS1631 at 0x48. A write transaction: write address 0x90, command 0x51 (start
        // converting), STOP. The chip reads -60 degC (0xC400) until its first conversion ends.
        bus.StartCondition();
        if (bus.SendByte_WithSlave_ACK_Check(0x90) == kalo::NACK) {
            // Nobody at 0x48. Free the bus with STOP, START, STOP before anything else.
            bus.BusReset();
            std::printf("no DS1631 answers at 0x48\n");
        } else {
            bus.SendByte_WithSlave_ACK_Check(0x51);
            bus.StopCondition();
            std::this_thread::sleep_for(std::chrono::milliseconds(800));  // 750 ms at 12 bits

            // A read transaction: write address, command 0xAA (read temperature), REPEATED
            // START, read address 0x91, then the MSB with a master ACK (more to come) and the
            // LSB with a master NACK (the last one), STOP.
            bus.StartCondition();
            bus.SendByte_WithSlave_ACK_Check(0x90);
            bus.SendByte_WithSlave_ACK_Check(0xAA);
            bus.RepeatedStartCondition();
            bus.SendByte_WithSlave_ACK_Check(0x91);
            const std::uint8_t msb = bus.ReceiveByte_WithMasterACK();
            const std::uint8_t lsb = bus.ReceiveByte_WithMasterNACK();
            bus.StopCondition();
            // The register is 16-bit two's complement in 1/256 degC.
            const auto raw = static_cast<std::int16_t>(msb << 8 | lsb);
            std::printf("DS1631 temperature register 0x%02X%02X = %.4f degC\n", msb, lsb,
                        raw / 256.0);
        }

        // 24xx00 EEPROM at 0x50, random read of word address 0x03: write the word address,
        // REPEATED START, read address 0xA1, one byte with a master NACK, STOP.
        bus.StartCondition();
        if (bus.SendByte_WithSlave_ACK_Check(0xA0) == kalo::NACK) {
            bus.BusReset();
            std::printf("no EEPROM answers at 0x50\n");
        } else {
            bus.SendByte_WithSlave_ACK_Check(0x03);
            bus.RepeatedStartCondition();
            bus.SendByte_WithSlave_ACK_Check(0xA1);
            const std::uint8_t value = bus.ReceiveByte_WithMasterNACK();
            bus.StopCondition();
            std::printf("EEPROM byte 0x03 = 0x%02X\n", value);
        }
    } catch (const kalo::Error& e) {
        // number, the operation that failed, and the message, e.g.
        // "clsVantor_v100: StartCondition: Serial communication timeout (0x80040201)"
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
