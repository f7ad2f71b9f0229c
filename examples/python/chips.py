#!/usr/bin/env python3
"""kalo.chips: the bench's chips by name on a kalo.Bridge (or any bus kalo.chips takes).

measure() gives a temperature worth reporting: on a DS1631 that has converted nothing since
power-up it starts a conversion and waits for it, where temperature() would return the last
conversion (-60 degC, the power-up value: reading starts nothing by itself).

    python3 chips.py [DEVICE]   DEVICE: the bridge's serial device (/dev/ttyUSB0), usb:SERIAL,
                                or the simulated bridge's terminal (kalo-sim --link)
"""

import sys

import kalo
import kalo.chips


def main():
    device = sys.argv[1] if len(sys.argv) > 1 else "/dev/ttyUSB0"
    try:
        with kalo.Bridge(device) as bridge:
            thermometer = kalo.chips.DS1631(bridge, 0x48)
            print("DS1631 %.4f C, TH %.1f C" % (thermometer.measure(), thermometer.th))

            expander = kalo.chips.PCF8574A(bridge, 0x38)
            expander.port = 0xF0  # the upper four pins inputs, the lower four driven low
            print("PCF8574A pins 0x%02X" % expander.port)

            memory = kalo.chips.EEPROM24xx00(bridge)  # 0x50
            memory.write(0x05, 0xA5)  # waits out the chip's write cycle
            print("EEPROM cell 0x05 0x%02X" % memory.read(0x05))
    except kalo.Error as e:
        print(e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
