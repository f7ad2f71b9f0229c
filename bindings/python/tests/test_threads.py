"""The GIL is released while the library waits for the bridge, and the legacy classes' port
belongs to the thread that opened it.

The strongest proof of the release: a Python trace hook on the simulated bridge runs on the
simulator's thread before each reply goes out, so it needs the GIL while the calling thread is
inside the library waiting for that reply. Were the GIL held, the reply would never come and
every call would end in SERIAL_COMMUNICATION_TIMEOUT."""

import queue
import threading
import time

import pytest

import kalo
import kalo.sim


def legacy_method(sim):
    chip = kalo.clsDS1631_v100()
    return chip.Register_Temperature_Read().bytRawTemperatureSensorRegister_MSB


def legacy_property_get(sim):
    return kalo.clsMCP23016_v100().Register_IODIR0


def legacy_property_set(sim):
    expander = kalo.clsPCF8574A_v100()
    expander.PCF8574A_Port = 0x5A
    return sim.chip(0x38).latch()


def eeprom_write_polling(sim):
    memory = kalo.cls24xx00_v100()
    memory.Byte_Write(0x02, 0x77)
    return sim.chip(0x50).byteAt(0x02)


def bridge_transfer(sim):
    reading = kalo.i2c_msg.read(0x48, 2)
    with kalo.Bridge(sim.devicePath()) as bridge:
        bridge.transfer([kalo.i2c_msg.write(0x48, [0xAA]), reading])
    return list(reading)[0]


def smbus_call(sim):
    with kalo.SMBus(sim.devicePath()) as bus:
        return bus.read_byte_data(0x20, 0x06)


CALLS = [
    (legacy_method, 0xC4),
    (legacy_property_get, 0xFF),
    (legacy_property_set, 0x5A),
    (eeprom_write_polling, 0x77),
    (bridge_transfer, 0xC4),
    (smbus_call, 0xFF),
]


@pytest.fixture
def python_hook(sim):
    """A trace hook doing some Python work for every command the bridge serves."""
    seen = []

    def hook(entry):
        seen.append(sum(range(100)) and entry.command[0])

    sim.setTraceHook(hook)
    yield seen
    sim.setTraceHook(None)


@pytest.mark.parametrize("call, expected", CALLS, ids=[c[0].__name__ for c in CALLS])
def test_python_runs_on_other_threads_while_a_call_waits(sim, port, python_hook, call,
                                                          expected):
    if call in (bridge_transfer, smbus_call):
        port.CommunicationPort_Close()  # these open the device themselves
    assert call(sim) == expected
    assert python_hook  # the hook ran for each command, while this thread waited


def test_each_thread_has_its_own_legacy_port():
    builder = lambda t: (kalo.sim.SimulatedBridge.Builder().withDefaultChips()  # noqa: E731
                         .timeScale(0.01).build())
    sims = [builder(0), builder(1)]
    results = queue.Queue()

    def reader(index, temperature):
        try:
            model = sims[index].chip(0x48)
            model.setTemperature(temperature)
            kalo.MapCommunicationPort(20 + index, sims[index].devicePath())
            port = kalo.clsSerialPort_v100()
            port.CommunicationPort_OpenByPortNumber(20 + index)
            chip = kalo.clsDS1631_v100()
            chip.TemperatureConversion_Start()
            deadline = time.monotonic() + 60
            reading = chip.Register_Temperature_Read()
            while reading.dblTemperature_degC == -60.0 and time.monotonic() < deadline:
                reading = chip.Register_Temperature_Read()  # until the first conversion
            results.put((index, reading.dblTemperature_degC))
            port.CommunicationPort_Close()
        except Exception as error:  # reported to the main thread
            results.put((index, error))

    threads = [threading.Thread(target=reader, args=(i, t)) for i, t in ((0, 21.5), (1, -3.0))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    assert sorted(results.get_nowait() for _ in threads) == [(0, 21.5), (1, -3.0)]
    for sim in sims:
        sim.close()


def test_a_legacy_object_uses_the_port_of_the_thread_that_calls_it(sim, port):
    chip = kalo.clsPCF8574A_v100()
    assert chip.PCF8574A_Port == 0xFF  # this thread's port is open
    outcome = queue.Queue()

    def elsewhere():
        try:
            outcome.put(chip.PCF8574A_Port)
        except kalo.Error as error:
            outcome.put(error.number)

    thread = threading.Thread(target=elsewhere)
    thread.start()
    thread.join(60)
    assert outcome.get_nowait() == kalo.SERIAL_PORT_NOT_OPEN  # that thread opened none
    assert chip.PCF8574A_Port == 0xFF


def test_one_bridge_serves_several_threads_atomically(sim):
    sim.chip(0x50).setContents(bytes(range(0x10, 0x20)))
    failures = []
    with kalo.Bridge(sim.devicePath()) as bridge:
        bus = kalo.SMBus(bridge)

        def worker(offset):
            try:
                for i in range(30):
                    register = (offset + i) % 16
                    assert bus.read_byte_data(0x50, register) == 0x10 + register
            except Exception as error:
                failures.append(error)

        threads = [threading.Thread(target=worker, args=(n,)) for n in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(120)
    assert failures == []
