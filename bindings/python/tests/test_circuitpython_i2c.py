"""kalo.I2C: busio.I2C's protocol, as CircuitPython drivers use it, against the simulated bridge,
judged by the bus the simulator saw and by a small driver written in that style."""

import array
import errno
import time

import pytest

import kalo


class I2CDevice:
    """What adafruit_bus_device's I2CDevice does with an I2C object: probe with an empty write
    (a read of one byte where that fails), then lock around each use."""

    def __init__(self, i2c, device_address):
        self.i2c, self.device_address = i2c, device_address
        while not self.i2c.try_lock():
            time.sleep(0)
        try:
            try:
                self.i2c.writeto(device_address, b"")
            except OSError:
                try:
                    self.i2c.readfrom_into(device_address, bytearray(1))
                except OSError:
                    raise ValueError("No I2C device at address: 0x%x" % device_address)
        finally:
            self.i2c.unlock()

    def __enter__(self):
        while not self.i2c.try_lock():
            time.sleep(0)
        return self

    def __exit__(self, *exc):
        self.i2c.unlock()
        return False

    def write(self, buf, *, start=0, end=None):
        self.i2c.writeto(self.device_address, buf, start=start, end=end)

    def readinto(self, buf, *, start=0, end=None):
        self.i2c.readfrom_into(self.device_address, buf, start=start, end=end)

    def write_then_readinto(self, out_buffer, in_buffer, *, out_start=0, out_end=None,
                            in_start=0, in_end=None):
        self.i2c.writeto_then_readfrom(self.device_address, out_buffer, in_buffer,
                                       out_start=out_start, out_end=out_end,
                                       in_start=in_start, in_end=in_end)


class DS1775:
    """A driver in the CircuitPython style: a buffer of its own, sliced for each transfer."""

    def __init__(self, i2c, address=0x49):
        self.device = I2CDevice(i2c, address)
        self.buffer = bytearray(3)

    @property
    def temperature(self):
        self.buffer[0] = 0x00  # the temperature register
        with self.device as device:
            device.write_then_readinto(self.buffer, self.buffer, out_end=1, in_start=1)
        raw = (self.buffer[1] << 8 | self.buffer[2])
        return (raw - (1 << 16) if raw & 0x8000 else raw) / 256


def test_a_circuitpython_driver_reads_the_ds1775_in_one_transaction(sim, recorder):
    sim.chip(0x49).setTemperature(21.5)
    time.sleep(0.05)  # a conversion at 9 bits, at the fixture's time scale
    with kalo.Bridge(sim.devicePath()) as bridge, kalo.I2C(bridge) as i2c:
        recorder.take()
        sensor = DS1775(i2c)
        assert recorder.take() == "S 0x49 W ACK P"  # I2CDevice's probe: a quick write
        assert sensor.temperature == 21.5
        assert recorder.take() == ("S 0x49 W ACK 0x00 ACK Sr 0x49 R ACK 0x15 ACK 0x80 NACK P")


def test_buffers_of_every_kind_are_sliced_where_they_are(sim, recorder):
    with kalo.Bridge(sim.devicePath()) as bridge:
        i2c = kalo.I2C(bridge)
        recorder.take()
        # A write of the middle of bytes, a memoryview and an array: the cell address, a value.
        i2c.writeto(0x38, b"\xff\x0f\xff", start=1, end=2)
        i2c.writeto(0x38, memoryview(bytearray([0xF0, 0xAA])), end=-1)
        assert recorder.take() == "S 0x38 W ACK 0x0F ACK P S 0x38 W ACK 0xF0 ACK P"
        # A read into part of a bytearray, of a memoryview, and of an array.
        into = bytearray(b"....")
        i2c.readfrom_into(0x38, into, start=1, end=3)
        assert into[0:1] == b"." and into[3:] == b"." and into[1] == 0xF0
        view = memoryview(bytearray(2))
        i2c.readfrom_into(0x38, view[1:])
        assert view[1] == 0xF0
        words = array.array("B", [0, 0, 0])
        i2c.writeto_then_readfrom(0x20, array.array("B", [0x06]), words, in_start=2)
        assert list(words) == [0, 0, 0xFF]  # IODIR0 of the MCP23016
        assert kalo.I2C(bridge).scan() == [0x20, 0x38, 0x48, 0x49, 0x4A] + list(range(0x50, 0x58))
        assert i2c.probe(0x48) and not i2c.probe(0x11)


def test_failures_are_oserrors_with_a_linux_errno(sim):
    with kalo.Bridge(sim.devicePath()) as bridge:
        i2c = kalo.I2C(bridge, frequency=400000, timeout=1000)
        with pytest.raises(OSError) as absent:
            i2c.writeto(0x11, b"\x00")
        assert absent.value.errno == errno.ENXIO
        with pytest.raises(ValueError, match="No I2C device at address: 0x11"):
            I2CDevice(i2c, 0x11)
        with pytest.raises(TypeError):
            i2c.readfrom_into(0x38, b"read-only")
        with pytest.raises(TypeError):
            i2c.writeto(0x38, [1, 2])
        with pytest.raises(TypeError):
            kalo.I2C("/dev/i2c-1")
        i2c.deinit()
        with pytest.raises(OSError):
            i2c.writeto(0x38, b"\x00")


def test_the_lock_is_cooperative_and_reentrant_as_blinkas(sim):
    with kalo.Bridge(sim.devicePath()) as bridge:
        i2c = kalo.I2C(bridge)
        assert i2c.try_lock()
        assert i2c.try_lock()  # the same thread again
        i2c.unlock()
        i2c.unlock()
        with pytest.raises(RuntimeError):
            i2c.unlock()
        i2c.writeto(0x38, b"\xff")  # no lock needed

        import threading
        taken = []
        assert i2c.try_lock()
        other = threading.Thread(target=lambda: taken.append(i2c.try_lock()))
        other.start()
        other.join()
        assert taken == [False]
        i2c.unlock()


def test_with_no_bus_it_opens_the_bridge_kalo_port_names(sim, monkeypatch):
    monkeypatch.setenv("KALO_PORT", sim.devicePath())
    with kalo.I2C() as i2c:
        assert i2c.probe(0x48)
    monkeypatch.delenv("KALO_PORT")
    with pytest.raises(OSError, match="KALO_PORT"):
        kalo.I2C()
