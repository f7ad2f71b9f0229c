"""Every failure reaches Python as kalo.Error with the C++ error's number, source and
description; a table of failures of each layer against the simulated bridge."""

import errno
import os
import pickle

import pytest

import kalo
import kalo.sim


def ds1631_absent(sim, port):
    chip = kalo.clsDS1631_v100()
    chip.DeviceAddress = 0x4C
    chip.Register_Temperature_Read()


def start_fails(sim, port):
    sim.inject(kalo.sim.Fault.failStatus(0x80))
    kalo.clsVantor_v100().StartCondition()


def reply_never_comes(sim, port):
    sim.inject(kalo.sim.Fault.noReply(0x81))
    kalo.clsVantor_v100().RepeatedStartCondition()


def adapter_unplugged(sim, port):
    sim.hangUp()
    kalo.clsPCF8574A_v100().PCF8574A_Port


def port_number_zero(sim, port):
    port.CommunicationPortNumber = 0


def not_a_serial_device(sim, port):
    port.CommunicationPort_Close()
    kalo.MapCommunicationPort(8, os.devnull)
    try:
        kalo.clsSerialPort_v100().CommunicationPort_OpenByPortNumber(8)
    finally:
        kalo.MapCommunicationPort(8, "")


def eeprom_stays_busy(sim, port):
    sim.chip(0x50).holdBusy(True)
    kalo.cls24xx00_v100().Byte_Write(0x00, 0x01)


def bridge_cannot_open(sim, port):
    kalo.Bridge("/dev/kalo-no-such-bridge")


def bridge_address_nack(sim, port):
    port.CommunicationPort_Close()
    with kalo.Bridge(sim.devicePath()) as bridge:
        bridge.transfer([kalo.i2c_msg.write(0x11, [0])])


def bridge_port_in_use(sim, port):
    kalo.Bridge(sim.devicePath())  # the legacy port holds it


def bridge_closed(sim, port):
    port.CommunicationPort_Close()
    bridge = kalo.Bridge(sim.devicePath())
    bridge.close()
    bridge.start()


FAILURES = [
    (ds1631_absent, kalo.SLAVE_DID_NOT_ACKNOWLEDGE, "clsDS1631_v100: Register_Temperature_Read"),
    (start_fails, kalo.START_CONDITION_FAILED, "clsVantor_v100: StartCondition"),
    (reply_never_comes, kalo.SERIAL_COMMUNICATION_TIMEOUT,
     "clsVantor_v100: RepeatedStartCondition"),
    (adapter_unplugged, kalo.SERIAL_DEVICE_DISCONNECTED,
     "clsPCF8574A_v100: Property Get PCF8574A_Port"),
    (port_number_zero, kalo.SERIAL_INVALID_PORT_NUMBER,
     "clsSerialPort_v100: Property Let CommunicationPortNumber"),
    (not_a_serial_device, kalo.SERIAL_NOT_A_SERIAL_DEVICE,
     "clsSerialPort_v100: CommunicationPort_OpenByPortNumber"),
    (eeprom_stays_busy, kalo.SLAVE_DID_NOT_ACKNOWLEDGE, "cls24xx00_v100: Byte_Write"),
    (bridge_cannot_open, kalo.SERIAL_CANNOT_OPEN, "Bridge: open"),
    (bridge_address_nack, kalo.TRANSFER_ADDRESS_NACK, "Bridge: transfer"),
    (bridge_port_in_use, kalo.SERIAL_PORT_IN_USE, "Bridge: open"),
    (bridge_closed, kalo.SERIAL_PORT_NOT_OPEN, "Bridge: start"),
]


@pytest.mark.parametrize("fail, number, source", FAILURES, ids=[f[0].__name__ for f in FAILURES])
def test_failures_carry_number_and_source(sim, port, fail, number, source):
    with pytest.raises(kalo.Error) as failure:
        fail(sim, port)
    error = failure.value
    assert type(error) is kalo.Error
    assert error.number == number
    assert error.source == source
    assert error.description
    assert str(error) == "%s: %s (0x%08X)" % (source, error.description, number)
    fixed = kalo.errorDescription(number)
    if fixed:  # the library's own numbers have one description each
        assert error.description == fixed


def test_numbers_are_those_of_the_cpp_library():
    assert kalo.SLAVE_DID_NOT_ACKNOWLEDGE == 0x8004020A
    assert kalo.ErrorNumber.SLAVE_DID_NOT_ACKNOWLEDGE is kalo.SLAVE_DID_NOT_ACKNOWLEDGE
    assert [int(n) for n in kalo.SerialErrorNumber] == list(range(0x80040301, 0x8004030D))
    assert [int(n) for n in kalo.TransferErrorNumber] == list(range(0x80040401, 0x8004040A))
    assert [int(n) for n in kalo.ChipErrorNumber] == [0x80040501, 0x80040502]
    assert [int(n) for n in kalo.RuntimeErrorNumber] == [0x800403F1, 0x800403F2, 0x800403F3,
                                                         0x800403F4]
    assert len(kalo.ErrorNumber) == 15


@pytest.mark.parametrize("kind, number, source", [
    ("kalo", kalo.SERIAL_READ_FAILED, "test: source"),
    ("runtime_error", kalo.RUNTIME_INTERNAL_ERROR, "kalo"),
    ("bad_alloc", kalo.RUNTIME_OUT_OF_MEMORY, "kalo"),
    ("anything else", kalo.RUNTIME_INTERNAL_ERROR, "kalo"),
])
def test_every_cpp_exception_becomes_kalo_error(kind, number, source):
    with pytest.raises(kalo.Error) as failure:
        kalo._throw_cpp_exception(kind)
    assert type(failure.value) is kalo.Error
    assert (failure.value.number, failure.value.source) == (number, source)


def test_errors_pickle_and_subclass_as_python_exceptions():
    error = kalo.Error(kalo.SLAVE_DID_NOT_ACKNOWLEDGE, "here", "there")
    copy = pickle.loads(pickle.dumps(error))
    assert (copy.number, copy.source, copy.description) == (error.number, "here", "there")
    smbus = kalo.SMBusError(errno.ENXIO, kalo.TRANSFER_ADDRESS_NACK, "SMBus: x", "no chip")
    copy = pickle.loads(pickle.dumps(smbus))
    assert (copy.errno, copy.number, copy.description) == (errno.ENXIO, smbus.number, "no chip")
    assert isinstance(copy, OSError) and isinstance(copy, kalo.Error)
    assert issubclass(kalo.Error, Exception) and not issubclass(kalo.Error, OSError)
