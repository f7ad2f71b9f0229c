#!/usr/bin/env python3
"""A script written for smbus2, run through the bridge: only its import line changed.

    examples/python/smbus2_thermometer.py BUS [ADDRESS]

BUS is what the SMBus class opens: with smbus2 a bus number (1 for /dev/i2c-1), with kalo the
bridge's serial device or a port number. It reads an LM75-style thermometer (a DS1775, address
0x49 by default): the configuration byte, the temperature register as an I2C block and again
as a combined write/read transaction, and sets the thermostat limit T_OS.
"""

import sys

from kalo import SMBus, i2c_msg  # with smbus2: from smbus2 import SMBus, i2c_msg

TEMPERATURE, CONFIGURATION, T_HYST, T_OS = 0x00, 0x01, 0x02, 0x03


def celsius(msb, lsb):
    raw = (msb << 8) | lsb
    if raw & 0x8000:
        raw -= 1 << 16
    return (raw >> 4) / 16.0


def main():
    bus_arg = sys.argv[1] if len(sys.argv) > 1 else "1"
    bus_id = int(bus_arg) if bus_arg.isdigit() else bus_arg
    address = int(sys.argv[2], 0) if len(sys.argv) > 2 else 0x49
    try:
        with SMBus(bus_id) as bus:
            config = bus.read_byte_data(address, CONFIGURATION)
            print("configuration 0x%02X" % config)
            msb, lsb = bus.read_i2c_block_data(address, TEMPERATURE, 2)
            print("temperature %.4f C" % celsius(msb, lsb))

            pointer = i2c_msg.write(address, [TEMPERATURE])
            reading = i2c_msg.read(address, 2)
            bus.i2c_rdwr(pointer, reading)
            print("temperature %.4f C (i2c_rdwr)" % celsius(*list(reading)))

            bus.write_i2c_block_data(address, T_OS, [45, 0x00])  # 45.0 C
            msb, lsb = bus.read_i2c_block_data(address, T_OS, 2)
            print("T_OS %.1f C" % celsius(msb, lsb))
    except OSError as error:  # what smbus2 raises, with the kernel's errno
        print("i2c error: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
