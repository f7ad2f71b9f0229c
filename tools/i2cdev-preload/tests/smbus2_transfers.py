"""smbus2 against the simulated bridge through kalo run: byte, word, block and i2c_rdwr transfers.

    smbus2_transfers.py BUS

The EEPROM at 0x50 must start as 03 11 22 33 04 05 ... 0F (byte i at address i from 4 on); the
MCP23016 at 0x20 as after power-up. Writes: EEPROM 0x0E = 0x77, MCP23016 OLAT = 0xBEEF, which the
test checks in the models afterwards.
"""
import errno
import sys

from smbus2 import SMBus, i2c_msg


def pec(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def expect(what, got, wanted):
    if got != wanted:
        sys.exit(f"{what}: got {got!r}, wanted {wanted!r}")


bus_number = int(sys.argv[1])
with SMBus(bus_number) as bus:
    # Bytes and words: the MCP23016's direction registers are all inputs after power-up.
    expect("read_byte_data IODIR0", bus.read_byte_data(0x20, 0x06), 0xFF)
    expect("read_word_data IODIR", bus.read_word_data(0x20, 0x06), 0xFFFF)
    bus.write_word_data(0x20, 0x02, 0xBEEF)
    expect("read_word_data OLAT", bus.read_word_data(0x20, 0x02), 0xBEEF)

    # Blocks on the EEPROM: its first byte (3) doubles as an SMBus block length.
    expect("read_block_data", bus.read_block_data(0x50, 0x00), [0x11, 0x22, 0x33])
    expect("read_i2c_block_data", bus.read_i2c_block_data(0x50, 0x04, 8), list(range(4, 12)))
    bus.write_i2c_block_data(0x50, 0x0E, [0x77])
    # The EEPROM acknowledges nothing for its write cycle (0.04 ms here): poll as drivers do.
    for _ in range(1000):
        try:
            bus.read_byte(0x50)
            break
        except OSError:
            pass
    expect("read_byte_data after the write", bus.read_byte_data(0x50, 0x0E), 0x77)

    # A plain receive byte continues at the EEPROM's address counter.
    bus.write_byte(0x50, 0x09)
    expect("read_byte", bus.read_byte(0x50), 0x09)

    # i2c_rdwr: the word address, then four bytes, in one transaction.
    write = i2c_msg.write(0x50, [0x05])
    read = i2c_msg.read(0x50, 4)
    bus.i2c_rdwr(write, read)
    expect("i2c_rdwr", list(read), [5, 6, 7, 8])

    # PEC: the byte after the data byte is taken for the PEC; 0x0A's neighbour is 0x0B, which
    # is the PEC of nothing here, so the read fails with EBADMSG.
    bus.pec = True
    try:
        bus.read_byte_data(0x50, 0x0A)
        sys.exit("read_byte_data with a wrong PEC did not fail")
    except OSError as e:
        expect("errno of a wrong PEC", e.errno, errno.EBADMSG)
    bus.pec = False
    expect("PEC of the check itself", pec([0xA0, 0x0A, 0xA1, 0x0A]) != 0x0B, True)

    # Nothing at 0x11: the kernel's errno for an address nobody acknowledges.
    try:
        bus.read_byte(0x11)
        sys.exit("read_byte at 0x11 did not fail")
    except OSError as e:
        expect("errno at an empty address", e.errno, errno.ENXIO)
print("ok")
