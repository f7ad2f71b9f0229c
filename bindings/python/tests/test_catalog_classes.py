"""kalo.chips' classes made from a chip type's declarations, on the default bench: through
catalog_class() for the library's own types, whose hand-made classes stay as they were. The
made classes read what the hand-made ones read, and their settings, memory and pins reach the
simulated chips (the test chip's build covers a type with no class of its own)."""

import pytest

import kalo
import kalo.chips

HAND_MADE = ["DS1631", "DS1775", "ADS1100", "MCP23016", "PCF8574A", "EEPROM24xx00"]


@pytest.fixture
def bridge(sim):
    with kalo.Bridge(sim.devicePath()) as bridge:
        yield bridge


def test_the_hand_made_classes_stay_and_every_type_has_a_made_class():
    for name in HAND_MADE:
        assert not issubclass(getattr(kalo.chips, name), kalo.chips.CatalogChip), name
    for described in kalo.chips.catalog():
        made = kalo.chips.catalog_class(described["name"])
        assert issubclass(made, kalo.chips.CatalogChip)
        assert made is kalo.chips.catalog_class(described["name"].upper())  # made once
        assert made.type_name == described["name"]
        assert made.__doc__.startswith(described["title"] + ".")
    assert kalo.chips.catalog_class("24xx00").__name__ == "CHIP_24XX00"
    with pytest.raises(ValueError):
        kalo.chips.catalog_class("no-such-chip")


def test_a_made_class_reads_what_the_hand_made_one_reads(sim, bridge):
    # The temperature as converted at power-up (a new one would land between the two reads).
    made = kalo.chips.catalog_class("ds1775")(bridge, 0x49)
    assert made.temperature == kalo.chips.DS1775(bridge, 0x49).temperature == 25.0
    made.t_os = 70.5
    assert kalo.chips.DS1775(bridge, 0x49).t_os == 70.5
    assert made.read() == {"temperature": 25.0, "t_os": 70.5, "t_hyst": 75.0}
    assert made.read_register("configuration") == kalo.chips.DS1775(bridge, 0x49).configuration


def test_settings_are_the_objects_and_checked(sim, bridge):
    sim.chip(0x4A).setVdd(3.3)
    sim.chip(0x4A).setInputVoltage(1.0)
    ADC = kalo.chips.catalog_class("ads1100")
    assert ADC(bridge, 0x4A).supply == 5.0  # the type's default
    adc = ADC(bridge, 0x4A, supply=3.3)
    assert adc.supply == 3.3
    assert adc.read(conversion="first")["volts"] == pytest.approx(1.0, abs=3.3 / 32768 * 2)
    adc.supply = 5.0  # the same code, computed for another reference
    assert adc.read(conversion="first")["volts"] == pytest.approx(1.0 * 5.0 / 3.3,
                                                                   abs=5.0 / 32768 * 2)
    with pytest.raises(ValueError):
        adc.read(conversion="soon")
    for refused in (lambda: setattr(adc, "supply", 99),
                    lambda: ADC(bridge, 0x4A, supply=-1),
                    lambda: ADC(bridge, 0x4A, vref=3)):
        with pytest.raises(kalo.Error) as error:
            refused()
        assert error.value.number == kalo.CHIP_VALUE_OUT_OF_RANGE
    assert adc.supply == 5.0


def test_memory_and_pins_reach_the_chips(sim, bridge):
    eeprom = kalo.chips.catalog_class("24xx00")(bridge, 0x51)
    eeprom.write_memory(2, b"\x11\x22")
    assert [sim.chip(0x51).byteAt(i) for i in (2, 3)] == [0x11, 0x22]
    assert eeprom.read_memory()[2:4] == b"\x11\x22" and len(eeprom.read_memory()) == 16

    expander = kalo.chips.catalog_class("pcf8574a")(bridge, 0x38)
    expander.pins = 0xA5
    assert sim.chip(0x38).latch() == 0xA5
    expander.drive(0, False)
    assert sim.chip(0x38).latch() == 0xA4 and expander.pins == 0xA4
