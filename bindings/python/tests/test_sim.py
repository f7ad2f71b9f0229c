"""kalo.sim: the builder, the chip models' typed values and fault injection, seen through the
library as a user's test would."""

import time

import pytest

import kalo
import kalo.sim
from kalo.sim import Fault, SimulatedBridge


def test_builder_places_chosen_chips():
    thermometer = kalo.sim.Ds1631Model()
    builder = SimulatedBridge.Builder().withChip(thermometer, 0x4B).withChip("PCF8574A", 0x3F)
    with builder.timeScale(0.01).build() as sim, kalo.Bridge(sim.devicePath()) as bridge:
        assert bridge.scan() == [0x3F, 0x4B]
        assert sim.chip(0x4B) is thermometer
        assert isinstance(sim.chip(0x3F), kalo.sim.Pcf8574aModel)
        assert [(a, c.typeName()) for a, c in sim.chips()] == [(0x3F, "pcf8574a"), (0x4B, "ds1631")]
        assert thermometer.address() == 0x4B and thermometer.addressRange() == (0x48, 0x4F)
        sim.addChip("24xx00", 0x50)
        assert bridge.probe(0x57)  # the 24xx00 answers its whole range
        sim.removeChip(0x3F)
        assert not bridge.probe(0x3F)
        with pytest.raises(KeyError):
            sim.chip(0x10)
        with pytest.raises(ValueError):
            sim.addChip("ds1631", 0x20)  # outside its range
    assert sim.closed
    with pytest.raises(ValueError):
        sim.devicePath()


@pytest.mark.parametrize("bad", [
    lambda: SimulatedBridge.Builder().withChip("lm75", 0x48),
    lambda: SimulatedBridge.Builder().withChip("ds1631", 0x48).withChip("ds1775", 0x48).build(),
    lambda: kalo.sim.makeChip("nothing"),
])
def test_a_bad_setup_is_a_value_error(bad):
    with pytest.raises(ValueError):
        bad()


def test_models_give_typed_access_to_what_they_sense(sim, port):
    sim.chip(0x4A).setInputVoltage(0.5)
    assert sim.chip(0x4A).vdd() == 5.0
    assert sim.chip(0x4A).expectedCode() > 0
    # Each object is kept: destroying one closes the thread's port for all of them.
    expander, io, memory, thermometer = (kalo.clsPCF8574A_v100(), kalo.clsMCP23016_v100(),
                                         kalo.cls24xx00_v100(), kalo.clsDS1631_v100())
    sim.chip(0x38).setExternalLevels(0x0F)
    assert expander.PCF8574A_Port == 0x0F
    sim.chip(0x20).setExternalLevels(0, 0x81)
    assert io.Register_GP0 == 0x81
    eeprom = sim.chip(0x55)
    eeprom.setContents(bytes(range(16)))
    assert eeprom.contents() == bytes(range(16))
    assert memory.Byte_Read(0x0E) == 14
    sim.chip(0x48).setThRegister(0x2000)
    assert thermometer.Register_TH_Read().dblTemperature_degC == 32.0
    sim.chip(0x48).powerCycle()
    assert sim.chip(0x48).temperatureRegister() == 0xC400


def test_faults_strike_as_aimed(sim):
    with kalo.Bridge(sim.devicePath()) as bridge:
        third = sim.inject(Fault.failStatus(0x80).nthMatch(3))
        bridge.start()
        bridge.start()
        with pytest.raises(kalo.Error) as failed:
            bridge.start()
        assert failed.value.number == kalo.START_CONDITION_FAILED
        assert sim.faultHits(third) == 1 and not sim.faultArmed(third)
        sim.inject(Fault.nackByte(0x90))
        assert bridge.sendByte(0x90) == kalo.NACK
        late = sim.inject(Fault.delayReply(0x82, milliseconds=20))
        bridge.stop()  # within the reply window
        assert sim.faultHits(late) == 1
        sim.inject(Fault.cutReply(0x91))
        bridge.start()
        with pytest.raises(kalo.Error) as cut:
            bridge.sendByte(0x90)
        assert cut.value.number == kalo.SERIAL_COMMUNICATION_TIMEOUT
        always = sim.inject(Fault.failStatus(0x82, 0x02).always())
        for _ in range(3):
            with pytest.raises(kalo.Error):
                bridge.stop()
        assert sim.faultHits(always) == 3
        sim.clearFaults()
        bridge.stop()
        assert Fault.noReply(0x82).kind == kalo.sim.FaultKind.NoReply


def test_time_scale_and_state_are_visible(sim):
    assert sim.timeScale == 0.01
    sim.timeScale = 0.5
    assert sim.timeScale == 0.5
    assert not sim.paced
    served = sim.commandsServed()
    with kalo.Bridge(sim.devicePath()) as bridge:
        bridge.start()
        assert sim.busState() == kalo.sim.BusState.Started
        bridge.stop()
    assert sim.commandsServed() == served + 2
    assert sim.connected()
    assert "24xx00" in kalo.sim.knownChipTypes()


def test_line_limits_are_off_by_default_and_a_full_buffer_loses_bytes():
    with SimulatedBridge.Builder().withDefaultChips().timeScale(0.01).build() as sim:
        assert (sim.rxBuffer, sim.busTime, sim.latency, sim.bytesDropped()) == (0, 0.0, 0.0, 0)
    builder = SimulatedBridge.Builder().withDefaultChips().rxBuffer(4).busTime(2000).latency(0.5)
    with builder.build() as sim:
        assert (sim.rxBuffer, sim.busTime, sim.latency) == (4, 2000.0, 0.5)
        import os, time
        fd = os.open(sim.devicePath(), os.O_RDWR | os.O_NOCTTY)
        try:
            os.write(fd, bytes([0xB0] * 12))
            time.sleep(0.1)
            assert len(os.read(fd, 64)) == 5  # one taken at once, four waiting, seven lost
        finally:
            os.close(fd)
        assert sim.bytesDropped() == 7
        with pytest.raises(ValueError):
            sim.latency = -1


def test_chips_behind_a_multiplexer_by_address_text_and_what_they_sense():
    builder = (SimulatedBridge.Builder().withChip("tca9548a", 0x70)
               .withChip("ds1775", "0x70/0/0x49").withChipSpec("ds1775@0x70/1/0x49")
               .withChipSpec("pcf8574a@0x38").timeScale(0.01))
    with builder.build() as sim, kalo.SMBus(sim.devicePath()) as bus:
        mux = sim.chip(0x70)
        assert isinstance(mux, kalo.sim.Tca9548aModel) and mux.channels() == 8
        assert [(where, c.typeName()) for where, c in sim.placedChips()] == [
            ("0x38", "pcf8574a"), ("0x70", "tca9548a"), ("0x70/0/0x49", "ds1775"),
            ("0x70/1/0x49", "ds1775")]
        assert [a for a, _ in sim.chips()] == [0x38, 0x70]  # the bridge's own segment
        assert sim.chip("0x70/1/0x49").chipAddress() == "0x70/1/0x49"
        assert sim.sense("0x70/0/0x49", "temperature", 30.5) == (
            "ds1775@0x70/0/0x49 temperature 30.5 degC")
        assert sim.sense("0x70/1/0x49", "temperature", "-10") == (
            "ds1775@0x70/1/0x49 temperature -10 degC")
        sim.chip("0x38").sense("pins", "0x0f")
        assert sim.chip(0x38).externalLevels() == 0x0F
        assert sim.describeSensed().splitlines() == [
            "pcf8574a@0x38 pins 0x0F", "ds1775@0x70/0/0x49 temperature 30.5 degC",
            "ds1775@0x70/1/0x49 temperature -10 degC"]
        assert sim.chip("0x70/0/0x49").sensed()[0]["quantity"] == "temperature"
        time.sleep(0.05)  # a conversion of each
        readings = {}
        for channel in (0, 1):
            bus.write_byte(0x70, 1 << channel)
            assert mux.control() == 1 << channel
            word = bus.read_i2c_block_data(0x49, 0x00, 2)
            readings[channel] = ((word[0] << 8 | word[1]) - (0x10000 if word[0] & 0x80 else 0)) / 256
        assert readings == {0: 30.5, 1: -10.0}
        mux.reset()
        assert bus.read_byte(0x70) == 0x00
        for bad in (lambda: sim.sense("0x70/2/0x49", "temperature", 1),
                    lambda: sim.sense("0x70/1/0x49", "temperature", 200),
                    lambda: sim.sense("0x70", "temperature", 1),
                    lambda: sim.chip("0x70/1/0x49").sense("humidity", 50),
                    lambda: sim.chip("0x70/9/0x49"),
                    lambda: SimulatedBridge.Builder().withChipSpec("ds1775@0x71/1/0x49").build(),
                    lambda: SimulatedBridge.Builder().withChipSpec("lm75@0x48")):
            with pytest.raises(ValueError):
                bad()
        with pytest.raises(KeyError):
            sim.chip("0x70/2/0x49")
    assert "temperature" in kalo.sim.quantityTable()
    assert "tca9548a" in kalo.sim.chipTypeNames()
