"""CircuitPython's busio on a KALO bridge: I2C is kalo.I2C on bus 1's bridge (KALO_BUS_1, else
KALO_PORT); SPI and UART are names drivers import, refused when made."""

import kalo
from _kalo_circuitpython import refuse


class I2C(kalo.I2C):
    """busio.I2C(scl, sda, *, frequency=100000, timeout=255): the bridge's bus, on board.SCL
    and board.SDA (the bridge's clock is its own; frequency and timeout are accepted)."""

    def __init__(self, scl, sda, *, frequency=100000, timeout=255):
        import board  # the script's board: this folder's
        if scl is not board.SCL or sda is not board.SDA:
            raise ValueError("busio.I2C(%r, %r): the bridge's I2C bus is on board.SCL and "
                             "board.SDA" % (scl, sda))
        super().__init__(frequency=frequency, timeout=timeout)


class SPI:
    def __init__(self, *args, **kwargs):
        refuse("busio.SPI")


class UART:
    def __init__(self, *args, **kwargs):
        refuse("busio.UART")
