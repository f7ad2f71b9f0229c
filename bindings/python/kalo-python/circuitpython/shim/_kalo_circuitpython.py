"""The one error for what a KALO bridge does not have: pins and buses other than its I2C."""


class NotOnTheBridge(NotImplementedError):
    """Raised where a script uses what the bridge lacks (SPI, UART, a digital pin)."""


def refuse(what):
    raise NotOnTheBridge(
        "%s: a KALO bridge has only its I2C bus (board.I2C(), board.SCL and board.SDA); "
        "it has no SPI, UART or pins of its own" % what)
