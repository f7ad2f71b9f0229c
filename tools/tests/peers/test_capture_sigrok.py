"""`kalo --capture`: the VCD and the sigrok session file a command writes, decoded by sigrok's own
I2C decoder (sigrok-cli), hold the same conditions, addresses, bytes and acknowledges as the
tool's trace of the same command; the JSON-lines capture holds the same messages. A capture of
`kalo serve` is whole once Ctrl-C or SIGTERM has ended it."""

import json
import os
import re
import shlex
import signal
import subprocess
import tempfile
import time
import zipfile

import pytest

KALO = os.environ["KALO_TOOL"]
CLASSES = "start:repeat-start:stop:ack:nack:address-read:address-write:data-read:data-write"


def trace_tokens(lines):
    """The tool's trace lines as tokens, with the unchecked send's later query folded in."""
    tokens = []
    for line in lines:
        text = re.sub(r"\(unchecked\) \[last ack: (\w+)\]", r"\1", line["bus"])
        tokens += text.split()
    return tokens


# The waveform formats sigrok reads: a VCD it imports, and its own session file.
WAVEFORMS = ["vcd", "sr"]


def sigrok_tokens(capture):
    out = subprocess.run(
        ["sigrok-cli", "-i", capture, "-P", "i2c:scl=scl:sda=sda", "-A", "i2c=" + CLASSES],
        check=True, capture_output=True, text=True, timeout=60).stdout
    tokens = []
    for line in out.splitlines():
        what = line.split(": ", 1)[1]
        if what == "Start":
            tokens.append("S")
        elif what == "Start repeat":
            tokens.append("Sr")
        elif what == "Stop":
            tokens.append("P")
        elif what in ("ACK", "NACK"):
            tokens.append(what)
        elif what.startswith("Address write: "):
            tokens += ["0x" + what.split(": ")[1].upper(), "W"]
        elif what.startswith("Address read: "):
            tokens += ["0x" + what.split(": ")[1].upper(), "R"]
        elif what.startswith("Data "):
            tokens.append("0x" + what.split(": ")[1].upper())
    return tokens


def run_kalo(args, expect_exit=0):
    done = subprocess.run([KALO, "--sim", "--trace", "--json"] + args, capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == expect_exit, done.stderr
    return json.loads(done.stdout)


COMMANDS = [
    # A Bridge transaction: a register pointer, a repeated START, two bytes read.
    (["transfer", "w1@0x48", "0xAA", "r2"], 0),
    # A write to the EEPROM, and a pointer written and three bytes read.
    (["transfer", "w2@0x50", "0x03", "0x5A"], 0),
    (["transfer", "w1@0x50", "0x00", "r3"], 0),
    # The EEPROM refuses a second data byte: a NACK on data.
    (["transfer", "w3@0x50", "0x00", "0x5A", "0xC3"], 1),
    # The legacy classes' primitives: a DS1631 started and read.
    (["ds1631", "read"], 0),
    # No chip: the address NACK ends the transaction.
    (["transfer", "w1@0x11", "0x00"], 1),
    # The expander: a write and a read of the port.
    (["pcf8574a", "write", "0x5A"], 0),
]


@pytest.mark.parametrize("form", WAVEFORMS)
@pytest.mark.parametrize("args,exit_code", COMMANDS, ids=[" ".join(c[0]) for c in COMMANDS])
def test_sigrok_decodes_what_the_trace_shows(tmp_path, args, exit_code, form):
    capture = str(tmp_path / ("bus." + form))
    result = run_kalo(["--capture", capture] + args, exit_code)
    expected = trace_tokens(result["trace"])
    assert expected, "the command put nothing on the bus"
    assert sigrok_tokens(capture) == expected


@pytest.mark.parametrize("form", WAVEFORMS)
@pytest.mark.parametrize("clock", ["10000", "400000", "5000000"])
def test_other_clocks_decode_alike(tmp_path, clock, form):
    capture = str(tmp_path / ("bus." + form))
    result = run_kalo(["--capture", capture, "--capture-clock", clock,
                       "transfer", "w1@0x48", "0xAC", "r1"])
    assert sigrok_tokens(capture) == trace_tokens(result["trace"])


@pytest.mark.parametrize("clock,rate", [("100000", "1 MHz"), ("400000", "10 MHz"),
                                        ("5000000", "100 MHz")])
def test_a_session_file_is_laid_out_as_sigrok_writes_it(tmp_path, clock, rate):
    path = tmp_path / "bus.sr"
    run_kalo(["--capture", str(path), "--capture-clock", clock, "ds1631", "read"])
    with zipfile.ZipFile(path) as archive:
        assert archive.testzip() is None
        names = archive.namelist()
        assert names[:2] == ["version", "metadata"]
        assert archive.read("version") == b"2"
        metadata = archive.read("metadata").decode()
        assert "[device 1]\ncapturefile=logic-1\ntotal probes=2\n" in metadata
        assert "samplerate=" + rate + "\n" in metadata
        assert "probe1=scl\nprobe2=sda\nunitsize=1\n" in metadata
        chunks = names[2:]
        assert chunks == ["logic-1-%d" % n for n in range(1, len(chunks) + 1)]
        samples = b"".join(archive.read(name) for name in chunks)
    # scl in bit 0, sda in bit 1; the bus idles high at both ends.
    assert set(samples) <= {0, 1, 2, 3}
    assert samples[0] == 3 and samples[-1] == 3
    assert os.listdir(tmp_path) == ["bus.sr"], "the samples' file beside it is left over"


def test_json_lines_hold_each_message_whole(tmp_path):
    path = tmp_path / "bus.jsonl"
    run_kalo(["--capture", str(path), "transfer", "w2@0x50", "0x04", "0x11",
              "w1@0x50", "0x04", "r2"])
    lines = [json.loads(line) for line in path.read_text().splitlines()]
    assert lines[0]["format"] == "kalo-capture" and lines[0]["version"] == 1
    entries = lines[1:]
    messages = entries[0]["messages"]
    assert messages[:2] == [
        {"address": 0x50, "dir": "w", "length": 2, "bytes": [0x04, 0x11]},
        {"address": 0x50, "dir": "w", "length": 1, "bytes": [0x04]}]
    assert {k: messages[2][k] for k in ("address", "dir", "length")} == {
        "address": 0x50, "dir": "r", "length": 2}
    assert len(messages[2]["bytes"]) == 2
    assert entries[0]["ack"] == "ACK"
    assert all(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z", e["time"]) for e in entries)

    nack = tmp_path / "nack.jsonl"
    run_kalo(["--capture", str(nack), "transfer", "w1@0x11", "0x00"], 1)
    entry = json.loads(nack.read_text().splitlines()[1])
    assert entry["ack"] == "NACK"
    assert entry["messages"][0]["address"] == 0x11
    assert entry["messages"][0]["nack"] == "address"


@pytest.mark.parametrize("name,words", [
    ("bus.txt", "must end in .vcd"),
    ("no-such-dir/bus.vcd", "cannot create the file (No such file or directory)"),
    ("no-such-dir/bus.sr", "cannot create the file (No such file or directory)"),
    ("a-folder.sr", "cannot create the file (Is a directory)"),
])
def test_a_capture_that_cannot_be_written_is_refused_before_the_bus_is_used(
        tmp_path, name, words):
    (tmp_path / "a-folder.sr").mkdir()
    done = subprocess.run([KALO, "--sim", "--capture", str(tmp_path / name), "ds1631", "read"],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode != 0
    assert words in done.stderr
    assert "temperature" not in done.stdout


@pytest.mark.parametrize("name,stop", [("bus.sr", signal.SIGTERM), ("bus.sr", signal.SIGINT),
                                       ("bus.vcd", signal.SIGTERM)])
def test_a_served_bus_is_captured_whole_until_the_server_is_stopped(tmp_path, name, stop):
    capture = str(tmp_path / name)
    with tempfile.TemporaryDirectory(prefix="kalo-cap-", dir="/tmp") as folder:
        socket = os.path.join(folder, "bus.sock")
        server = subprocess.Popen([KALO, "--sim", "--capture", capture, "serve", "--socket",
                                   socket], stderr=subprocess.PIPE, text=True)
        try:
            for _ in range(500):
                if os.path.exists(socket) or server.poll() is not None:
                    break
                time.sleep(0.01)
            assert os.path.exists(socket), server.stderr.read()
            run = [KALO, "run", "--socket", socket, "--bus", "5", "--"]
            done = subprocess.run(run + ["i2cset", "-y", "5", "0x38", "0x5A"],
                                  capture_output=True, text=True, timeout=60)
            assert done.returncode == 0, done.stderr
        finally:
            server.send_signal(stop)
            server.wait(timeout=30)
    assert server.returncode == 0, server.stderr.read()
    assert sigrok_tokens(capture)[-7:] == ["S", "0x38", "W", "ACK", "0x5A", "ACK", "P"]


@pytest.mark.parametrize("name,stop", [("bus.sr", signal.SIGINT), ("bus.vcd", signal.SIGTERM)])
def test_a_watch_is_captured_whole_until_it_is_stopped(tmp_path, name, stop):
    capture = str(tmp_path / name)
    watch = subprocess.Popen([KALO, "--sim", "--capture", capture, "ds1631", "read", "--watch",
                              "0.05"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        readings = 0
        while readings < 2:  # more than one command's transactions
            line = watch.stdout.readline()
            assert line, watch.stderr.read()
            readings += "readings" in line
    finally:
        watch.send_signal(stop)
        watch.communicate(timeout=30)
    assert watch.returncode == 0
    reads = [t for t in sigrok_tokens(capture) if t == "R"]
    assert len(reads) >= 2
    assert os.listdir(tmp_path) == [name]


def test_a_session_file_that_cannot_be_written_at_the_end_keeps_its_samples(tmp_path):
    capture = tmp_path / "bus.sr"
    watch = subprocess.Popen([KALO, "--sim", "--capture", str(capture), "ds1631", "read",
                              "--watch", "0.05"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    try:
        while "readings" not in watch.stdout.readline():
            assert watch.poll() is None, watch.stderr.read()
        # The capture's name taken by a folder: the archive cannot be written there.
        capture.unlink()
        capture.mkdir()
    finally:
        watch.send_signal(signal.SIGINT)
        _, err = watch.communicate(timeout=30)
    assert watch.returncode != 0
    kept = re.search(r"its samples are kept in (\S+) \(sigrok-cli (-I \S+) reads them", err)
    assert kept, err
    out = subprocess.run(["sigrok-cli", *kept.group(2).split(), "-i", kept.group(1), "-P",
                          "i2c:scl=0:sda=1", "-A", "i2c=address-read"],
                         check=True, capture_output=True, text=True, timeout=60).stdout
    assert "Address read: 48" in out


@pytest.mark.parametrize("args", [["ds1631", "read"],
                                  ["transfer", "w1@0x50", "0x00", "r16", "w1@0x11", "0x00"]],
                         ids=["a command that succeeds", "a command that fails"])
def test_a_capture_that_cannot_be_written_whole_says_so(tmp_path, args):
    capture = tmp_path / "bus.vcd"
    # A file that may not grow past 512 bytes, a full disk as the capture sees it: the header
    # goes in, the transaction's changes do not.
    command = " ".join(shlex.quote(word) for word in [KALO, "--sim", "--capture", str(capture)] + args)
    done = subprocess.run(["/bin/sh", "-c", f"trap '' XFSZ; ulimit -f 1; exec {command}"],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 1
    assert f"capture {capture}: cannot write to the file" in done.stderr
