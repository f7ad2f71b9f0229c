"""A bridge that `kalo serve` holds is reached by other programs through the server without
being told: kalo.SMBus and kalo.Bridge transfers, the tool's commands and kalo run, by any name
of the device. What needs the bridge's primitives is told which server holds it."""

import os
import signal
import subprocess
import tempfile
import time

import pytest

import kalo
import kalo.chips

KALO = os.environ.get("KALO_TOOL_PROGRAM", "")
pytestmark = pytest.mark.skipif(not KALO, reason="needs the kalo tool")


@pytest.fixture
def runtime(monkeypatch):
    """A runtime folder of this test's own (short: socket paths have a length limit)."""
    with tempfile.TemporaryDirectory(prefix="kalo-rt-", dir="/tmp") as folder:
        os.chmod(folder, 0o700)
        monkeypatch.setenv("XDG_RUNTIME_DIR", folder)
        yield folder


def registered_socket(runtime, device):
    rdev = os.stat(device).st_rdev
    return os.path.join(runtime, "kalo", "tty-%d-%d.sock" % (os.major(rdev), os.minor(rdev)))


@pytest.fixture
def served(sim, runtime, tmp_path):
    """`kalo serve` with no options on the simulated bridge, and a by-id-like link to it."""
    link = tmp_path / "by-id-bridge"
    os.symlink(sim.devicePath(), link)
    server = subprocess.Popen([KALO, "--port", sim.devicePath(), "serve"],
                              stderr=subprocess.PIPE, text=True)
    socket = registered_socket(runtime, sim.devicePath())
    for _ in range(500):
        if os.path.exists(socket) or server.poll() is not None:
            break
        time.sleep(0.01)
    assert os.path.exists(socket), server.stderr.read() if server.poll() is not None else ""
    yield sim, str(link), socket, server
    if server.poll() is None:
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=30)


def test_transactions_reach_a_served_bridge_by_any_of_its_names(served):
    sim, link, socket, _ = served
    with kalo.SMBus(sim.devicePath()) as bus, kalo.SMBus(link) as other:
        bus.write_byte(0x38, 0x5A)
        assert other.read_byte(0x38) == 0x5A
        assert sim.chip(0x38).latch() == 0x5A
        with pytest.raises(kalo.SMBusError) as absent:
            bus.read_byte(0x11)
        assert absent.value.number == kalo.TRANSFER_ADDRESS_NACK
    with kalo.Bridge(link) as bridge:
        assert bridge.scan(0x48, 0x4A) == [0x48, 0x49, 0x4A]
        write, read = kalo.i2c_msg.write(0x20, [0x06]), kalo.i2c_msg.read(0x20, 2)
        bridge.transfer([write, read])
        assert list(read) == [0xFF, 0xFF]


def test_the_primitives_and_the_legacy_port_are_told_which_server_holds_it(served):
    sim, link, socket, _ = served
    with kalo.Bridge(sim.devicePath()) as bridge:
        with pytest.raises(kalo.Error) as primitive:
            bridge.start()
        assert primitive.value.number == kalo.SERIAL_PORT_IN_USE
        assert "served by kalo serve on " + socket in primitive.value.description
        assert bridge.probe(0x48)  # transactions still go
    kalo.MapCommunicationPort(31, link)
    try:
        port = kalo.clsSerialPort_v100()
        with pytest.raises(kalo.Error) as legacy:
            port.CommunicationPort_OpenByPortNumber(31)
        assert legacy.value.number == kalo.SERIAL_PORT_IN_USE
        assert "served by kalo serve on " + socket in legacy.value.description
    finally:
        kalo.MapCommunicationPort(31, "")


def test_other_programs_reach_it_too_and_it_is_free_once_the_server_ends(served):
    sim, link, socket, server = served
    ran = subprocess.run([KALO, "--port", link, "set", "-y", "0x38", "0x3C"],
                         capture_output=True, text=True, timeout=60)
    assert ran.returncode == 0, ran.stderr
    assert sim.chip(0x38).latch() == 0x3C
    ran = subprocess.run([KALO, "run", "--bus", "3", "--", "i2cget", "-y", "3", "0x38"],
                         env=dict(os.environ, KALO_PORT=sim.devicePath()),
                         capture_output=True, text=True, timeout=60)
    assert (ran.returncode, ran.stdout) == (0, "0x3c\n"), ran.stderr
    assert "the bridge served on " + socket in ran.stderr

    server.send_signal(signal.SIGTERM)
    assert server.wait(timeout=30) == 0
    assert not os.path.exists(socket)
    with kalo.Bridge(sim.devicePath()) as bridge:  # the device itself now
        bridge.start()
        bridge.stop()


def test_a_second_server_for_the_same_device_is_refused(served):
    sim, link, socket, _ = served
    ran = subprocess.run([KALO, "--port", link, "serve"], capture_output=True, text=True,
                         timeout=60)
    assert ran.returncode == 1
    assert socket in ran.stderr


def test_a_simulated_bridge_that_lasts_across_commands(runtime):
    server = subprocess.Popen([KALO, "--sim", "serve"], stderr=subprocess.PIPE, text=True)
    socket = os.path.join(runtime, "kalo", "sim.sock")
    try:
        for _ in range(500):
            if os.path.exists(socket):
                break
            time.sleep(0.01)
        run = [KALO, "run", "--socket", socket, "--bus", "5", "--"]
        assert subprocess.run(run + ["i2cset", "-y", "5", "0x50", "0x03", "0x42"],
                              timeout=60).returncode == 0
        time.sleep(0.01)  # the write cycle
        ran = subprocess.run(run + ["i2cget", "-y", "5", "0x50", "0x03"], capture_output=True,
                             text=True, timeout=60)
        assert ran.stdout == "0x42\n", ran.stderr
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=30)


def test_an_unsafe_runtime_folder_is_not_trusted(runtime, sim):
    os.chmod(runtime, 0o700)
    os.mkdir(os.path.join(runtime, "kalo"), 0o777)
    os.chmod(os.path.join(runtime, "kalo"), 0o777)  # others may plant sockets here
    ran = subprocess.run([KALO, "--port", sim.devicePath(), "serve"], capture_output=True,
                         text=True, timeout=60)
    assert ran.returncode == 1
    assert "not a private folder" in ran.stderr


def test_a_bridge_on_a_servers_socket_and_a_held_bus_freed_by_the_server(sim, runtime):
    """kalo.Bridge opened on the socket of `kalo serve --socket` reaches its bridge. With
    --recover-after 2 the server frees a bus that a slave holds after the second transaction in
    a row that fails so, not the first: the third reading is a value again."""
    socket = os.path.join(runtime, "bench.sock")
    log = os.path.join(runtime, "serve.log")
    with open(log, "w") as err:
        server = subprocess.Popen([KALO, "--port", sim.devicePath(), "serve", "--socket", socket,
                                   "--recover-after", "2"], stderr=err)
    try:
        for _ in range(500):
            if os.path.exists(socket) or server.poll() is not None:
                break
            time.sleep(0.01)
        assert os.path.exists(socket), open(log).read()
        with kalo.Bridge(socket) as bridge:
            assert bridge.devicePath() == socket
            assert bridge.probe(0x49)
            sim.holdSda(0x50)
            readings = []
            for _ in range(3):
                try:
                    readings.append(kalo.chips.DS1775(bridge, 0x49).temperature)
                except kalo.Error as e:
                    readings.append(e.number)
            assert readings[2] == 25.0, readings
            assert all(isinstance(r, int) and r != kalo.TRANSFER_ADDRESS_NACK
                       for r in readings[:2]), readings
            assert not sim.sdaHeld()
            with pytest.raises(kalo.Error) as primitive:
                bridge.start()
            assert primitive.value.number == kalo.SERIAL_PORT_IN_USE
            assert socket + " is a bus server's socket" in primitive.value.description
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=30)
    text = open(log).read()
    assert text.count("bus recovery: the bus is free") == 1, text


def start_server(arguments, log, socket):
    """`kalo ARGUMENTS` (a serve), its stderr to `log`, once `socket` is there."""
    with open(log, "w") as err:
        server = subprocess.Popen([KALO] + arguments, stderr=err)
    for _ in range(500):
        if os.path.exists(socket) or server.poll() is not None:
            break
        time.sleep(0.01)
    assert os.path.exists(socket), open(log).read()
    return server


def test_the_server_pipelines_its_clients_transactions_as_it_was_asked(sim, runtime):
    """A buffer of one byte: a served read word loses bytes only if the server pipelines it,
    beyond its sends (which stay within what the bridge takes); the value is right whatever
    the bridge lost. -v says the depth; kalo run on that server says its own option is not the
    server's; a value that names no pipeline is refused as by any command."""
    sim.rxBuffer = 1
    sim.busTime = 300
    socket = os.path.join(runtime, "bench.sock")
    log = os.path.join(runtime, "serve.log")
    server = start_server(["--port", sim.devicePath(), "-v", "serve", "--pipeline", "16",
                           "--socket", socket], log, socket)
    try:
        with kalo.SMBus(socket) as bus:
            assert bus.read_word_data(0x20, 0x06) == 0xFFFF  # the MCP23016's IODIR0, IODIR1
        assert sim.bytesDropped() > 0
        ran = subprocess.run([KALO, "--pipeline", "auto", "run", "--socket", socket, "--", "true"],
                             capture_output=True, text=True, timeout=60)
        assert ran.returncode == 0, ran.stderr
        assert "--pipeline auto has no effect on the bus served on " + socket in ran.stderr
        assert "kalo serve --pipeline" in ran.stderr
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=30)
    assert "pipeline depth 16" in open(log).read()

    server = start_server(["--port", sim.devicePath(), "-v", "serve", "--pipeline", "auto",
                           "--socket", socket], log, socket)
    server.send_signal(signal.SIGTERM)
    server.wait(timeout=30)
    assert "pipeline depth 2 (auto" in open(log).read()  # a burst of 16 lost bytes, of 2 none

    for bad in ("0", "lots"):
        ran = subprocess.run([KALO, "--port", sim.devicePath(), "serve", "--pipeline", bad],
                             capture_output=True, text=True, timeout=60)
        assert ran.returncode == 2, bad
        assert "--pipeline" in ran.stderr and "auto" in ran.stderr
