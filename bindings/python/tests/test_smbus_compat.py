"""kalo.SMBus has smbus2's shape: each method shape as a call, the bus it drives and the value
it returns; the errors as OSError with the kernel's errno; and the installed smbus2 itself as
the oracle for names, parameters and i2c_msg's behaviour."""

import errno
import os
import inspect
import re

import pytest

import kalo

try:
    import smbus2
except ImportError:  # python3-smbus2 not installed: the oracle tests skip
    smbus2 = None


def eeprom(sim, contents):
    sim.chip(0x50).setContents(bytes(contents) + bytes(16 - len(contents)))


# (name, call, the bus it drives, the value returned, a check of the chips afterwards)
CALLS = [
    ("write_quick", lambda bus: bus.write_quick(0x38),
     "S 0x38 W ACK P", None, None),
    ("read_byte", lambda bus: bus.read_byte(0x38),
     "S 0x38 R ACK 0xFF NACK P", 0xFF, None),
    ("write_byte", lambda bus: bus.write_byte(0x38, 0x0F),
     "S 0x38 W ACK 0x0F ACK P", None, lambda sim: sim.chip(0x38).latch() == 0x0F),
    ("read_byte_data", lambda bus: bus.read_byte_data(0x20, 0x06),
     "S 0x20 W ACK 0x06 ACK Sr 0x20 R ACK 0xFF NACK P", 0xFF, None),
    ("write_byte_data", lambda bus: bus.write_byte_data(0x20, 0x06, 0x0F),
     "S 0x20 W ACK 0x06 ACK 0x0F ACK P", None, lambda sim: sim.chip(0x20).reg(0x06) == 0x0F),
    ("read_word_data", lambda bus: bus.read_word_data(0x49, 0x03),
     "S 0x49 W ACK 0x03 ACK Sr 0x49 R ACK 0x50 ACK 0x00 NACK P", 0x0050, None),
    ("write_word_data", lambda bus: bus.write_word_data(0x49, 0x03, 0x0051),
     "S 0x49 W ACK 0x03 ACK 0x51 ACK 0x00 ACK P", None,
     lambda sim: sim.chip(0x49).tOsRegister() == 0x5100),
    ("process_call", lambda bus: bus.process_call(0x49, 0x02, 0x004B),
     "S 0x49 W ACK 0x02 ACK 0x4B ACK 0x00 ACK Sr 0x49 R ACK 0x4B ACK 0x00 NACK P", 0x004B, None),
    ("read_block_data", lambda bus: bus.read_block_data(0x50, 0x00),
     "S 0x50 W ACK 0x00 ACK Sr 0x50 R ACK 0x03 ACK 0x11 ACK 0x22 ACK 0x33 NACK P",
     [0x11, 0x22, 0x33], None),
    ("write_block_data", lambda bus: bus.write_block_data(0x38, 0x12, [0x34, 0x56]),
     "S 0x38 W ACK 0x12 ACK 0x02 ACK 0x34 ACK 0x56 ACK P", None,
     lambda sim: sim.chip(0x38).latch() == 0x56),
    ("block_process_call", lambda bus: bus.block_process_call(0x38, 0x05, [0x01]),
     "S 0x38 W ACK 0x05 ACK 0x01 ACK 0x01 ACK Sr 0x38 R ACK 0x01 ACK 0x01 NACK P", [0x01], None),
    ("read_i2c_block_data", lambda bus: bus.read_i2c_block_data(0x50, 0x01, 3),
     "S 0x50 W ACK 0x01 ACK Sr 0x50 R ACK 0x11 ACK 0x22 ACK 0x33 NACK P", [0x11, 0x22, 0x33],
     None),
    ("write_i2c_block_data", lambda bus: bus.write_i2c_block_data(0x20, 0x06, [0x0F, 0xF0]),
     "S 0x20 W ACK 0x06 ACK 0x0F ACK 0xF0 ACK P", None,
     lambda sim: (sim.chip(0x20).reg(0x06), sim.chip(0x20).reg(0x07)) == (0x0F, 0xF0)),
    ("keyword arguments and force",
     lambda bus: bus.read_byte_data(i2c_addr=0x20, register=0x07, force=True),
     "S 0x20 W ACK 0x07 ACK Sr 0x20 R ACK 0xFF NACK P", 0xFF, None),
]


@pytest.mark.parametrize("name, call, wire, result, check", CALLS, ids=[c[0] for c in CALLS])
def test_each_method_drives_the_bus_as_smbus_defines(sim, recorder, name, call, wire, result,
                                                     check):
    eeprom(sim, [0x03, 0x11, 0x22, 0x33])
    with kalo.SMBus(sim.devicePath()) as bus:
        assert call(bus) == result
    assert recorder.take() == wire
    if check:
        assert check(sim)


def test_i2c_rdwr_runs_messages_as_one_transaction(sim, recorder):
    with kalo.SMBus(sim.devicePath()) as bus:
        register = kalo.i2c_msg.write(0x48, [0xAA])
        reading = kalo.i2c_msg.read(0x48, 2)
        assert bus.i2c_rdwr(register, reading) is None
    assert recorder.take() == "S 0x48 W ACK 0xAA ACK Sr 0x48 R ACK 0xC4 ACK 0x00 NACK P"
    assert list(reading) == [0xC4, 0x00]
    assert bytes(reading) == b"\xc4\x00" and len(reading) == 2


def test_pec_is_sent_and_checked(sim, recorder):
    eeprom(sim, [0x00, 0x00])
    with kalo.SMBus(sim.devicePath()) as bus:
        assert bus.pec == 0
        bus.pec = True
        assert bus.pec == 1
        bus.write_byte(0x38, 0x80)
        # CRC-8 (0x07) over the address byte 0x70 and 0x80.
        assert recorder.take() == "S 0x38 W ACK 0x80 ACK 0x%02X ACK P" % crc8([0x70, 0x80])
        with pytest.raises(OSError) as wrong:
            bus.read_byte_data(0x50, 0x00)  # the EEPROM sends no PEC: the next byte is 0x00
        assert wrong.value.errno == errno.EBADMSG
        assert wrong.value.number == kalo.TRANSFER_PEC_MISMATCH
        bus.close()
        assert bus.pec == 0  # as smbus2: closing switches PEC off


def crc8(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


# (call, errno, library number): each failure as OSError, as a kernel adapter reports it.
FAILURES = [
    (lambda bus, sim: bus.read_byte(0x11), errno.ENXIO, kalo.TRANSFER_ADDRESS_NACK),
    (lambda bus, sim: bus.write_byte_data(0x48, 0xEE, 1), errno.EIO,
     kalo.TRANSFER_DATA_NACK),
    (lambda bus, sim: bus.read_byte(0x80), errno.EINVAL, kalo.TRANSFER_INVALID_REQUEST),
    (lambda bus, sim: (eeprom(sim, [0x00]), bus.read_block_data(0x50, 0)), errno.EPROTO,
     kalo.TRANSFER_BAD_BLOCK_LENGTH),
    (lambda bus, sim: (sim.inject(kalo.sim.Fault.noReply(0x80)), bus.read_byte(0x38)),
     errno.ETIMEDOUT, kalo.SERIAL_COMMUNICATION_TIMEOUT),
    (lambda bus, sim: (sim.inject(kalo.sim.Fault.failStatus(0x80)), bus.read_byte(0x38)),
     errno.EIO, kalo.START_CONDITION_FAILED),
    (lambda bus, sim: (bus.close(), bus.read_byte(0x38)), errno.EBADF,
     kalo.SERIAL_PORT_NOT_OPEN),
    (lambda bus, sim: (sim.hangUp(), bus.read_byte(0x38)), errno.ENODEV,
     kalo.SERIAL_DEVICE_DISCONNECTED),
]


@pytest.mark.parametrize("call, code, number", FAILURES,
                         ids=[errno.errorcode[f[1]] for f in FAILURES])
def test_failures_raise_oserror_with_the_kernels_errno(sim, call, code, number):
    bus = kalo.SMBus(sim.devicePath())
    with pytest.raises(OSError) as failure:
        call(bus, sim)
    assert failure.value.errno == code
    assert isinstance(failure.value, kalo.SMBusError) and isinstance(failure.value, kalo.Error)
    assert failure.value.number == number
    assert failure.value.source.startswith("SMBus: ") or failure.value.source.startswith("Bridge")
    assert str(failure.value).startswith("[Errno %d] " % code)
    bus.close()


def test_bad_arguments_are_refused_before_the_bus(sim, recorder):
    with kalo.SMBus(sim.devicePath()) as bus:
        with pytest.raises(ValueError):
            bus.write_block_data(0x38, 0, list(range(33)))
        with pytest.raises(ValueError):
            bus.write_i2c_block_data(0x38, 0, list(range(33)))
        with pytest.raises(ValueError):
            bus.read_i2c_block_data(0x50, 0, 33)
        with pytest.raises(ValueError):
            bus.write_byte_data(0x38, 0, 256)
        with pytest.raises(TypeError):
            kalo.SMBus(1.5)
    assert recorder.take() == ""


@pytest.fixture
def no_bus_variables(monkeypatch):
    """An environment that names no bridge for any bus."""
    for name in list(os.environ):
        if name == "KALO_PORT" or name.startswith("KALO_BUS_"):
            monkeypatch.delenv(name)
    return monkeypatch


def test_bus_numbers_are_the_bridges_of_kalo_bus_n_else_kalo_port(sim, no_bus_variables):
    env = no_bus_variables
    for bus in (1, "/dev/i2c-1", "/dev/i2c/1"):
        with pytest.raises(OSError) as unnamed:
            kalo.SMBus(bus)
        assert unnamed.value.number == kalo.SERIAL_CANNOT_OPEN
        assert "KALO_BUS_1" in unnamed.value.description
        assert "KALO_PORT" in unnamed.value.description

    env.setenv("KALO_PORT", sim.devicePath())  # one bridge serves every bus number
    for bus in (1, 0, 42, "/dev/i2c-1", "/dev/i2c/7"):
        with kalo.SMBus(bus) as smbus:
            assert smbus.read_byte(0x38) == 0xFF
    assert kalo.busBridge(3).variable == "KALO_PORT"

    # A bus's own variable comes first: a port number there keeps MapCommunicationPort's meaning.
    kalo.MapCommunicationPort(9, sim.devicePath())
    env.setenv("KALO_PORT", "/dev/kalo-no-such-bridge")
    env.setenv("KALO_BUS_2", "9")
    try:
        with kalo.SMBus(2) as smbus:
            assert smbus.read_byte_data(0x20, 0x06) == 0xFF
        assert (kalo.busBridge(2).portNumber, kalo.busBridge(2).variable) == (9, "KALO_BUS_2")
    finally:
        kalo.MapCommunicationPort(9, "")
    with pytest.raises(OSError):
        kalo.SMBus(3)  # KALO_PORT's bridge, which is not there
    for value in ("0", "256", "usb:"):
        env.setenv("KALO_BUS_2", value)
        with pytest.raises(OSError) as bad:
            kalo.SMBus(2)
        assert "KALO_BUS_2" in bad.value.description
    with pytest.raises(OSError):
        kalo.SMBus(-1)
    with pytest.raises(TypeError):
        kalo.SMBus(True)


def test_opened_from_a_bridge_a_path_or_later(sim):
    with kalo.Bridge(sim.devicePath()) as bridge:
        bus = kalo.SMBus(bridge)
        assert bus.read_byte(0x38) == 0xFF
        bus.close()
        assert bridge.probe(0x38)  # a shared Bridge stays open
    bus = kalo.SMBus()
    bus.open(sim.devicePath())
    assert bus.read_byte_data(0x20, 0x06) == 0xFF
    bus.close()
    # A device that cannot be opened gives the system's own errno, as smbus2's open does
    # (ENOENT here; EACCES for one the user may not open).
    with pytest.raises(OSError) as missing:
        kalo.SMBus("/dev/kalo-no-such-bridge")
    assert missing.value.errno == errno.ENOENT
    assert missing.value.number == kalo.SERIAL_CANNOT_OPEN
    assert "kalo ports" in missing.value.description


def parameters(function):
    """A pybind11 function's parameter names, from its signature line."""
    line = next(l for l in function.__doc__.splitlines() if "(self" in l)
    inner = line[line.index("(") + 1:line.rindex(") ->")]
    return [re.match(r"\s*\*?\*?(\w+)", part).group(1) for part in inner.split(",")]


SMBUS_METHODS = ["__init__", "open", "close", "enable_pec", "write_quick", "read_byte", "write_byte",
                 "read_byte_data", "write_byte_data", "read_word_data", "write_word_data",
                 "process_call", "read_block_data", "write_block_data", "block_process_call",
                 "read_i2c_block_data", "write_i2c_block_data", "i2c_rdwr"]


@pytest.mark.skipif(smbus2 is None, reason="python3-smbus2 is not installed")
@pytest.mark.parametrize("name", SMBUS_METHODS)
def test_method_parameters_match_smbus2(name):
    expected = list(inspect.signature(getattr(smbus2.SMBus, name)).parameters)
    got = parameters(getattr(kalo.SMBus, name))
    if name == "i2c_rdwr":
        assert expected == ["self", "i2c_msgs"] and got == ["self", "args"]
    else:
        assert got == expected


@pytest.mark.skipif(smbus2 is None, reason="python3-smbus2 is not installed")
@pytest.mark.parametrize("make", [
    lambda m: m.write(0x48, [1, 2, 0xFF]),
    lambda m: m.write(0x50, b"\x00\x10"),
    lambda m: m.write(0x21, "AZ"),
    lambda m: m.read(0x48, 3),
], ids=["list", "bytes", "str", "read"])
def test_i2c_msg_behaves_as_smbus2s(make):
    ours, theirs = make(kalo.i2c_msg), make(smbus2.i2c_msg)
    assert (ours.addr, ours.flags, ours.len) == (theirs.addr, theirs.flags, theirs.len)
    assert list(ours) == list(theirs)
    assert bytes(ours) == bytes(theirs)
    assert len(ours) == len(theirs)
    assert repr(ours) == repr(theirs)
    assert str(ours) == str(theirs)


@pytest.fixture
def register_chip():
    """The generic register chip at 0x30, for transfers no real chip model offers."""
    chip = kalo.sim.RegisterChipModel()
    with kalo.sim.SimulatedBridge.Builder().withChip(chip, 0x30).build() as bridge:
        yield bridge, chip


def test_process_calls_and_blocks_against_python_hooks(register_chip):
    sim, chip = register_chip
    chip.setProcessCall(0x10, lambda command, value: (value * 3) & 0xFFFF)
    chip.setBlockProcessCall(0x11, lambda command, data: list(reversed(data)))
    chip.setBlock(0x12, b"\x01\x02\x03")
    chip.setBytes(0x40, [0xAA, 0xBB, 0xCC])
    with kalo.SMBus(sim.devicePath()) as bus:
        assert bus.process_call(0x30, 0x10, 0x1234) == 0x369C
        assert bus.block_process_call(0x30, 0x11, [1, 2, 3, 4]) == [4, 3, 2, 1]
        assert bus.read_block_data(0x30, 0x12) == [1, 2, 3]
        bus.write_block_data(0x30, 0x12, [9, 8])
        assert chip.block(0x12) == b"\x09\x08"
        assert bus.read_i2c_block_data(0x30, 0x40, 3) == [0xAA, 0xBB, 0xCC]
        assert bus.read_word_data(0x30, 0x40) == 0xBBAA


def test_pec_both_ways_with_a_chip_that_speaks_it(register_chip):
    sim, chip = register_chip
    chip.pec(True)
    chip.setReadLength(0x20, 2)
    with kalo.SMBus(sim.devicePath()) as bus:
        bus.pec = 1
        bus.write_word_data(0x30, 0x20, 0xBEEF)
        assert chip.word(0x20) == 0xBEEF and chip.pecErrors() == 0
        assert bus.read_word_data(0x30, 0x20) == 0xBEEF
        bus.write_byte_data(0x30, 0x22, 0x5A)
        assert chip.reg(0x22) == 0x5A


def test_the_details_scripts_read_fd_funcs_force_and_smbus_defaults(sim, recorder):
    smbus2 = pytest.importorskip("smbus2")
    with kalo.SMBus(sim.devicePath(), force=True) as bus:
        assert bus.fd is None  # no i2c-dev file behind a bridge, and never the serial line's
        assert bus.force is True
        funcs = bus.funcs
        assert isinstance(funcs, smbus2.I2cFunc)
        for offered in (smbus2.I2cFunc.I2C, smbus2.I2cFunc.NOSTART, smbus2.I2cFunc.SMBUS_PEC,
                        smbus2.I2cFunc.SMBUS_QUICK, smbus2.I2cFunc.SMBUS_READ_BLOCK_DATA,
                        smbus2.I2cFunc.SMBUS_BLOCK_PROC_CALL,
                        smbus2.I2cFunc.SMBUS_WRITE_I2C_BLOCK):
            assert funcs & offered, offered
        assert not funcs & smbus2.I2cFunc.ADDR_10BIT
        assert not funcs & smbus2.I2cFunc.PROTOCOL_MANGLING
        # smbus's (the C module's) read_i2c_block_data reads 32 bytes when no length is given.
        assert len(bus.read_i2c_block_data(0x50, 0x00)) == 32
        # i2c_rdwr carries messages far beyond an SMBus block.
        write, read = kalo.i2c_msg.write(0x50, [0x00]), kalo.i2c_msg.read(0x50, 300)
        bus.i2c_rdwr(write, read)
        assert len(list(read)) == 300
    with pytest.raises(OSError) as closed:
        bus.funcs
    assert closed.value.errno == errno.EBADF
