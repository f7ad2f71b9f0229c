"""The HY01, a chip of the test tree alone, in the Python module's test build: kalo.chips knows
it from the catalog, and kalo.chips.chip() reads, changes and commands it, with no code of the
bindings naming it."""

import pytest

import kalo
import kalo.chips
import kalo.sim


def test_a_chip_no_code_names_is_in_kalo_chips():
    described = {chip["name"]: chip for chip in kalo.chips.catalog()}
    assert described["hy01"]["measurements"][0]["unit"] == "%"
    with kalo.sim.SimulatedBridge.Builder().withDefaultChips().withChip("hy01", 0x63).build() as sim:
        sim.chip(0x63)  # the simulator's model, by the name it was registered under
        with kalo.Bridge(sim.devicePath()) as bridge:
            hy01 = kalo.chips.chip(bridge, "hy01", 0x63)
            reading = hy01.read()
            assert reading["values"]["humidity"] == {"value": 40.0, "unit": "%"}
            assert reading["values"]["pins"]["value"] == 0x0F
            assert hy01.change({"limit": "alarm", "value": 66}) == {"register": "alarm",
                                                                    "raw": 66}
            hy01.change({"pin": 1, "value": 0})
            after = hy01.read()
            assert after["values"]["alarm"]["value"] == 66
            assert after["values"]["outputs"]["value"] == 0x0D
            hy01.run("reset")
            assert hy01.read()["values"]["alarm"]["value"] == 80
            with pytest.raises(kalo.Error) as refused:
                hy01.change({"limit": "alarm", "value": 101})
            assert refused.value.number == kalo.CHIP_VALUE_OUT_OF_RANGE


@pytest.fixture
def hy01_bench():
    with kalo.sim.SimulatedBridge.Builder().withDefaultChips().withChip("hy01", 0x63).build() as sim:
        with kalo.Bridge(sim.devicePath()) as bridge:
            yield sim, bridge


def test_the_chip_has_a_class_made_from_its_declarations(hy01_bench):
    sim, bridge = hy01_bench
    HY01 = kalo.chips.HY01
    assert issubclass(HY01, kalo.chips.CatalogChip) and HY01.__module__ == "kalo.chips"
    assert HY01.__doc__.startswith("HY01 humidity sensor (a test chip).")
    assert "address=0x60" in HY01.__doc__ and "0x60..0x63" in HY01.__doc__
    assert HY01.humidity.__doc__.startswith("Humidity %, 0 to 100 in steps of 1")
    assert "Every register to its power-up value." in HY01.reset.__doc__
    assert [r["name"] for r in HY01.registers()] == ["humidity", "alarm", "configuration",
                                                     "outputs", "pins"]

    hy01 = HY01(bridge, 0x63)
    assert repr(hy01) == "<kalo.chips.HY01 at 0x63>" and hy01.bus is bridge
    assert (hy01.humidity, hy01.alarm, hy01.pins, hy01.outputs) == (40.0, 80.0, 0x0F, 0x0F)
    assert hy01.read() == {"humidity": 40.0, "alarm": 80.0, "pins": 0x0F, "outputs": 0x0F}
    hy01.alarm = 66
    hy01.outputs = 0x05
    hy01.drive(1, True)
    hy01.write_register("configuration", 0x04)
    assert (hy01.alarm, hy01.outputs, hy01.pins) == (66.0, 0x07, 0x07)
    assert hy01.read_register("configuration") == 0x04
    # What kalo.chips.chip() reads is what the class changed: one path.
    assert kalo.chips.chip(bridge, "hy01", 0x63).read()["values"]["alarm"]["value"] == 66
    hy01.reset()
    assert (hy01.alarm, hy01.outputs) == (80.0, 0x0F)


def test_the_made_class_refuses_what_the_type_refuses_before_the_bus(hy01_bench):
    sim, bridge = hy01_bench
    recorder = []
    sim.setTraceHook(recorder.append)
    try:
        with pytest.raises(kalo.Error) as outside:
            kalo.chips.HY01(bridge, 0x48)
        assert outside.value.number == kalo.ILLEGAL_DEVICE_ADDRESS
        assert "answers at 0x60..0x63, not at 0x48" in str(outside.value)
        hy01 = kalo.chips.HY01(bridge, 0x63)
        for refused in (lambda: setattr(hy01, "alarm", 101),
                        lambda: hy01.write_register("humidity", 1),
                        lambda: hy01.write_register("configuration", 0x100),
                        lambda: hy01.drive(4, True),
                        lambda: hy01.run("explode"),
                        lambda: kalo.chips.HY01(bridge, 0x63, no_such_setting=1)):
            with pytest.raises(kalo.Error) as error:
                refused()
            assert error.value.number == kalo.CHIP_VALUE_OUT_OF_RANGE
        with pytest.raises(AttributeError):
            hy01.humidity = 3  # a measurement is read, never written
        with pytest.raises(AttributeError):
            hy01.alram = 66  # misspelt: not kept as an attribute that is never written
        assert recorder == []
    finally:
        sim.setTraceHook(None)


def test_a_class_is_made_when_first_asked_for_and_kept():
    made = kalo.chips.HY01
    del kalo.chips.HY01  # as for a type registered after the module was loaded
    again = kalo.chips.HY01
    assert again is not made and again.__name__ == "HY01" and again is kalo.chips.HY01
    with pytest.raises(AttributeError):
        kalo.chips.NO_SUCH_CHIP


def test_candidates_and_identify_at_an_address(hy01_bench):
    sim, bridge = hy01_bench
    assert kalo.chips.candidates(0x63) == ["hy01"]
    assert kalo.chips.candidates(0x10) == []
    found = kalo.chips.identify(bridge, 0x63)
    assert found == {"address": 0x63, "identified": "hy01",
                     "checks": [{"type": "hy01", "outcome": "matched", "bytes": b"\xa1"}]}
    assert kalo.chips.identify(bridge, 0x61)["checks"][0]["outcome"] == "no answer"
