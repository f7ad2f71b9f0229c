"""Three drivers as third parties write them for Linux, each opening bus 1 itself: a DS1631
thermometer on Debian's smbus (the C module), a PCF8574A expander on smbus2 and a 24xx00
EEPROM on python-periphery's I2C (I2C_RDWR). They run two at a time in one process, unchanged.

    third_party_drivers.py linux   the real modules, on /dev/i2c-1 (under kalo run)
    third_party_drivers.py kalo    the smbus and smbus2 drivers on kalo.SMBus (KALO_PORT set);
                                   only their imports point at kalo
"""
import sys


# ---- the drivers, as written for Linux ---------------------------------------------------------

class Ds1631:
    """smbus: start converting, then read the temperature register (MSB first on the wire)."""

    def __init__(self, bus=1, address=0x48):
        import smbus
        self.bus, self.address = smbus.SMBus(bus), address
        self.bus.write_byte(address, 0x51)  # Start Convert T

    def config(self):
        return self.bus.read_byte_data(self.address, 0xAC)

    def celsius(self):
        import time
        while not self.config() & 0x80:  # DONE: the first conversion has ended
            time.sleep(0.005)
        word = self.bus.read_word_data(self.address, 0xAA)
        raw = ((word & 0xFF) << 8) | (word >> 8)
        return (raw - 0x10000 if raw & 0x8000 else raw) / 256.0

    def close(self):
        self.bus.close()


class Pcf8574a:
    """smbus2: the eight pins are one byte, written and read back."""

    def __init__(self, bus=1, address=0x38):
        from smbus2 import SMBus
        self.bus, self.address = SMBus(bus), address

    def write(self, value):
        self.bus.write_byte(self.address, value)

    def read(self):
        return self.bus.read_byte(self.address)

    def close(self):
        self.bus.close()


class Eeprom:
    """periphery: byte writes (the 24xx00 has no page write), each followed by its write
    cycle, then a random read of many bytes in one I2C_RDWR."""

    def __init__(self, path="/dev/i2c-1", address=0x50):
        from periphery import I2C
        self.i2c, self.address, self.I2C = I2C(path), address, I2C

    def write(self, offset, data):
        import time
        for i, byte in enumerate(data):
            self.i2c.transfer(self.address, [self.I2C.Message([offset + i, byte])])
            time.sleep(0.005)

    def read(self, offset, length):
        messages = [self.I2C.Message([offset]), self.I2C.Message([0] * length, read=True)]
        self.i2c.transfer(self.address, messages)
        return bytes(messages[1].data)

    def close(self):
        self.i2c.close()


# ---- the script --------------------------------------------------------------------------------

def expect(what, got, wanted):
    if got != wanted:
        sys.exit(f"{what}: got {got!r}, wanted {wanted!r}")


def thermometer_and_expander():
    thermometer, expander = Ds1631(), Pcf8574a()  # two drivers, each with bus 1 of its own
    try:
        expect("DS1631 configuration", thermometer.config() & 0x0C, 0x0C)  # 12 bits
        expander.write(0xA5)
        expect("PCF8574A pins", expander.read(), 0xA5)
        expect("DS1631 temperature in range", -55 <= thermometer.celsius() <= 125, True)
    finally:
        thermometer.close()
        expander.close()


def expander_and_eeprom():
    expander, eeprom = Pcf8574a(), Eeprom()
    try:
        eeprom.write(0x00, b"\x10\x20\x30\x40\x50\x60\x70\x80")
        expander.write(0x3C)
        expect("EEPROM bytes", eeprom.read(0x00, 8), b"\x10\x20\x30\x40\x50\x60\x70\x80")
        expect("PCF8574A pins", expander.read(), 0x3C)
    finally:
        expander.close()
        eeprom.close()


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "kalo":
        import kalo
        sys.modules["smbus"] = sys.modules["smbus2"] = kalo
    thermometer_and_expander()
    if mode == "linux":
        expander_and_eeprom()
    print("ok")
