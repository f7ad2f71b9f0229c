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
