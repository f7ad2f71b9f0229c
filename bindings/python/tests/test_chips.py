"""kalo.chips: the chip layer's drivers on a kalo.Bridge and a kalo.SMBus, against the simulated
bridge on a pseudo-terminal: they read what the simulated chips sense and change what they
hold. (The bytes each operation sends are the chip layer's own tests.)"""

import threading

import pytest

import kalo
import kalo.chips


@pytest.fixture
def bridge(sim):
    with kalo.Bridge(sim.devicePath()) as bridge:
        yield bridge


def test_the_drivers_read_what_the_simulated_chips_sense(sim, bridge):
    sim.chip(0x48).setTemperature(23.5)
    sim.chip(0x49).setTemperature(-10.25)
    sim.chip(0x4A).setInputVoltage(1.25)
    sim.chip(0x38).setExternalLevels(0x7F)
    sim.chip(0x20).setExternalLevels(1, 0x3C)

    ds1631 = kalo.chips.DS1631(bridge)
    assert ds1631.address == 0x48
    # Nothing converted since power-up: measure() starts the chip and waits for a conversion.
    assert kalo.chips.DS1631.is_power_up_value(ds1631.temperature_register)
    assert ds1631.measure() == 23.5
    assert ds1631.temperature == 23.5

    ds1775 = kalo.chips.DS1775(bridge, 0x49)
    ds1775.resolution = 12
    deadline = kalo.chips.DS1775.conversion_time(12) * 3
    threading.Event().wait(deadline)
    assert ds1775.temperature == -10.25

    ads1100 = kalo.chips.ADS1100(bridge, 0x4A)
    threading.Event().wait(0.01)
    code, configuration = ads1100.read()
    assert code == 8192  # 1.25 V of a 5 V supply at 16 bits
    assert configuration == ads1100.configuration
    assert ads1100.volts(5.0) == pytest.approx(1.25, abs=5.0 / 32768)
    sim.chip(0x4A).setInputVoltage(-0.5)
    threading.Event().wait(0.01)
    assert ads1100.code < 0  # signed

    assert kalo.chips.PCF8574A(bridge).port == 0x7F
    mcp = kalo.chips.MCP23016(bridge)
    assert mcp.pins >> 8 == 0x3C
    assert mcp.read_register(kalo.chips.MCP23016.GP1) == 0x3C


def test_the_drivers_change_what_the_chips_hold(sim, bridge):
    ds1631 = kalo.chips.DS1631(bridge)
    ds1631.th = 28.5
    assert sim.chip(0x48).thRegister() == 0x1C80
    assert ds1631.th == 28.5
    ds1631.resolution = 10
    assert ds1631.resolution == 10
    assert (sim.chip(0x48).configuration() >> 2) & 3 == 1

    pcf = kalo.chips.PCF8574A(bridge, 0x38)
    pcf.port = 0xF0
    assert sim.chip(0x38).latch() == 0xF0

    eeprom = kalo.chips.EEPROM24xx00(bridge)
    eeprom.write(0x0E, 0xDE)
    eeprom.write(0x0F, 0xAD)
    assert eeprom.read(0x0E) == 0xDE
    assert sim.chip(0x50).byteAt(0x0F) == 0xAD
    assert eeprom.read_block(0x0E, 2) == b"\xde\xad"

    mcp = kalo.chips.MCP23016(bridge)
    mcp.directions = 0xFF00
    mcp.outputs = 0x00A5
    assert mcp.directions == 0xFF00
    assert sim.chip(0x20).reg(0x02) == 0xA5


def test_an_smbus_lends_its_bridge(sim):
    sim.chip(0x38).setExternalLevels(0x5A)
    with kalo.SMBus(sim.devicePath()) as bus:
        assert kalo.chips.PCF8574A(bus).port == 0x5A


def test_failures_are_kalo_errors_with_the_bus_numbers(sim, bridge):
    with pytest.raises(kalo.Error) as nack:
        kalo.chips.DS1775(bridge, 0x4E).temperature
    assert nack.value.number == kalo.TRANSFER_ADDRESS_NACK

    with pytest.raises(kalo.Error):
        kalo.chips.DS1631(bridge, 0x20)  # outside 0x48..0x4F: refused before the bus
    with pytest.raises(kalo.Error):
        kalo.chips.DS1631(bridge).th = 300  # beyond what the register holds
    with pytest.raises(ValueError):
        kalo.chips.DS1631(bridge).resolution = 13
    with pytest.raises(TypeError):
        kalo.chips.DS1631("not a bus")

    chip = kalo.chips.PCF8574A(bridge)
    bridge.close()
    with pytest.raises(kalo.Error) as gone:
        chip.port
    assert gone.value.number == kalo.SERIAL_PORT_NOT_OPEN


def test_the_catalog_and_register_tables_are_python_data():
    names = [chip["name"] for chip in kalo.chips.catalog()]
    assert names == ["ds1631", "ds1775", "ads1100", "mcp23016", "pcf8574a", "24xx00",
                     "ina219", "ads1115", "sht31", "tca9548a", "pct2075", "bme280", "24c32",
                     "ds3231"]
    registers = {r["name"]: r for r in kalo.chips.DS1631.registers()}
    configuration = {f["name"]: f for f in registers["configuration"]["fields"]}
    assert configuration["resolution"]["width"] == 2
    assert kalo.chips.celsius_from_register(0x1910) == 25.0625


def test_help_documents_every_chip():
    for name in ("DS1631", "DS1775", "ADS1100", "MCP23016", "PCF8574A", "EEPROM24xx00"):
        cls = getattr(kalo.chips, name)
        assert "kalo.Bridge" in cls.__doc__
        public = [m for m in dir(cls) if not m.startswith("_")]
        for member in public:
            attribute = getattr(cls, member)
            if callable(attribute) or isinstance(attribute, property):
                assert attribute.__doc__, "%s.%s has no docstring" % (name, member)


def test_a_linux_i2c_bus_under_kalo_run(tmp_path):
    """kalo.LinuxI2cBus on /dev/i2c-1 as `kalo run` emulates it (the kernel's i2c-dev is not
    ours to load here): the drivers read the simulated chips through I2C_RDWR."""
    import os
    import subprocess
    import sys

    tool = os.environ.get("KALO_TOOL")
    if not tool:
        pytest.skip("KALO_TOOL (the kalo program) is not given")
    script = tmp_path / "read.py"
    script.write_text(
        "import kalo, kalo.chips\n"
        "with kalo.LinuxI2cBus('/dev/i2c-1') as bus:\n"
        "    print(kalo.chips.DS1775(bus, 0x49).temperature, kalo.chips.PCF8574A(bus).port)\n"
        "    try:\n"
        "        kalo.chips.PCF8574A(bus, 0x3F).port\n"
        "    except kalo.Error as e:\n"
        "        print(hex(e.number))\n")
    environment = dict(os.environ, XDG_RUNTIME_DIR=str(tmp_path))
    run = subprocess.run([tool, "run", "--sim", "--bus", "1", "--", sys.executable, str(script)],
                         capture_output=True, text=True, timeout=120, env=environment)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == ["25.0", "255", hex(kalo.TRANSFER_ADDRESS_NACK)], run.stdout


def test_any_chip_is_read_and_changed_through_one_path(sim, bridge):
    """kalo.chips.chip(bus, type, address): every type of the catalog by name, its readings and
    changes in the chip layer's JSON as Python data, refusals before the bus."""
    sim.chip(0x48).setTemperature(21.5)
    thermometer = kalo.chips.chip(bridge, "ds1631", 0x48)
    reading = thermometer.read()
    assert reading["values"]["temperature"] == {"value": 21.5, "unit": "°C"}
    assert reading["started"] and "converted nothing" in reading["note"]
    assert thermometer.change({"limit": "th", "value": 28.5}) == {"register": "th",
                                                                   "raw": 0x1C80}
    assert thermometer.read(conversion="as_found")["values"]["th"]["value"] == 28.5
    thermometer.run("stop")

    converter = kalo.chips.chip(bridge, "ADS1100", 0x4A)
    sim.chip(0x4A).setInputVoltage(1.0)
    sim.chip(0x4A).setVdd(4.0)
    assert converter.read(conversion="first", settings={"supply": 4.0})["values"]["volts"][
        "value"] == pytest.approx(1.0, abs=0.001)
    expander = kalo.chips.chip(bridge, "pcf8574a", 0x38)
    expander.change({"pin": 3, "value": 0})
    assert sim.chip(0x38).latch() == 0xF7
    assert expander.describe()["pins"]["count"] == 8

    for make, number in [
            (lambda: kalo.chips.chip(bridge, "lm75", 0x48), kalo.CHIP_VALUE_OUT_OF_RANGE),
            (lambda: kalo.chips.chip(bridge, "ds1631", 0x20), kalo.CHIP_VALUE_OUT_OF_RANGE),
            (lambda: thermometer.change({"limit": "th", "value": 200}),
             kalo.CHIP_VALUE_OUT_OF_RANGE),
            (lambda: thermometer.change({"limit": "th", "value": "028"}),
             kalo.CHIP_VALUE_OUT_OF_RANGE),
            (lambda: converter.read(settings={"supply": 9}), kalo.CHIP_VALUE_OUT_OF_RANGE),
            (lambda: thermometer.change({"register": "configuration", "field": "resolution",
                                         "value": 4}), kalo.ILLEGAL_CONVERSION_RESOLUTION),
    ]:
        with pytest.raises(kalo.Error) as refused:
            make()
        assert refused.value.number == number
    assert sim.chip(0x48).thRegister() == 0x1C80

    described = {chip["name"]: chip for chip in kalo.chips.catalog()}
    assert described["ds1775"]["limits"][0]["name"] == "t_os"
    assert described["ads1100"]["settings"][0]["minimum"] == 2.7
    assert described["24xx00"]["memory"]["size"] == 16
    assert described["ds1631"]["registers"][3]["fields"][4]["values"][3] == "12 bits"
