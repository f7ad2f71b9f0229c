"""The Python examples run against the simulated bridge, as a user would run them."""

import ast
import csv
import os
import subprocess
import sys

import pytest

try:
    import smbus2
except ImportError:
    smbus2 = None


def run(examples_dir, script, *args):
    return subprocess.run([sys.executable, os.path.join(examples_dir, script), *args],
                          capture_output=True, text=True, timeout=120)


def test_temperature_logger_writes_csv(sim, examples_dir, tmp_path):
    sim.chip(0x48).setTemperature(23.75)
    output = tmp_path / "log.csv"
    done = run(examples_dir, "temperature_logger.py", sim.devicePath(), "--count", "3",
               "--interval", "0", "--output", str(output))
    assert done.returncode == 0, done.stderr
    with open(output, newline="") as f:
        rows = list(csv.reader(f))
    assert rows[0] == ["time", "address", "celsius", "fahrenheit", "msb", "lsb"]
    assert [row[1:] for row in rows[1:]] == [["0x48", "23.75", "74.75", "0x17", "0xC0"]] * 3


def test_temperature_logger_reports_a_missing_chip(sim, examples_dir):
    done = run(examples_dir, "temperature_logger.py", sim.devicePath(), "--address", "0x4C",
               "--count", "1")
    assert done.returncode == 1
    assert "0x8004020A" in done.stderr


def test_chips_script_measures_on_a_fresh_chip(sim, examples_dir):
    # A chip that has converted nothing: measure() converts, so the script shows 21.5, not -60.
    sim.chip(0x48).setTemperature(21.5)
    done = run(examples_dir, "chips.py", sim.devicePath())
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["DS1631 21.5000 C, TH 15.0 C", "PCF8574A pins 0xF0",
                                        "EEPROM cell 0x05 0xA5"]
    assert sim.chip(0x50).byteAt(5) == 0xA5


def test_smbus2_script_runs_against_the_bridge(sim, examples_dir):
    sim.chip(0x49).setTemperature(-5.5)
    done = run(examples_dir, "smbus2_thermometer.py", sim.devicePath())
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == "configuration 0x00"
    assert lines[1] in ("temperature -5.5000 C", "temperature 0.0000 C")  # first conversion
    assert lines[3] == "T_OS 45.0 C"
    assert sim.chip(0x49).tOsRegister() == 0x2D00
    failed = run(examples_dir, "smbus2_thermometer.py", sim.devicePath(), "0x4F")
    assert failed.returncode == 1
    assert failed.stderr.startswith("i2c error: [Errno 6] ")  # ENXIO, as smbus2 on i2c-dev


@pytest.mark.skipif(smbus2 is None, reason="python3-smbus2 is not installed")
def test_smbus2_script_uses_only_what_smbus2_has(examples_dir):
    with open(os.path.join(examples_dir, "smbus2_thermometer.py")) as f:
        source = f.read()
    tree = ast.parse(source)
    imports = [node for node in ast.walk(tree) if isinstance(node, ast.ImportFrom)]
    assert [(i.module, [a.name for a in i.names]) for i in imports] == [
        ("kalo", ["SMBus", "i2c_msg"])]
    used = {(node.value.id, node.attr) for node in ast.walk(tree)
            if isinstance(node, ast.Attribute) and isinstance(node.value, ast.Name)}
    for owner, attribute in used:
        if owner == "bus":
            assert hasattr(smbus2.SMBus, attribute), attribute
        elif owner == "i2c_msg":
            assert hasattr(smbus2.i2c_msg, attribute), attribute
