#!/usr/bin/python3
"""COUNT SMBus read-word transfers (a DS1631's temperature, register 0xAA at 0x48) through
smbus2 on /dev/i2c-BUS, as kalo run serves it; prints the microseconds a read.

    smbus2_reads.py BUS COUNT
"""

import sys
import time

from smbus2 import SMBus


def main():
    bus, count = int(sys.argv[1]), int(sys.argv[2])
    with SMBus(bus) as smbus:
        smbus.read_word_data(0x48, 0xAA)  # the first opens the way: not timed
        began = time.perf_counter()
        for _ in range(count):
            smbus.read_word_data(0x48, 0xAA)
        print((time.perf_counter() - began) / count * 1e6)


if __name__ == "__main__":
    main()
