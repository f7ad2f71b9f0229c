"""kalo.Bridge: its own port, the bus primitives, transactions, probe and scan, against the
simulated bridge, judged by the bus the simulator saw."""

import pytest

import kalo


def test_primitives_compose_a_transaction(sim, recorder):
    with kalo.Bridge(sim.devicePath()) as bridge:
        bridge.start()
        assert bridge.sendByte(0x90) == kalo.ACK
        assert bridge.sendByte(0xAA) == kalo.ACK
        bridge.repeatedStart()
        bridge.sendByteNoAckCheck(0x91)
        assert bridge.slaveAcknowledge() == kalo.ACK
        assert bridge.receiveByteWithAck() == 0xC4
        assert bridge.receiveByte() == 0x00
        bridge.masterNack()
        bridge.stop()
        bridge.start()
        assert bridge.sendByte(0x22) == kalo.NACK  # nothing at 0x11
        bridge.busReset()
    assert recorder.take() == ("S 0x48 W ACK 0xAA ACK Sr 0x48 R ACK 0xC4 ACK 0x00 NACK P "
                               "S 0x11 W NACK reset")


def test_transfer_fills_read_messages_and_stops_after_a_failure(sim, recorder):
    sim.chip(0x50).setContents(bytes([3, 0xA, 0xB, 0xC]) + bytes(12))
    with kalo.Bridge(sim.devicePath()) as bridge:
        pointer, block = kalo.i2c_msg.write(0x50, [0]), kalo.i2c_msg.read(0x50, 1)
        block.flags |= kalo.I2C_M_RECV_LEN  # the first byte is the count
        bridge.transfer([pointer, block])
        assert list(block) == [3, 0xA, 0xB, 0xC]
        assert recorder.take() == ("S 0x50 W ACK 0x00 ACK Sr 0x50 R ACK 0x03 ACK 0x0A ACK "
                                   "0x0B ACK 0x0C NACK P")
        with pytest.raises(kalo.Error) as nack:
            bridge.transfer([kalo.i2c_msg.write(0x48, [0xAA]), kalo.i2c_msg.read(0x11, 1)])
        assert nack.value.number == kalo.TRANSFER_ADDRESS_NACK
        assert recorder.take() == "S 0x48 W ACK 0xAA ACK Sr 0x11 R NACK P"


def test_probe_and_scan_find_the_chips(sim):
    with kalo.Bridge(sim.devicePath()) as bridge:
        assert bridge.scan() == [0x20, 0x38, 0x48, 0x49, 0x4A] + list(range(0x50, 0x58))
        assert bridge.scan(0x48, 0x4F, kalo.ProbeMethod.ReceiveByte) == [0x48, 0x49, 0x4A]
        assert bridge.probe(0x38, method=kalo.ProbeMethod.QuickWrite)
        assert not bridge.probe(0x39)
        with pytest.raises(kalo.Error) as bad:
            bridge.scan(0x70, 0x80)
        assert bad.value.number == kalo.TRANSFER_INVALID_REQUEST


def test_a_closed_bridge_frees_its_port(sim):
    bridge = kalo.Bridge(sim.devicePath())
    assert repr(bridge) == "<kalo.Bridge %s>" % sim.devicePath()
    assert bridge.devicePath() == sim.devicePath()
    with kalo.Bridge(sim.devicePath()) as second:  # shares the device's link
        assert second.probe(0x48)
    assert bridge.probe(0x48)
    bridge.close()
    bridge.close()  # closing twice does nothing
    assert bridge.closed
    kalo.MapCommunicationPort(11, sim.devicePath())
    try:
        with kalo.Bridge(11) as again:  # by port number
            assert again.probe(0x48)
        assert again.closed
    finally:
        kalo.MapCommunicationPort(11, "")


def test_an_unplugged_adapter_and_a_reopen(sim):
    with kalo.Bridge(sim.devicePath()) as bridge:
        bridge.reopen()  # closes and opens the same device again
        assert bridge.probe(0x48)
        sim.inject(kalo.sim.Fault.hangUp(0x80))
        with pytest.raises(kalo.Error) as gone:
            bridge.start()
        assert gone.value.number == kalo.SERIAL_DEVICE_DISCONNECTED
        with pytest.raises(kalo.Error) as still:
            bridge.stop()  # reported by every call until the device is opened again
        assert still.value.number == kalo.SERIAL_DEVICE_DISCONNECTED
        # The simulator comes back on a new terminal (an unplugged pty's number may be reused
        # by another process, so the old path is not tried again).
        sim.reconnect()
        with kalo.Bridge(sim.devicePath()) as replugged:
            assert replugged.probe(0x48)


def test_observers_see_exchanges_and_transactions(sim):
    exchanges, transactions = [], []
    with kalo.Bridge(sim.devicePath()) as bridge:
        bridge.setExchangeObserver(exchanges.append)
        bridge.setTransferObserver(transactions.append)
        reading = kalo.i2c_msg.read(0x48, 2)
        bridge.transfer([kalo.i2c_msg.write(0x48, [0xAA]), reading])
        with pytest.raises(kalo.Error):
            bridge.transfer([kalo.i2c_msg.read(0x11, 1)])
        bridge.setExchangeObserver(None)
        bridge.setTransferObserver(None)
        bridge.start()
    assert [e.command for e in exchanges[:3]] == [0x80, 0x91, 0x91]
    assert (exchanges[1].dataByte, exchanges[1].reply) == (0x90, b"\x00\x00")
    assert all(e.error is None and e.duration > 0 for e in exchanges)
    assert len(exchanges) == 8 + 3  # S, 2 sends, Sr, send, 2 receives, P; then S, send, P
    ok, failed = transactions
    assert [list(m) for m in ok.messages] == [[0xAA], [0xC4, 0x00]] and ok.error is None
    assert failed.error.number == kalo.TRANSFER_ADDRESS_NACK
    assert "0x11" in failed.error.description


def test_the_threads_exchange_observer_sees_the_legacy_classes(sim, port):
    seen = []
    kalo.SetExchangeObserver(seen.append)
    try:
        expander = kalo.clsPCF8574A_v100()
        assert expander.PCF8574A_Port == 0xFF
    finally:
        kalo.SetExchangeObserver(None)
    assert [e.command for e in seen] == [0x80, 0x91, 0xA2, 0x82]
    assert seen[2].reply == b"\x00\xff"


def test_recover_frees_a_slave_that_holds_sda(sim):
    with kalo.Bridge(sim.devicePath()) as bridge:
        sim.holdSda(0x50)
        with pytest.raises(kalo.Error):
            bridge.busReset()  # a bus reset cannot free it
        report = bridge.recover()
        assert report.freed and report.attempts == 1
        assert report.steps[0].startswith("clock nine pulses")
        assert not sim.sdaHeld()
        assert bridge.probe(0x50)


def test_a_pipelined_bridge_reads_and_fails_as_one_exchange_at_a_time(sim, recorder):
    sim.chip(0x50).setContents(bytes(range(16)))
    outcomes = []
    for pipeline in (1, 16, "4", "auto"):
        with kalo.Bridge(sim.devicePath(), pipeline=pipeline) as bridge:
            # auto's burst of acknowledge queries at open, as long as the common transactions
            assert bridge.pipeline == (16 if pipeline == "auto" else int(pipeline))
            probe = recorder.take()
            assert probe == ("" if pipeline != "auto" else " ".join(["NACK"] * 16))
            data = kalo.i2c_msg.read(0x50, 12)
            bridge.transfer([kalo.i2c_msg.write(0x50, [2]), data])
            with pytest.raises(kalo.Error) as nack:
                bridge.transfer([kalo.i2c_msg.write(0x11, [0xAA])])
            outcomes.append((list(data), nack.value.number, nack.value.source,
                             nack.value.description, recorder.take()))
    assert outcomes[0][0] == list(range(2, 14))
    sequential_bus = outcomes[0][4]
    assert sequential_bus.endswith("P S 0x11 W NACK P")
    for outcome in outcomes[1:]:
        assert outcome[:4] == outcomes[0][:4]
        # auto probes with a longer burst before a transaction that could use one.
        bus = outcome[4]
        if bus.startswith("NACK"):
            assert set(bus[:bus.index("S 0x50")].split()) == {"NACK"}
            bus = bus[bus.index("S 0x50"):]
        # With a batch deep enough, its rest went out before the NACK was seen: to no listener.
        assert bus in (sequential_bus,
                       sequential_bus.replace("0x11 W NACK P", "0x11 W NACK 0xAA NACK P"))


def test_a_pipeline_is_auto_or_a_number_of_command_bytes(sim, monkeypatch):
    for bad in (0, 257, "deep", ""):
        with pytest.raises(kalo.Error) as refused:
            kalo.Bridge(sim.devicePath(), pipeline=bad)
        assert refused.value.number == kalo.TRANSFER_INVALID_REQUEST
    with pytest.raises(TypeError):
        kalo.Bridge(sim.devicePath(), pipeline=2.5)
    monkeypatch.setenv("KALO_PIPELINE", "8")
    with kalo.Bridge(sim.devicePath()) as bridge:
        assert bridge.pipeline == 8
        assert bridge.lowLatency and bridge.latencyTimer == 0  # a pseudo-terminal has no timer
    monkeypatch.setenv("KALO_PIPELINE", "many")
    with pytest.raises(kalo.Error) as refused:
        kalo.Bridge(sim.devicePath())
    assert "KALO_PIPELINE" in refused.value.description


def test_a_message_list_that_is_no_transaction_is_refused(tmp_path):
    """None where a message belongs is a TypeError, as smbus2's; more than 42 messages are
    refused, as the kernel and the bus server refuse them. Run in a process of its own (under
    kalo run when KALO_TOOL is given, for kalo.LinuxI2cBus): a crash must not take the tests."""
    import os
    import subprocess
    import sys

    script = tmp_path / "lists.py"
    script.write_text(
        "import kalo, kalo.sim, os\n"
        "sim = kalo.sim.SimulatedBridge.Builder().withDefaultChips().build()\n"
        "bridge = kalo.Bridge(sim.devicePath())\n"
        "read = kalo.i2c_msg.read(0x50, 1)\n"
        "cases = [('[None]', lambda: bridge.transfer([None])),\n"
        "         ('[msg, None]', lambda: bridge.transfer([read, None])),\n"
        "         ('i2c_rdwr(None)', lambda: kalo.SMBus(bridge).i2c_rdwr(None)),\n"
        "         ('43', lambda: bridge.transfer([kalo.i2c_msg.read(0x50, 1)] * 43)),\n"
        "         ('42', lambda: bridge.transfer([kalo.i2c_msg.read(0x50, 1) for _ in range(42)]))]\n"
        "if os.environ.get('KALO_I2CDEV_BUS'):\n"
        "    linux = kalo.LinuxI2cBus('/dev/i2c-1')\n"
        "    cases.append(('LinuxI2cBus [None]', lambda: linux.transfer([read, None])))\n"
        "for name, call in cases:\n"
        "    try:\n"
        "        call()\n"
        "        print(name, 'done')\n"
        "    except TypeError:\n"
        "        print(name, 'TypeError')\n"
        "    except kalo.Error as e:\n"
        "        print(name, hex(e.number & 0xFFFFFFFF))\n")
    tool = os.environ.get("KALO_TOOL")
    command = [sys.executable, str(script)]
    if tool:
        command = [tool, "run", "--sim", "--bus", "1", "--"] + command
    environment = dict(os.environ, XDG_RUNTIME_DIR=str(tmp_path))
    run = subprocess.run(command, capture_output=True, text=True, timeout=120, env=environment)
    assert run.returncode == 0, run.stderr
    invalid = hex(kalo.TRANSFER_INVALID_REQUEST & 0xFFFFFFFF)
    expected = ["[None] TypeError", "[msg, None] TypeError", "i2c_rdwr(None) TypeError",
                "43 " + invalid, "42 done"] + (["LinuxI2cBus [None] TypeError"] if tool else [])
    assert run.stdout.splitlines() == expected, run.stdout
