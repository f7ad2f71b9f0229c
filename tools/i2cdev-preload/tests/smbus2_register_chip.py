"""smbus2 with PEC against the simulated register chip at 0x60 through kalo run: every SMBus
transfer that carries data, with the packet error code computed and checked at both ends.

    smbus2_register_chip.py BUS

The test sets up the chip: PEC on, registers 0x10.. = 0x01 0x02 ..., an SMBus block register
0x40 holding 0xAA 0xBB 0xCC, a process call 0x50 (the value plus one) and a block process call
0x51 (the bytes reversed). It checks afterwards what the writes left.
"""
import sys

from smbus2 import SMBus


def expect(what, got, wanted):
    if got != wanted:
        sys.exit(f"{what}: got {got!r}, wanted {wanted!r}")


with SMBus(int(sys.argv[1])) as bus:
    bus.pec = True
    expect("read_byte_data", bus.read_byte_data(0x60, 0x10), 0x01)
    bus.write_byte_data(0x60, 0x20, 0x5A)
    bus.write_word_data(0x60, 0x22, 0x1234)
    expect("read_block_data", bus.read_block_data(0x60, 0x40), [0xAA, 0xBB, 0xCC])
    bus.write_block_data(0x60, 0x40, [1, 2, 3, 4])
    expect("process_call", bus.process_call(0x60, 0x50, 0x0FFF), 0x1000)
    expect("block_process_call", bus.block_process_call(0x60, 0x51, [1, 2, 3]), [3, 2, 1])
    expect("read_i2c_block_data", bus.read_i2c_block_data(0x60, 0x12, 4), [3, 4, 5, 6])
print("ok")
