"""`kalo --capture`: the VCD a command writes, decoded by sigrok's own I2C decoder (sigrok-cli),
holds the same conditions, addresses, bytes and acknowledges as the tool's trace of the same
command; the JSON-lines capture holds the same messages."""

import json
import os
import re
import subprocess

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


def sigrok_tokens(vcd):
    out = subprocess.run(
        ["sigrok-cli", "-i", vcd, "-P", "i2c:scl=scl:sda=sda", "-A", "i2c=" + CLASSES],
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


@pytest.mark.parametrize("args,exit_code", COMMANDS, ids=[" ".join(c[0]) for c in COMMANDS])
def test_sigrok_decodes_what_the_trace_shows(tmp_path, args, exit_code):
    vcd = str(tmp_path / "bus.vcd")
    result = run_kalo(["--capture", vcd] + args, exit_code)
    expected = trace_tokens(result["trace"])
    assert expected, "the command put nothing on the bus"
    assert sigrok_tokens(vcd) == expected


@pytest.mark.parametrize("clock", ["10000", "400000"])
def test_other_clocks_decode_alike(tmp_path, clock):
    vcd = str(tmp_path / "bus.vcd")
    result = run_kalo(["--capture", vcd, "--capture-clock", clock,
                       "transfer", "w1@0x48", "0xAC", "r1"])
    assert sigrok_tokens(vcd) == trace_tokens(result["trace"])


def test_json_lines_hold_each_message_whole(tmp_path):
    path = tmp_path / "bus.jsonl"
    run_kalo(["--capture", str(path), "transfer", "w2@0x50", "0x04", "0x11",
              "w1@0x50", "0x04", "r2"])
    entries = [json.loads(line) for line in path.read_text().splitlines()]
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
    entry = json.loads(nack.read_text().splitlines()[0])
    assert entry["ack"] == "NACK"
    assert entry["messages"][0]["address"] == 0x11


@pytest.mark.parametrize("name,words", [
    ("bus.txt", "must end in .vcd"),
    ("no-such-dir/bus.vcd", "cannot create"),
])
def test_a_capture_that_cannot_be_written_is_refused_before_the_bus_is_used(
        tmp_path, name, words):
    done = subprocess.run([KALO, "--sim", "--capture", str(tmp_path / name), "ds1631", "read"],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode != 0
    assert words in done.stderr
    assert "temperature" not in done.stdout
