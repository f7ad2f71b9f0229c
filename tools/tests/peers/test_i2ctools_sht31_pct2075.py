"""Debian's i2c-tools under `kalo run`, against the SHT3x and PCT2075 models of a kalo-sim on a
pseudo-terminal: the wire form a third-party tool sees. The SHT3x answers 16-bit commands with
words that each carry a CRC-8; the PCT2075 is an LM75 with a register pointer it keeps."""

import contextlib
import os
import signal
import subprocess
import tempfile
import time

import pytest

KALO = os.environ["KALO_TOOL"]
KALO_SIM = os.environ["KALO_SIM"]


@pytest.fixture
def deadline():
    """The whole test within 60 s (well inside ctest's timeout) whatever hangs."""
    def expired(signum, frame):
        raise TimeoutError("the test ran past its 60 s")
    previous = signal.signal(signal.SIGALRM, expired)
    signal.alarm(60)
    yield
    signal.alarm(0)
    signal.signal(signal.SIGALRM, previous)


@contextlib.contextmanager
def simulator(folder, *args):
    """kalo-sim on a pseudo-terminal, its path published as a link, for the length of the block."""
    link = os.path.join(folder, "bridge")
    with open(os.path.join(folder, "sim.log"), "w") as log:
        sim = subprocess.Popen([KALO_SIM, "--link", link, *args], stdout=subprocess.DEVNULL,
                               stderr=log, stdin=subprocess.DEVNULL)
    try:
        started = time.monotonic()
        while not os.path.exists(link):
            if sim.poll() is not None or time.monotonic() - started > 20:
                with open(os.path.join(folder, "sim.log")) as log:
                    pytest.fail(f"kalo-sim did not start (exit {sim.poll()}):\n{log.read()}")
            time.sleep(0.05)
        yield link
    finally:
        signal.alarm(0)
        sim.send_signal(signal.SIGTERM)
        try:
            sim.wait(timeout=10)
        except subprocess.TimeoutExpired:
            sim.kill()
            sim.wait(timeout=10)


def run(link, script):
    """The shell script under `kalo run` with the bridge as /dev/i2c-1: exit code, output."""
    ran = subprocess.run([KALO, "--port", link, "run", "--bus", "1", "--", "sh", "-c", script],
                         capture_output=True, text=True, timeout=30, stdin=subprocess.DEVNULL)
    return ran.returncode, ran.stdout, ran.stderr


@pytest.fixture
def folder(deadline):
    with tempfile.TemporaryDirectory(prefix="kalo-") as path:
        yield path


def test_sht31_words_and_their_crcs_as_i2ctransfer_sees_them(folder):
    # Chip time a hundred times slower: the 15 ms of a measurement are 1.5 s, longer than any
    # host takes between a command and the read after it.
    with simulator(folder, "--chip", "sht31@0x44", "--temperature", "0x44=25",
                   "--time-scale", "100") as bench:
        sht31_words(bench)


def sht31_words(bench):
    # The status after power-up, 0x8010, with its CRC 0xE1: the command, then a read of its own.
    code, out, err = run(bench, "i2ctransfer -y 1 w2@0x44 0xf3 0x2d && i2ctransfer -y 1 r3@0x44")
    assert (code, out) == (0, "0x80 0x10 0xe1\n"), err
    # A single shot without clock stretching: 25 degC is 0x6666 (CRC 0x93), the default 50 %RH
    # 0x8000 (CRC 0xA2), read once the measurement is over.
    code, out, err = run(bench, "i2ctransfer -y 1 w2@0x44 0x24 0x00 && sleep 1.7 && "
                                "i2ctransfer -y 1 r6@0x44")
    assert (code, out) == (0, "0x66 0x66 0x93 0x80 0x00 0xa2\n"), err
    # Read at once after the command (a repeated start), the chip is still measuring: its read
    # header is not acknowledged, which i2ctransfer reports as a failed transfer.
    code, out, err = run(bench, "i2ctransfer -y 1 w2@0x44 0x24 0x00 r6")
    assert code != 0 and out == "", err
    # An alert limit with a wrong CRC is refused (its CRC byte not acknowledged) and status bit 0
    # says so; the same with the right CRC is taken.
    code, out, err = run(bench, "sleep 1.7 && i2ctransfer -y 1 w5@0x44 0x61 0x1d 0xcd 0x33 0x00")
    assert code != 0, out
    code, out, err = run(bench, "i2ctransfer -y 1 w2@0x44 0xf3 0x2d && i2ctransfer -y 1 r3@0x44")
    assert (code, out) == (0, "0x80 0x11 0xd0\n"), err
    code, out, err = run(bench, "i2ctransfer -y 1 w5@0x44 0x61 0x1d 0xcd 0x33 0xfd && "
                                "i2ctransfer -y 1 w2@0x44 0xe1 0x1f && i2ctransfer -y 1 r3@0x44")
    assert (code, out) == (0, "0xcd 0x33 0xfd\n"), err


def test_pct2075_registers_and_its_kept_pointer_as_i2cget_sees_them(folder):
    with simulator(folder, "--chip", "pct2075@0x37", "--temperature", "0x37=25.125") as bench:
        pct2075_registers(bench)


def pct2075_registers(bench):
    # The temperature, 25.125 degC = 0x1920 (an SMBus word is low byte first), once the first
    # sampling period (100 ms) is over.
    code, out, err = run(bench, "sleep 0.2 && i2cget -y 1 0x37 0x00 w")
    assert (code, out) == (0, "0x2019\n"), err
    # T_OS at power-up, 80 degC, then a new T_OS of -10.5 degC (bits 6..0 dropped by the chip).
    code, out, err = run(bench, "i2cget -y 1 0x37 0x03 w && "
                                "i2ctransfer -y 1 w3@0x37 0x03 0xf5 0xff && "
                                "i2ctransfer -y 1 w1@0x37 0x03 r2")
    assert (code, out) == (0, "0x0050\n0xf5 0x80\n"), err
    # The pointer is kept between transactions: a plain read (no register) gets T_OS again.
    code, out, err = run(bench, "i2ctransfer -y 1 r2@0x37 && i2cget -y 1 0x37")
    assert (code, out) == (0, "0xf5 0x80\n0xf5\n"), err
    # T_IDLE, one byte, power-up 1 (100 ms); a pointer beyond 0x04 is not acknowledged.
    code, out, err = run(bench, "i2cget -y 1 0x37 0x04")
    assert (code, out) == (0, "0x01\n"), err
    code, out, err = run(bench, "i2cset -y 1 0x37 0x05 0x00")
    assert code != 0, out
