"""A DS1775 driver in the style of CircuitPython's: register descriptors over an I2CDevice."""

import struct

from example_bus_device.i2c_device import I2CDevice
from micropython import const

try:
    # Imported by drivers when they load, for their types and optional pins.
    from busio import I2C, SPI  # noqa: F401
    from digitalio import DigitalInOut  # noqa: F401
except ImportError:
    pass

_TEMPERATURE = const(0x00)
_CONFIGURATION = const(0x01)


class ROSigned16:
    """A read-only two-byte big-endian two's complement register."""

    def __init__(self, register):
        self.buffer = bytearray(3)
        self.buffer[0] = register

    def __get__(self, obj, objtype=None):
        with obj.i2c_device as i2c:
            i2c.write_then_readinto(self.buffer, self.buffer, out_end=1, in_start=1)
        return struct.unpack_from(">h", self.buffer, 1)[0]


class RWByte:
    """A one-byte register, read and written."""

    def __init__(self, register):
        self.register = register

    def __get__(self, obj, objtype=None):
        buffer = bytearray([self.register, 0])
        with obj.i2c_device as i2c:
            i2c.write(buffer, end=1)
            i2c.readinto(buffer, start=1)
        return buffer[1]

    def __set__(self, obj, value):
        with obj.i2c_device as i2c:
            i2c.write(bytes([self.register, value]))


class Thermometer:
    _raw_temperature = ROSigned16(_TEMPERATURE)
    configuration = RWByte(_CONFIGURATION)

    def __init__(self, i2c_bus, address=0x48):
        self.i2c_device = I2CDevice(i2c_bus, address)

    @property
    def temperature(self):
        """The temperature in degrees Celsius."""
        return self._raw_temperature / 256
