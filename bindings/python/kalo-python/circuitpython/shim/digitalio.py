"""CircuitPython's digitalio, for drivers that import it for an optional pin (a chip select, a
write protect): the names load; a DigitalInOut made raises, as the bridge has no such pins."""

from _kalo_circuitpython import refuse


class Direction:
    INPUT = "input"
    OUTPUT = "output"


class Pull:
    UP = "up"
    DOWN = "down"


class DriveMode:
    PUSH_PULL = "push_pull"
    OPEN_DRAIN = "open_drain"


class DigitalInOut:
    def __init__(self, pin):
        refuse("digitalio.DigitalInOut(%r)" % (pin,))
