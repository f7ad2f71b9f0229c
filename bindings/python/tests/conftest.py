"""Fixtures of the Python module's tests: a fresh simulated bridge per test, the legacy
classes' per-thread port opened on it, and the bus as the simulator saw it."""

import os
import sys

import pytest

import kalo
import kalo.sim

# The legacy classes find the simulated bridge through a port number; the map is process-wide.
LEGACY_PORT = 7


@pytest.fixture
def sim():
    """The default population (DS1631@0x48, DS1775@0x49, ADS1100@0x4A, MCP23016@0x20,
    PCF8574A@0x38, 24xx00@0x50..0x57), chip time a hundred times faster."""
    with kalo.sim.SimulatedBridge.Builder().withDefaultChips().timeScale(0.01).build() as bridge:
        yield bridge


@pytest.fixture
def port(sim):
    """This thread's shared port, open on the simulated bridge, for the cls*_v100 classes."""
    kalo.MapCommunicationPort(LEGACY_PORT, sim.devicePath())
    serial = kalo.clsSerialPort_v100()
    serial.CommunicationPort_OpenByPortNumber(LEGACY_PORT)
    yield serial
    serial.CommunicationPort_Close()
    kalo.MapCommunicationPort(LEGACY_PORT, "")


def describe(entries):
    """The bus as the bridge's commands drove it, in the notation of `kalo --trace`:
    "S 0x48 W ACK 0xAA ACK Sr 0x48 R ACK 0xC4 ACK 0x00 NACK P"."""
    words = []
    addressing = False
    pending_receive = None
    for entry in entries:
        command, reply = entry.command, entry.reply
        code = command[0]
        if code in (0x80, 0x81):
            words.append("S" if code == 0x80 else "Sr")
            addressing = True
        elif code == 0x82:
            words.append("P")
        elif code in (0x90, 0x91):
            byte = command[1]
            if addressing:
                words.append("0x%02X %s" % (byte >> 1, "R" if byte & 1 else "W"))
                addressing = False
            else:
                words.append("0x%02X" % byte)
            if code == 0x91:
                words.append("ACK" if reply[1] == 0 else "NACK")
        elif code in (0xA1, 0xA2):
            words.append("0x%02X %s" % (reply[1], "ACK" if code == 0xA1 else "NACK"))
        elif code == 0xA0:
            pending_receive = reply[1]
            words.append("0x%02X" % pending_receive)
        elif code in (0xC0, 0xC1):
            words.append("ACK" if code == 0xC0 else "NACK")
        elif code == 0xB0:
            words.append("ACK" if reply[0] == 0 else "NACK")
        elif code == 0xF0:
            words.append("reset")
        else:
            words.append("cmd 0x%02X" % code)
    return " ".join(words)


class BusRecorder:
    """Collects the simulator's trace entries through a Python hook (which itself needs the
    GIL released while the library waits for the reply)."""

    def __init__(self, bridge):
        self.entries = []
        bridge.setTraceHook(self.entries.append)

    def take(self):
        """The bus since the last take(), as describe() writes it."""
        entries, self.entries[:] = list(self.entries), []
        return describe(entries)


@pytest.fixture
def recorder(sim):
    recorder = BusRecorder(sim)
    yield recorder
    sim.setTraceHook(None)


@pytest.fixture
def examples_dir():
    path = os.environ.get("KALO_EXAMPLES_DIR") or os.path.join(
        os.path.dirname(__file__), "..", "..", "..", "examples", "python")
    return os.path.abspath(path)
