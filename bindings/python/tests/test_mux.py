"""Mux channels in Python: kalo.chips.TCA9548A(i2c)[n] as CircuitPython drivers take a bus,
kalo.MuxedBus, and kalo.SMBus on a channel, judged by the bus the simulator saw (the select
before a channel's transaction, none when it is selected already) and by the switch's register."""

import errno

import pytest

import kalo
import kalo.chips
import kalo.sim

from conftest import BusRecorder


@pytest.fixture
def bench():
    """A TCA9548A at 0x70 beside a DS1631 at 0x48 on the bridge's own segment."""
    with (kalo.sim.SimulatedBridge.Builder().withChip("tca9548a", 0x70)
          .withChip("ds1631", 0x48).timeScale(0.01).build()) as bridge:
        yield bridge


def test_a_channel_is_an_i2c_object_that_selects_itself_first(bench):
    recorder = BusRecorder(bench)
    with kalo.Bridge(bench.devicePath()) as bridge:
        tca = kalo.chips.TCA9548A(kalo.I2C(bridge))
        assert len(tca) == 8 and tca[3] is tca[3] and tca[-1] is tca[7]
        channel = tca[3]
        assert channel.try_lock()
        recorder.take()
        config = bytearray(3)
        channel.writeto_then_readfrom(0x48, b"\xAC\x00", config, out_end=1, in_start=1, in_end=2)
        assert recorder.take() == (
            "S 0x70 W ACK 0x08 ACK P "
            "S 0x48 W ACK 0xAC ACK Sr 0x48 R ACK 0x%02X NACK P" % config[1])
        channel.writeto(0x48, b"\xAC", start=0, end=1)
        channel.readfrom_into(0x48, config, start=2)
        assert recorder.take() == (  # channel 3 is selected already: no select
            "S 0x48 W ACK 0xAC ACK P S 0x48 R ACK 0x%02X NACK P" % config[2])
        # A switch: the bus's own chips answer on every channel, the mux included.
        assert channel.scan() == [0x48, 0x70]
        channel.unlock()
        assert tca.control == 0x08
        tca[5].scan()
        assert tca.control == 0x20
        tca.control = 0x00  # the register itself, by hand: the next channel call selects again
        recorder.take()
        tca[5].writeto(0x48, b"\xAC")
        assert recorder.take().startswith("S 0x70 W ACK 0x20 ACK P ")


def test_an_absent_mux_fails_the_channels_transaction_with_enxio(bench):
    with kalo.Bridge(bench.devicePath()) as bridge:
        channel = kalo.chips.TCA9548A(bridge, 0x71)[0]
        with pytest.raises(OSError) as raised:
            channel.writeto(0x48, b"\xAC")
        assert raised.value.errno == errno.ENXIO
        assert "Selecting channel 0 of the mux at 0x71" in str(raised.value)
        with pytest.raises(IndexError):
            kalo.chips.TCA9548A(bridge)[8]
        with pytest.raises(kalo.Error):
            kalo.chips.TCA9548A(bridge, 0x48)  # no TCA9548A's address


def test_smbus_and_muxed_bus_on_a_channel(bench, monkeypatch):
    recorder = BusRecorder(bench)
    # A bus number whose variable names a channel, and a path with one.
    monkeypatch.setenv("KALO_BUS_4", bench.devicePath() + "#0x70/6")
    with kalo.SMBus(4) as smbus:
        recorder.take()
        smbus.read_byte_data(0x48, 0xAC)
        assert recorder.take().startswith("S 0x70 W ACK 0x40 ACK P S 0x48 W")
    with kalo.SMBus(bench.devicePath() + "#0x70/1") as smbus:
        smbus.read_byte_data(0x48, 0xAC)
        assert smbus.read_byte(0x70) == 0x02
    with kalo.Bridge(bench.devicePath()) as bridge:
        muxed = kalo.MuxedBus(bridge, 0x70, 2, deselect=True)
        assert (muxed.mux_address, muxed.channel) == (0x70, 2)
        recorder.take()
        assert kalo.I2C(muxed).scan() == [0x48, 0x70]
        # Deselected after each transaction: every probe selects, and the bus is left with none.
        assert recorder.take().count("S 0x70 W ACK 0x04 ACK P") == 0x77 - 0x08 + 1
        assert kalo.chips.TCA9548A(bridge).control == 0x00
        with pytest.raises(kalo.Error):
            kalo.MuxedBus(bridge, 0x70, 8)


def test_two_bme280_at_one_address_are_read_apart_on_their_channels():
    builder = kalo.sim.SimulatedBridge.Builder()
    for spec in ("tca9548a@0x70", "bme280@0x70/0/0x76", "bme280@0x70/1/0x76"):
        builder = builder.withChipSpec(spec)
    with builder.timeScale(0.01).build() as sim:
        weather = {0: (20.0, 1000.0, 40.0), 1: (30.0, 950.0, 70.0)}
        for channel, (celsius, hectopascals, percent) in weather.items():
            where = "0x70/%d/0x76" % channel
            sim.sense(where, "temperature", celsius)
            sim.sense(where, "pressure", hectopascals)
            sim.sense(where, "humidity", percent)
        with kalo.Bridge(sim.devicePath()) as bridge:
            tca = kalo.chips.TCA9548A(kalo.I2C(bridge))
            for channel, (celsius, hectopascals, percent) in weather.items():
                # As CircuitPython drivers take a channel, and as a bus of its own.
                for bus in (tca[channel], kalo.MuxedBus(bridge, 0x70, channel)):
                    chip = kalo.chips.BME280(bus, 0x76)
                    assert chip.temperature == pytest.approx(celsius, abs=0.02)
                    assert chip.pressure == pytest.approx(hectopascals, abs=0.05)
                    assert chip.humidity == pytest.approx(percent, abs=0.05)
