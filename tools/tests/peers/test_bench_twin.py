"""A bench twin: a program recorded against the simulator (kalo --capture FILE.jsonl run) and
replayed without the chip models (kalo --sim-replay, kalo-sim --replay) prints what it printed
live; a strict replay passes the unchanged program and fails a changed one with the
transaction's number and both sides; an i2cdump text loaded as a registers chip reads back byte
for byte with i2cget; two replays of one recording give the same trace; umockdev's emulated
serial device (no terminal) carries the bridge with --allow-non-tty."""

import json
import os
import re
import shutil
import signal
import subprocess
import time

import pytest

KALO = os.environ["KALO_TOOL"]
KALO_SIM = os.environ["KALO_SIM"]
READINGS = os.environ["KALO_BENCH_READINGS"]


def kalo(args, code=0, **kwargs):
    done = subprocess.run([KALO, *args], capture_output=True, text=True, timeout=120, **kwargs)
    assert done.returncode == code, (args, done.stdout, done.stderr)
    return done


class KaloSim:
    """kalo-sim with its terminal published as a link; stop() returns its exit code."""

    def __init__(self, tmp_path, *args):
        self.link = str(tmp_path / ("bridge-%d" % time.monotonic_ns()))
        self.process = subprocess.Popen([KALO_SIM, "--link", self.link, *args],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        for _ in range(200):
            if os.path.exists(self.link) or self.process.poll() is not None:
                break
            time.sleep(0.05)
        assert os.path.exists(self.link), self.process.communicate()

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.stdout, self.stderr = self.process.communicate(timeout=30)
        return self.process.returncode


def record(tmp_path, name, *readings):
    capture = tmp_path / name
    live = kalo(["--sim", "--capture", str(capture), "run", "--", READINGS, "1", *readings])
    return capture, live.stdout


def transactions(capture):
    """The transactions of a recording, without their times."""
    lines = [json.loads(line) for line in capture.read_text().splitlines()]
    assert lines[0]["format"] == "kalo-capture" and lines[0]["version"] == 1
    return [{k: v for k, v in entry.items() if k not in ("time", "at_us", "us")}
            for entry in lines[1:]]


def test_a_chip_layer_program_replayed_without_the_models_prints_what_it_printed_live(tmp_path):
    readings = ["ds1631", "ds1775", "eeprom"]
    capture, live = record(tmp_path, "bench.jsonl", *readings)
    assert "DS1631 at 0x48: 25.0000 degC" in live and "24xx00 at 0x50:" in live
    # The recording holds the program's transactions (kalo run's served bridge), nothing else.
    assert all(m["address"] in (0x48, 0x49, 0x50)
               for t in transactions(capture) for m in t["messages"])

    replayed = kalo(["--sim-replay", str(capture), "run", "--", READINGS, "1", *readings])
    assert replayed.stdout == live
    assert "never" not in replayed.stderr, replayed.stderr

    sim = KaloSim(tmp_path, "--replay", str(capture))
    try:
        served = kalo(["--port", sim.link, "run", "--", READINGS, "1", *readings])
    finally:
        assert sim.stop() == 0, sim.stderr
    assert served.stdout == live


BME280_SCRIPT = """import smbus2, bme280
bus = smbus2.SMBus(1)
calibration = bme280.load_calibration_params(bus, 0x76)
data = bme280.sample(bus, 0x76, calibration)
print("%.2f degC %.2f hPa %.2f %%RH" % (data.temperature, data.pressure, data.humidity))
"""


def has_python_bme280():
    return subprocess.run(["/usr/bin/python3", "-c", "import bme280, smbus2"],
                          capture_output=True).returncode == 0


@pytest.mark.skipif(not has_python_bme280(), reason="python3-bme280 is not installed")
def test_python3_bme280_and_the_chip_layer_replayed_without_the_model_print_what_they_did_live(
        tmp_path):
    # Both recorded against the simulator's BME280, then replayed where no BME280 model is.
    bench = ["--sim-chip", "bme280@0x76", "--sim-sense", "0x76:temperature=21.5",
             "--sim-sense", "0x76:pressure=990", "--sim-sense", "0x76:humidity=40"]
    programs = [["/usr/bin/python3", "-c", BME280_SCRIPT], [READINGS, "1", "bme280"]]
    for n, program in enumerate(programs):
        capture = tmp_path / ("bme280-%d.jsonl" % n)
        live = kalo(["--sim", *bench, "--capture", str(capture), "run", "--", *program]).stdout
        assert re.search(r"21\.5\d* degC.* 990\.\d+ hPa.* 40\.\d+ %RH", live), live
        replayed = kalo(["--sim-replay", str(capture), "run", "--", *program])
        assert replayed.stdout == live, replayed.stderr
        strict = kalo(["--sim-replay", str(capture), "--strict", "run", "--", *program])
        assert strict.stdout == live, strict.stderr


def test_a_strict_replay_passes_the_unchanged_program_and_names_the_first_divergence(tmp_path):
    capture, live = record(tmp_path, "ds1775.jsonl", "ds1775")
    same = kalo(["--sim-replay", str(capture), "--strict", "run", "--", READINGS, "1", "ds1775"])
    assert same.stdout == live and "replay" not in same.stderr, same.stderr

    cases = [
        # another register: the TOS pointer in place of the temperature's
        (["ds1775-limits"], r"transaction 1: expected w1@0x49 0x00; r2@0x49 = 0x19 0x00, got "
                            r"w1@0x49 0x03"),
        # one more read than recorded
        (["ds1775", "ds1775"], r"transaction 2: expected nothing more \(the recording has 1 "
                               r"transactions\), got w0@0x49 \(address NACK\)"),
    ]
    for readings, report in cases:
        changed = kalo(["--sim-replay", str(capture), "--strict", "run", "--", READINGS, "1",
                        *readings], code=1)
        assert re.search("kalo: replay: " + report, changed.stderr), changed.stderr

    # kalo-sim tells the same and exits 1 when it stops; the unchanged program leaves it at 0.
    for readings, code in ((["ds1775"], 0), (["ds1775-limits"], 1)):
        sim = KaloSim(tmp_path, "--replay", str(capture), "--strict")
        try:
            kalo(["--port", sim.link, "run", "--", READINGS, "1", *readings], code=code)
        finally:
            assert sim.stop() == code, sim.stderr
        if code:
            assert "kalo-sim: replay: transaction 1: expected w1@0x49 0x00" in sim.stderr


def test_two_replays_of_one_recording_give_the_same_trace(tmp_path):
    capture, _ = record(tmp_path, "bench.jsonl", "ds1631", "ds1775", "eeprom")
    traces = []
    for mode in ([], ["--strict"]):
        for n in range(2):
            again = tmp_path / ("again-%d.jsonl" % n)
            kalo(["--sim-replay", str(capture), *mode, "--capture", str(again), "run", "--",
                  READINGS, "1", "ds1631", "ds1775", "eeprom"])
            traces.append(transactions(again))
    assert traces[0] == traces[1] and traces[2] == traces[3]
    # A strict replay that passed is the recording again, answers and all.
    assert traces[2] == transactions(capture)


@pytest.mark.skipif(shutil.which("i2cdump", path="/usr/sbin:/usr/bin") is None,
                    reason="i2c-tools is not installed")
def test_an_i2cdump_text_loaded_as_registers_reads_back_byte_for_byte(tmp_path):
    # A memory that holds something: bytes written with i2cset, then dumped.
    script = ("for r in 0 1 2 3 9 15; do i2cset -y 1 0x50 $r $((r ^ 0x5a)); "
              "sleep 0.01; done; i2cdump -y 1 0x50")
    dump = kalo(["--sim", "run", "--", "sh", "-c", script]).stdout
    assert dump.startswith("     0  1  2  3"), dump
    image = tmp_path / "eeprom.txt"
    image.write_text(dump)
    cells = {}
    for line in dump.splitlines()[1:]:
        row = int(line[:2], 16)
        for i in range(16):
            cells[row + i] = line[4 + 3 * i:6 + 3 * i]
    assert cells[1] == "5b" and cells[2] == "58", "the bytes written are in the dump"

    sim = KaloSim(tmp_path, "--chip", "registers@0x50:" + str(image))
    try:
        got = kalo(["--port", sim.link, "run", "--", "sh", "-c",
                    "for r in $(seq 0 255); do i2cget -y 1 0x50 $r; done"]).stdout.split()
    finally:
        assert sim.stop() == 0, sim.stderr
    assert got == ["0x" + cells[r] for r in range(256)]

    # A dump with XX cells (the DS1631, which refuses most registers): those fail again.
    dump = kalo(["--sim", "run", "--", "i2cdump", "-y", "1", "0x48"]).stdout
    image.write_text(dump)
    cells = [cell for line in dump.splitlines()[1:] for cell in line[4:52].split()]
    failing, answering = cells.index("XX"), next(i for i, c in enumerate(cells) if c != "XX")
    sim = KaloSim(tmp_path, "--chip", "registers@0x48:" + str(image))
    try:
        failed = kalo(["--port", sim.link, "run", "--", "i2cget", "-y", "1", "0x48",
                       str(failing)], code=2)
        assert "Error: Read failed" in failed.stderr
        read = kalo(["--port", sim.link, "run", "--", "i2cget", "-y", "1", "0x48",
                     str(answering)])
        assert read.stdout.strip() == "0x" + cells[answering]
    finally:
        assert sim.stop() == 0, sim.stderr

    # A malformed image is refused with its line, before anything is served.
    image.write_text(dump.replace("XX", "QQ", 1))
    bad = subprocess.run([KALO_SIM, "--chip", "registers@0x48:" + str(image)],
                         capture_output=True, text=True, timeout=30)
    assert bad.returncode == 1 and re.search(r"eeprom\.txt line \d+: cell \d+ \"QQ\"", bad.stderr)


def test_a_recording_is_cut_and_merged(tmp_path):
    capture, _ = record(tmp_path, "bench.jsonl", "ds1775", "eeprom")
    everything = transactions(capture)
    only = tmp_path / "ds1775.jsonl"
    kalo(["capture", "cut", str(capture), "--address", "0x49", "-o", str(only)])
    assert transactions(only) == [t for t in everything if t["messages"][0]["address"] == 0x49]
    first = tmp_path / "first.jsonl"
    kalo(["capture", "cut", str(capture), "--last", "1", "-o", str(first)])
    rest = tmp_path / "rest.jsonl"
    kalo(["capture", "cut", str(capture), "--first", "2", "-o", str(rest)])
    merged = tmp_path / "merged.jsonl"
    kalo(["capture", "merge", str(rest), str(first), "-o", str(merged)])
    assert transactions(merged) == everything
    shown = kalo(["capture", "show", str(capture)]).stdout
    assert "    1 " in shown and "w1@0x49 0x00; r2@0x49 = 0x19 0x00" in shown

    broken = tmp_path / "broken.jsonl"
    broken.write_text(capture.read_text() + '{"time": "now", "messages": []}\n')
    failed = kalo(["capture", "show", str(broken)], code=1)
    lines = len(capture.read_text().splitlines()) + 1
    assert "broken.jsonl line %d: 'time' is not of the form" % lines in failed.stderr
    failed = kalo(["--sim-replay", str(broken), "scan"], code=1)
    assert "line %d" % lines in failed.stderr


UMOCKDEV_DEVICE = """P: /devices/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0
N: ttyUSB0
E: DEVNAME=/dev/ttyUSB0
E: MAJOR=188
E: MINOR=0
E: SUBSYSTEM=tty
A: dev=188:0
"""


def umockdev_escape(data):
    return "".join("^" + chr(b + 64) if b <= 32 else "^`" if b == 94 else chr(b)
                   for b in data)


@pytest.mark.skipif(shutil.which("umockdev-run") is None, reason="umockdev is not installed")
def test_an_emulated_serial_device_of_umockdev_carries_the_bridge(tmp_path):
    # The dialogue of `kalo transfer` with a bridge, as kalo-sim --trace shows it, becomes the
    # script umockdev's emulated ttyUSB0 plays: what kalo writes, what the bridge answers.
    sim = KaloSim(tmp_path, "--trace")
    try:
        live = kalo(["--port", sim.link, "transfer", "w1@0x49", "0x00", "r2"]).stdout
    finally:
        sim.stop()
    script = []
    for command, reply in sim_trace(sim.stdout):
        script.append("w 0 " + umockdev_escape(command))
        script.append("r 0 " + umockdev_escape(reply))
    # One character a byte: the script is bytes, not UTF-8.
    (tmp_path / "bridge.script").write_bytes(("\n".join(script) + "\n").encode("latin-1"))
    (tmp_path / "ttyUSB0.umockdev").write_text(UMOCKDEV_DEVICE)
    under = ["umockdev-run", "-d", str(tmp_path / "ttyUSB0.umockdev"),
             "-s", "/dev/ttyUSB0=" + str(tmp_path / "bridge.script"), "--", KALO]
    refused = subprocess.run([*under, "--port", "/dev/ttyUSB0", "transfer", "w1@0x49", "0x00",
                              "r2"], capture_output=True, text=True, timeout=60)
    assert refused.returncode == 1 and "KALO_ALLOW_NON_TTY" in refused.stderr, refused.stderr
    allowed = subprocess.run([*under, "--allow-non-tty", "--port", "/dev/ttyUSB0", "transfer",
                              "w1@0x49", "0x00", "r2"], capture_output=True, text=True,
                             timeout=60)
    assert allowed.returncode == 0, allowed.stderr
    assert allowed.stdout == live
    assert allowed.stderr.count("not claimed exclusively") == 1, allowed.stderr


def sim_trace(text):
    """The (command bytes, reply bytes) of each command in kalo-sim --trace's lines."""
    exchanges = []
    for line in text.splitlines():
        m = re.match(r"((?:[0-9a-f]{2} )+)-> ((?:[0-9a-f]{2} ?)+)", line.strip().lower())
        if m:
            exchanges.append((bytes.fromhex(m.group(1)), bytes.fromhex(m.group(2))))
    return exchanges
