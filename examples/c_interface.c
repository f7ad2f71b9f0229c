/* The C interface (kalo/kalo_c.h), from C: a bridge opened by its device, a probe, a DS1631's
 * temperature (a conversion started when the chip has none yet), an SMBus read, a transaction of
 * two messages, and the error of a chip that is not there.
 *
 *   example_c_interface [DEVICE]   DEVICE: the bridge's serial device (/dev/ttyUSB0), usb:SERIAL,
 *                                  or the simulated bridge's terminal (kalo-sim --link) */

#include <kalo/kalo_c.h>
#include <stdint.h>
#include <stdio.h>

static int failed(const char* what) {
    fprintf(stderr, "%s: %s: %s (0x%08X)\n", what, kalo_last_error_source(),
            kalo_last_error_message(), (unsigned)kalo_last_error_number());
    return 1;
}

int main(int argc, char** argv) {
    kalo_bridge* bridge = NULL;
    if (kalo_bridge_open(argc > 1 ? argv[1] : "/dev/ttyUSB0", &bridge) != KALO_OK)
        return failed("open");

    int32_t present = 0;
    if (kalo_probe(bridge, 0x48, &present) != KALO_OK) return failed("probe");
    printf("0x48 %s\n", present ? "answers" : "is silent");

    double celsius = 0;
    if (kalo_ds1631_temperature(bridge, 0x48, &celsius) != KALO_OK) return failed("DS1631");
    printf("DS1631: %.4f degC\n", celsius);

    uint8_t directions = 0;
    if (kalo_smbus_read_byte_data(bridge, 0x20, 0x06, &directions) != KALO_OK)
        return failed("MCP23016");
    printf("MCP23016 IODIR0: 0x%02X\n", directions);

    uint8_t cell = 0x00;
    uint8_t cells[4] = {0};
    kalo_i2c_msg messages[2] = {{0x50, 0, 1, &cell}, {0x50, KALO_I2C_M_RD, 4, cells}};
    if (kalo_transfer(bridge, messages, 2) != KALO_OK) return failed("EEPROM");
    printf("EEPROM 0x00..0x03: %02X %02X %02X %02X\n", cells[0], cells[1], cells[2], cells[3]);

    /* Nothing at 0x11: the call returns the number, and the message says what happened. */
    uint8_t byte = 0;
    int32_t result = kalo_smbus_read_byte(bridge, 0x11, &byte);
    printf("0x11: %s\n", result == KALO_TRANSFER_ADDRESS_NACK ? kalo_last_error_message() : "?");

    kalo_bridge_close(bridge);
    return result == KALO_TRANSFER_ADDRESS_NACK ? 0 : 1;
}
