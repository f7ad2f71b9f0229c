"""Drivers written for Linux's bus 1 (Debian's smbus, smbus2 and python-periphery, two of them
in one process) run unchanged: through `kalo run` with no --bus, and with kalo.SMBus where only
their imports change, with nothing but KALO_PORT set."""

import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
DRIVERS = os.path.join(HERE, "third_party_drivers.py")
KALO = os.environ.get("KALO_TOOL_PROGRAM", "")
needs_tool = pytest.mark.skipif(not KALO, reason="needs the kalo tool")


def environment(**variables):
    env = {k: v for k, v in os.environ.items()
           if k != "KALO_PORT" and not k.startswith("KALO_BUS_")}
    env.update(variables)
    return env


def real_bus(n):
    return any(os.path.exists(p % n) for p in ("/dev/i2c-%d", "/dev/i2c/%d"))


@needs_tool
@pytest.mark.skipif(real_bus(1), reason="this machine has a bus 1 of its own")
def test_linux_drivers_run_under_kalo_run_with_no_bus_given(sim):
    ran = subprocess.run([KALO, "run", "--", "/usr/bin/python3", DRIVERS, "linux"],
                         env=environment(KALO_PORT=sim.devicePath()), capture_output=True,
                         text=True, timeout=120)
    assert (ran.returncode, ran.stdout) == (0, "ok\n"), ran.stderr
    assert "every /dev/i2c-N this machine lacks is " + sim.devicePath() in ran.stderr
    assert sim.chip(0x38).latch() == 0x3C
    assert [sim.chip(0x50).byteAt(i) for i in range(8)] == [0x10, 0x20, 0x30, 0x40,
                                                              0x50, 0x60, 0x70, 0x80]


def test_the_smbus_drivers_run_on_kalo_smbus_with_only_kalo_port_set(sim):
    ran = subprocess.run([sys.executable, DRIVERS, "kalo"],
                         env=environment(KALO_PORT=sim.devicePath()), capture_output=True,
                         text=True, timeout=120)
    assert (ran.returncode, ran.stdout) == (0, "ok\n"), ran.stderr
    assert sim.chip(0x38).latch() == 0xA5


@needs_tool
@pytest.mark.skipif(real_bus(1) or real_bus(2), reason="this machine has a bus 1 or 2")
def test_a_bus_with_a_bridge_of_its_own_and_kalo_port_for_the_others(sim):
    import kalo.sim
    with kalo.sim.SimulatedBridge.Builder().withDefaultChips().build() as other:
        script = "i2cset -y 1 0x38 0x11 && i2cset -y 2 0x38 0x22 && i2cget -y 7 0x38"
        ran = subprocess.run([KALO, "run", "--", "sh", "-c", script],
                             env=environment(KALO_PORT=sim.devicePath(),
                                             KALO_BUS_2=other.devicePath()),
                             capture_output=True, text=True, timeout=120)
        assert (ran.returncode, ran.stdout) == (0, "0x11\n"), ran.stderr
        assert "/dev/i2c-2 is " + other.devicePath() in ran.stderr
        assert (sim.chip(0x38).latch(), other.chip(0x38).latch()) == (0x11, 0x22)


@needs_tool
def test_kalo_run_with_no_bridge_named_says_how_to_name_one():
    ran = subprocess.run([KALO, "run", "--", "true"], env=environment(), capture_output=True,
                         text=True, timeout=60)
    assert ran.returncode == 2
    assert "KALO_PORT" in ran.stderr and "KALO_BUS_<N>" in ran.stderr


@needs_tool
@pytest.mark.skipif(real_bus(1), reason="this machine has a bus 1 of its own")
def test_kalo_smbus_reports_the_functions_smbus2_finds_through_kalo_run(sim):
    import kalo
    script = "from smbus2 import SMBus; print(int(SMBus(1).funcs))"
    ran = subprocess.run([KALO, "run", "--", "/usr/bin/python3", "-c", script],
                         env=environment(KALO_PORT=sim.devicePath()), capture_output=True,
                         text=True, timeout=120)
    assert ran.returncode == 0, ran.stderr
    with kalo.SMBus(sim.devicePath()) as bus:
        assert int(ran.stdout) == int(bus.funcs)
