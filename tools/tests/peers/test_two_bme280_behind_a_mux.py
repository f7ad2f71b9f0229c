"""Two BME280 at one address, behind channels 0 and 1 of a TCA9548A, sensing different weather:
each channel's bus of `kalo run --mux` reads its own chip, with i2c-tools and with Debian's
python3-bme280, unchanged."""

import os
import subprocess

import pytest

KALO = os.environ["KALO_TOOL"]

BENCH = ["--sim", "--sim-chip", "tca9548a@0x70",
         "--sim-chip", "bme280@0x70/0/0x76", "--sim-chip", "bme280@0x70/1/0x76",
         "--sim-sense", "0x70/0/0x76:temperature=20", "--sim-sense", "0x70/0/0x76:pressure=1000",
         "--sim-sense", "0x70/0/0x76:humidity=40",
         "--sim-sense", "0x70/1/0x76:temperature=30", "--sim-sense", "0x70/1/0x76:pressure=950",
         "--sim-sense", "0x70/1/0x76:humidity=70"]


def run(*program):
    """The program under `kalo run --mux 0x70`: bus 1 the parent, 2..9 channels 0..7."""
    done = subprocess.run([KALO, *BENCH, "run", "--mux", "0x70", "--", *program],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_each_channels_bus_lists_and_reads_its_own_chip():
    listed = run("i2cdetect", "-l")
    assert "kalo bus 1 mux 0x70 channel 0" in listed and "channel 1" in listed, listed
    # Channel 0's bus and channel 1's: a chip at 0x76 on each (the id), and the mux itself.
    for bus in ("2", "3"):
        assert run("i2cget", "-y", bus, "0x76", "0xD0").strip() == "0x60"
    # A forced measurement on each, then its temperature's most significant byte: they differ.
    msb = {bus: run("sh", "-c", f"i2cset -y {bus} 0x76 0xF4 0x25 && sleep 0.2 && "
                                f"i2cget -y {bus} 0x76 0xFA").strip() for bus in ("2", "3")}
    assert msb["2"] != msb["3"], msb


def has_python_bme280():
    return subprocess.run(["/usr/bin/python3", "-c", "import bme280, smbus2"],
                          capture_output=True).returncode == 0


@pytest.mark.skipif(not has_python_bme280(), reason="python3-bme280 is not installed")
def test_python3_bme280_reads_each_chip_on_its_channel():
    script = ("import smbus2, bme280\n"
              "for n in (2, 3):\n"
              "    bus = smbus2.SMBus(n)\n"
              "    calibration = bme280.load_calibration_params(bus, 0x76)\n"
              "    d = bme280.sample(bus, 0x76, calibration)\n"
              "    print('%.1f %.1f %.1f' % (d.temperature, d.pressure, d.humidity))\n")
    lines = run("/usr/bin/python3", "-c", script).split("\n")
    values = [[float(v) for v in line.split()] for line in lines if line]
    assert len(values) == 2, lines
    for (t, p, h), (want_t, want_p, want_h) in zip(values, [(20, 1000, 40), (30, 950, 70)]):
        assert abs(t - want_t) < 0.1 and abs(p - want_p) < 0.1 and abs(h - want_h) < 0.1, values
