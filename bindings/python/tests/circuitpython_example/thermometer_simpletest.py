# Reads a DS1775 thermometer, in the style of a CircuitPython library's simple test.
import sys
import time

import board

from example_thermometer import Thermometer

i2c = board.I2C()  # uses board.SCL and board.SDA
# i2c = board.STEMMA_I2C()  # For using the built-in STEMMA QT connector on a microcontroller
assert board.STEMMA_I2C() is i2c

while not i2c.try_lock():
    pass
try:
    print("Found:", " ".join(hex(a) for a in i2c.scan()))
finally:
    i2c.unlock()

sensor = Thermometer(i2c, address=0x49)
print("Arguments:", " ".join(sys.argv[1:]))
for _ in range(2):
    print("Temperature: %0.2f C" % sensor.temperature)
    time.sleep(0.01)

if "--spi" in sys.argv:
    board.SPI()
