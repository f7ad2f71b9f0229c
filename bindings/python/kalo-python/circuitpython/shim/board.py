"""CircuitPython's board on a KALO bridge: the I2C bus of bus 1's bridge (KALO_BUS_1, else
KALO_PORT) as board.I2C() and board.STEMMA_I2C(), and the pin names scripts use. Only SCL and
SDA do anything; SPI(), UART() and other pins raise an error that says so."""

import busio
from _kalo_circuitpython import refuse
from microcontroller import Pin

board_id = "kalo_bridge"

SCL = Pin("SCL")
SDA = Pin("SDA")

# The names scripts and drivers' examples pass for chip selects, interrupts, resets and buses:
# named here so that a script loads; used, they are refused.
_PIN_NAMES = (["D%d" % n for n in range(41)] + ["A%d" % n for n in range(8)] +
              ["SCK", "MOSI", "MISO", "CE0", "CE1", "TX", "RX", "LED", "NEOPIXEL",
               "SCL1", "SDA1", "BUTTON"])
for _name in _PIN_NAMES:
    globals()[_name] = Pin(_name)
del _name

_i2c = None


def I2C():  # noqa: N802 (CircuitPython's name)
    """The board's I2C bus: one kalo.I2C on bus 1's bridge, the same object at every call, as
    CircuitPython's board.I2C() is."""
    global _i2c
    if _i2c is None:
        _i2c = busio.I2C(SCL, SDA)
    return _i2c


def STEMMA_I2C():  # noqa: N802
    """The STEMMA QT connector's bus: on the bridge, its one bus, board.I2C()."""
    return I2C()


def SPI():  # noqa: N802
    refuse("board.SPI()")


def UART():  # noqa: N802
    refuse("board.UART()")
