"""CircuitPython's microcontroller, as far as a script on a KALO bridge needs it: the pins that
board names."""

import time


class Pin:
    """A pin of the board, by name. The bridge has only its I2C bus: SCL and SDA are what
    busio.I2C takes; any other pin is named so that a script can name it, and refused when used."""

    def __init__(self, name):
        self._name = name

    @property
    def name(self):
        return self._name

    def __repr__(self):
        return "board.%s" % self._name


def delay_us(delay):
    """Waits `delay` microseconds."""
    time.sleep(delay / 1_000_000)
