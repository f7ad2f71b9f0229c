"""What users see of the simulated bench, held to files recorded from the front ends: the chip
commands' text and JSON, the /metrics text, and the MQTT discovery configs and states (read-only
and with --mqtt-writable), each for the bench `kalo --sim` and `kalo serve --sim` simulate.

A change that alters any of them shows here as a difference from the recorded file. One that is
meant (a new command, a new entity) records the files again:

    KALO_RECORD_PRESENTATION=1 python3 -m pytest tests/presentation

and the difference is read in the commit."""

import json
import os
import re
import shutil
import socket
import subprocess
import time
import urllib.request
from pathlib import Path

import pytest

KALO = os.environ["KALO_TOOL"]
RECORDED = Path(__file__).parent / "recorded"
RECORD = os.environ.get("KALO_RECORD_PRESENTATION") == "1"


def compare(name, text):
    path = RECORDED / name
    if RECORD:
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
        return
    assert path.exists(), f"nothing recorded as {name} (KALO_RECORD_PRESENTATION=1 records it)"
    assert text == path.read_text(), f"{name} differs from what was recorded"


# The chip commands, each on a bench of its own (`kalo --sim` makes one per command): reading,
# changing and refusing.
COMMANDS = [
    "ds1631", "ds1631 read", "ds1631 read --convert", "ds1631 status", "ds1631 th",
    "ds1631 th 30", "ds1631 tl 68F", "ds1631 th 200", "ds1631 th warm", "ds1631 resolution",
    "ds1631 resolution 9", "ds1631 resolution 13", "ds1631 mode one-shot", "ds1631 polarity high",
    "ds1631 config", "ds1631 config 0x0C", "ds1631 start", "ds1631 stop", "ds1631 reset",
    "ds1631 -a 0x30",
    "ds1775", "ds1775 status", "ds1775 tos 70", "ds1775 thyst", "ds1775 thyst 176F",
    "ds1775 faults 4", "ds1775 faults 3", "ds1775 shutdown on", "ds1775 mode interrupt",
    "ds1775 resolution 12",
    "ads1100", "ads1100 read --vref 5", "ads1100 read --vref 3.3 --convert", "ads1100 read --vref 9",
    "ads1100 config", "ads1100 gain 2", "ads1100 gain 3", "ads1100 rate 32", "ads1100 mode single",
    "ads1100 start",
    "mcp23016", "mcp23016 dump", "mcp23016 get iodir0", "mcp23016 get nothing",
    "mcp23016 set iodir0 0x0F", "mcp23016 set intcap0 1", "mcp23016 bit gp0 3 1",
    "mcp23016 bit olat1 2", "mcp23016 bit iodir1 7 off",
    "pcf8574a", "pcf8574a write 0x0F", "pcf8574a bit 3 0", "pcf8574a bit 5", "pcf8574a bit 8",
    "eeprom", "eeprom read 0x04 3", "eeprom write 0x04 0xDE 0xAD", "eeprom read 16",
]

HELP = ["ds1631", "ds1775", "ads1100", "mcp23016", "pcf8574a", "eeprom", "ds1631 th",
        "ds1775 faults", "ads1100 read", "mcp23016 bit"]


def run(args):
    done = subprocess.run([KALO, *args], capture_output=True, text=True, timeout=60)
    # The simulator's terminal is another one each time.
    out = re.sub(r"/dev/pts/\d+", "/dev/pts/N", done.stdout)
    return f"$ kalo {' '.join(args)}\n{out}[stderr]\n{done.stderr}[exit {done.returncode}]\n"


def test_the_chip_commands_say_what_they_said():
    text = "".join(run(["--sim", *c.split()]) for c in COMMANDS)
    compare("commands.txt", text)
    as_json = "".join(run(["--sim", "--json", *c.split()]) for c in COMMANDS)
    compare("commands-json.txt", as_json)


def test_the_chip_commands_help_says_what_it_said():
    compare("help.txt", "".join(run([*c.split(), "--help"]) for c in HELP) + run(["--help"]))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Broker:
    def __init__(self, directory):
        self.port = free_port()
        config = directory / "mosquitto.conf"
        user = "user root\n" if os.geteuid() == 0 else ""
        config.write_text(f"{user}listener {self.port} 127.0.0.1\nallow_anonymous true\n"
                          "persistence false\n")
        self.process = subprocess.Popen(["mosquitto", "-c", str(config)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        pytest.fail("mosquitto did not start")

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)

    def retained(self, topic):
        done = subprocess.run(["mosquitto_sub", "-p", str(self.port), "-t", topic, "-v",
                               "--retained-only", "-W", "1"],
                              capture_output=True, text=True, timeout=30)
        messages = {}
        for line in done.stdout.splitlines():
            name, _, payload = line.partition(" ")
            messages[name] = payload
        return messages


def mosquitto_missing():
    return not (shutil.which("mosquitto", path="/usr/sbin:/usr/bin") and
                shutil.which("mosquitto_sub"))


class Served:
    """`kalo serve --sim` with metrics and MQTT for the whole simulated bench."""

    def __init__(self, directory, *extra):
        self.log = directory / "serve.log"
        self.process = subprocess.Popen(
            [KALO, "serve", "--sim", "--bench", "lab-1", "--poll-interval", "0.1", *extra],
            stdout=open(self.log, "w"), stderr=subprocess.STDOUT)

    def metrics_port(self):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            for line in self.log.read_text().splitlines():
                if "metrics at http://127.0.0.1:" in line:
                    return int(line.rsplit(":", 1)[1].split("/")[0])
            assert self.process.poll() is None, self.log.read_text()
            time.sleep(0.1)
        pytest.fail("no metrics address:\n" + self.log.read_text())

    def stop(self):
        self.process.terminate()
        assert self.process.wait(timeout=30) == 0


# Traffic counts and times differ from run to run: they are left out.
VARYING = re.compile(r"^(# (HELP|TYPE) )?kalo_i2c_transfer")


def metrics_text(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=10) as response:
        text = response.read().decode()
    # The order of a family's samples is the registry's: sorted, each family's lines together.
    lines = [line for line in text.splitlines() if not VARYING.match(line)]
    return "\n".join(sorted(lines)) + "\n"


def test_the_metrics_say_what_they_said(tmp_path):
    served = Served(tmp_path, "--metrics", "127.0.0.1:0")
    try:
        port = served.metrics_port()
        deadline = time.monotonic() + 30
        text = ""
        while time.monotonic() < deadline:
            text = metrics_text(port)
            # Every chip read once, the DS1631 started and converted.
            up = [l for l in text.splitlines() if l.startswith("kalo_chip_up{")]
            thermometers = [l for l in text.splitlines()
                            if l.startswith("kalo_temperature_celsius{")]
            if (len(up) == 6 and all(l.endswith(" 1") for l in up) and len(thermometers) == 2
                    and "-60" not in text):
                break
            time.sleep(0.2)
        compare("metrics.txt", text)
    finally:
        served.stop()


def settled(broker, wanted):
    """The retained messages once `wanted` of them are there and a second brings no change."""
    deadline = time.monotonic() + 40
    last = None
    while time.monotonic() < deadline:
        now = {**broker.retained("homeassistant/#"), **broker.retained("kalo/lab-1/#")}
        if len(now) >= wanted and now == last and "-60" not in now.values():
            return now
        last = now
    pytest.fail(f"the retained messages never settled: {last}")


@pytest.mark.skipif(mosquitto_missing(), reason="needs mosquitto and mosquitto_sub")
@pytest.mark.parametrize("mode,extra,wanted", [
    ("read-only", [], 93),
    ("writable", ["--mqtt-writable"], 121),
])
def test_mqtt_publishes_what_it_published(tmp_path, mode, extra, wanted):
    broker = Broker(tmp_path)
    served = Served(tmp_path, "--mqtt", f"mqtt://127.0.0.1:{broker.port}", *extra)
    try:
        messages = settled(broker, wanted)
        text = "".join(f"{topic}\n{payload}\n" for topic, payload in sorted(messages.items()))
        compare(f"mqtt-{mode}.txt", text)
    finally:
        served.stop()
        broker.stop()


def panel_state(log):
    """The web panel's /api/state, at the address and token `kalo serve` printed."""
    match = re.search(r"(http://127\.0\.0\.1:\d+)/\?token=([0-9a-f]+)", log)
    if not match:
        return None
    request = urllib.request.Request(match.group(1) + "/api/state",
                                     headers={"X-Kalo-Token": match.group(2)})
    with urllib.request.urlopen(request, timeout=10) as response:
        return json.loads(response.read())


@pytest.mark.skipif(mosquitto_missing(), reason="needs mosquitto and mosquitto_sub")
def test_the_views_of_a_chip_agree(tmp_path):
    """One chip's values and units as /metrics, MQTT, the web panel and `kalo chip` show them:
    each front end takes them from the chip layer's one reading, so they agree."""
    broker = Broker(tmp_path)
    served = Served(tmp_path, "--metrics", "127.0.0.1:0", "--http", "127.0.0.1:0", "--mqtt",
                    f"mqtt://127.0.0.1:{broker.port}")
    try:
        port = served.metrics_port()
        messages = settled(broker, 93)
        deadline = time.monotonic() + 30
        while True:
            state = panel_state(served.log.read_text())
            panels = {p["address"]: p for p in (state or {}).get("panels", [])}
            if all(panels.get(a, {}).get("last", {}).get("value") for a in (0x48, 0x49, 0x4A)):
                break
            assert time.monotonic() < deadline, "the panel never read the chips"
            time.sleep(0.2)
        metrics = {}
        for line in metrics_text(port).splitlines():
            found = re.match(r'(\w+)\{(.*)\} (\S+)$', line)
            if found:
                labels = dict(re.findall(r'(\w+)="([^"]*)"', found.group(2)))
                metrics[(found.group(1), labels.get("chip"), labels.get("limit"))] = float(
                    found.group(3))
        compared = 0
        for chip, address in [("ds1631", 0x48), ("ds1775", 0x49), ("ads1100", 0x4A)]:
            tool = json.loads(subprocess.run([KALO, "--sim", "--json", "chip",
                                              f"{chip}@{address:#04x}"], capture_output=True,
                                             text=True, timeout=60).stdout)
            panel = panels[address]
            described = panel["description"]
            units_of = {m["name"]: m["unit"] for m in described["measurements"]}
            unit_names = {m["unit"]: m["unit_name"] for m in described["measurements"]}
            # A raw value (the converter's code) is shown beside the others: no sensor or metric.
            shown = [(m["name"], m["unit"], False) for m in described["measurements"]
                     if m["quantity"]]
            shown += [(l["name"], units_of[l["measurement"]], True) for l in described["limits"]]
            for name, unit, is_limit in shown:
                topic = f"kalo/lab-1/{chip}_{address:02x}/{name}"
                config = json.loads(messages[
                    f"homeassistant/sensor/kalo_lab-1/{chip}_{address:02x}_{name}/config"])
                metric = [(family, v) for (family, c, limit), v in metrics.items()
                          if c == chip and (limit == name if is_limit else limit is None)
                          and ("_limit_" in family) == is_limit
                          and not family.startswith(("kalo_chip_", "kalo_gpio"))]
                assert len(metric) == 1, (chip, name, metric)
                # The metric's name ends in the unit's: kalo_temperature_celsius.
                assert metric[0][0].endswith("_" + unit_names[unit]), (chip, name, metric)
                views = {
                    "metrics": metric[0][1],
                    "mqtt": float(messages[topic]),
                    "panel": panel["last"]["value"]["values"][name]["value"],
                    "tool": tool["values"][name]["value"],
                }
                assert len(set(views.values())) == 1, (chip, name, views)
                units = {config["unit_of_measurement"], unit,
                         panel["last"]["value"]["values"][name]["unit"],
                         tool["values"][name]["unit"]}
                assert len(units) == 1, (chip, name, units)
                compared += 1
        assert compared == 7  # temperature and two limits of each thermometer, the volts
    finally:
        served.stop()
        broker.stop()
