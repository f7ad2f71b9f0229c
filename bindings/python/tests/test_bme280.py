"""The BME280 from Python through the chip layer's one path: its readings in °C, hPa and %, a
chip that has measured nothing measured once and said so, its controls and commands."""

import pytest

import kalo
import kalo.chips
import kalo.sim


@pytest.fixture
def bench():
    with kalo.sim.SimulatedBridge.Builder().withChip("bme280", 0x76).withChip(
            "bme280", 0x77).build() as sim:
        with kalo.Bridge(sim.devicePath()) as bridge:
            yield sim, bridge


def test_a_reading_gives_what_the_model_senses(bench):
    _, bridge = bench
    sensor = kalo.chips.chip(bridge, "bme280", 0x76)
    first = sensor.read()
    # The model's defaults: 25 degC, 1013.25 hPa, 50 %RH, measured once at x1 (16 bits).
    assert first["started"] and "measured once" in first["note"]
    values = first["values"]
    assert values["temperature"]["value"] == pytest.approx(25, abs=0.01)
    assert values["temperature"]["unit"] == "°C"
    assert values["pressure"]["value"] == pytest.approx(1013.25, abs=0.02)
    assert values["pressure"]["unit"] == "hPa"
    assert values["humidity"]["value"] == pytest.approx(50, abs=0.01)
    assert values["humidity"]["unit"] == "%RH"
    again = sensor.read()
    assert not again["started"]
    # The class made from its declarations, as Adafruit's drivers name the values.
    made = kalo.chips.BME280(bridge, 0x76)
    assert made.pressure == pytest.approx(1013.25, abs=0.02)
    assert made.humidity == pytest.approx(50, abs=0.01)


def test_controls_and_commands(bench):
    _, bridge = bench
    sensor = kalo.chips.chip(bridge, "bme280", 0x77)
    found = sensor.read(conversion="as_found")
    assert found["values"] == {} and "no measurement" in found["note"]
    sensor.change({"register": "ctrl_meas", "field": "osrs_t", "value": 5})
    sensor.run("measure")
    assert sensor.read(conversion="as_found")["values"]["temperature"]["value"] == pytest.approx(
        25, abs=0.01)
    sensor.run("reset")
    assert sensor.read(conversion="as_found")["values"] == {}
    with pytest.raises(kalo.Error) as refused:
        sensor.change({"register": "ctrl_meas", "field": "mode", "value": 2})
    assert refused.value.number == kalo.CHIP_VALUE_OUT_OF_RANGE
    described = {chip["name"]: chip for chip in kalo.chips.catalog()}["bme280"]
    assert [m["name"] for m in described["measurements"]] == [
        "temperature", "pressure", "humidity"]
