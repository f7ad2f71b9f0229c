"""The bench chips through every front end: what the simulator is told a chip senses reads back
through the tool (`kalo chip`), Python (`kalo.chips`), `kalo serve`'s /metrics and MQTT, each
within the chip's resolution; a setting or command given through a front end changes the model as
the data sheet says (read back as raw bytes, past any driver); and `kalo scan` lists and names
them.

One row a chip. A row whose type is not in the catalogue yet is skipped, so the rows of chips
still being written run as soon as their types exist."""

import datetime
import json
import os
import re
import subprocess
import sys
import time
import urllib.request
from dataclasses import dataclass, field
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))
from test_presentation import KALO, Broker, mosquitto_missing  # noqa: E402

kalo = pytest.importorskip("kalo", reason="needs the Python module")

CATALOGUE = {entry["name"]: entry for entry in kalo.chips.catalog()}
BENCH = "bench"


@dataclass(frozen=True)
class Moment:
    """A time the simulator is told as ISO 8601; it ticks on from when it was told."""
    text: str

    def seconds(self):
        return datetime.datetime.fromisoformat(self.text).replace(
            tzinfo=datetime.timezone.utc).timestamp()


@dataclass(frozen=True)
class RawRead:
    """A register as the bytes on the bus say it, past every driver: `write`, then `count` bytes
    read, big-endian, masked."""
    write: tuple
    count: int
    mask: int
    value: int


@dataclass
class Row:
    chip: str                  # TYPE@ADDR
    python: str                # its class in kalo.chips
    sense: dict                # what the simulator is told: quantity -> value, as --sim-sense
    expect: dict               # reading -> (value, tolerance); "memory": the contents
    # reading -> its metric, with any labels beside chip and address; (metric, factor) where
    # the metric gives it in another unit (hPa as pascals)
    metrics: dict = field(default_factory=dict)
    command: str = None        # run before the tool and Python read
    prepare: tuple = ()        # front-end changes on the served bench before its readings
    change: tuple = ()         # front-end changes on the served bench after them
    model: RawRead = None      # the model after both
    identifies: bool = False   # `kalo scan --identify` names it alone

    @property
    def type(self):
        return self.chip.split("@")[0]

    @property
    def address(self):
        return int(self.chip.split("@")[1], 16)

    @property
    def entity(self):
        return f"{self.type}_{self.address:02x}"

    def sim_args(self):
        args = ["--sim-chip", self.chip]
        for quantity, value in self.sense.items():
            args += ["--sim-sense", f"{self.address:#04x}:{quantity}={value}"]
        return args


ROWS = [
    Row("ina219@0x40", "INA219", {"current": 0.25, "bus_voltage": 5.0},
        {"shunt_voltage": (0.025, 1e-5), "bus_voltage": (5.0, 0.004), "current": (0.25, 1e-4),
         "power": (1.25, 0.002)},
        metrics={"shunt_voltage": "kalo_shunt_voltage_volts",
                 "bus_voltage": "kalo_bus_voltage_volts", "current": "kalo_current_amperes",
                 "power": "kalo_power_watts"},
        # The calibration for 0.1 ohm: 0.04096 / (current LSB 0.1 mA x 0.1 ohm), rounded down.
        change=(("mqtt", "calibrate", "PRESS"),),
        model=RawRead((0x05,), 2, 0xFFFF, 4194)),
    # The poller converts nothing: a user who graphs the input sets the converter to convert AIN0
    # continuously, once, through the served bus; MQTT and /metrics then follow it.
    Row("ads1115@0x48", "ADS1115", {"ain0": 1.25}, {"volts": (1.25, 6.25e-5)},
        metrics={"volts": "kalo_adc_volts"}, command="convert_ain0",
        prepare=(("python", "change", {"register": "config", "field": "mux", "value": 4}),
                 ("python", "change", {"register": "config", "field": "mode", "value": 0})),
        model=RawRead((0x01,), 2, 0x7100, 0x4000)),  # MUX 100 (AIN0 to GND), MODE 0
    Row("sht31@0x44", "SHT3X", {"temperature": 23.4, "humidity": 61.5},
        {"temperature": (23.4, 0.003), "humidity": (61.5, 0.002)},
        metrics={"temperature": "kalo_temperature_celsius", "humidity": "kalo_humidity_percent"},
        change=(("mqtt", "heater_on", "PRESS"),),
        model=RawRead((0xF3, 0x2D), 2, 0x2000, 0x2000),  # the status's heater bit
        identifies=True),
    Row("sht31@0x45", "SHT3X", {"temperature": -12.5, "humidity": 5},
        {"temperature": (-12.5, 0.003), "humidity": (5, 0.002)},
        metrics={"temperature": "kalo_temperature_celsius", "humidity": "kalo_humidity_percent"},
        identifies=True),
    Row("pct2075@0x37", "PCT2075", {"temperature": 31.25},
        {"temperature": (31.25, 0.125), "t_os": (80, 0), "t_hyst": (75, 0)},
        metrics={"temperature": "kalo_temperature_celsius",
                 "t_os": 'kalo_temperature_limit_celsius{limit="t_os"}',
                 "t_hyst": 'kalo_temperature_limit_celsius{limit="t_hyst"}'},
        change=(("mqtt", "t_os", "70"),),
        model=RawRead((0x03,), 2, 0xFF80, 0x4600)),  # 70 degC in the 9 bits of TOS
    # A step of the data sheet's resolution each: 0.01 degC (its output's), 0.008 %RH, and for
    # the pressure the step of a 16-bit code, as the driver reads it at x1 oversampling (2.62 Pa).
    Row("bme280@0x76", "BME280", {"temperature": 21.5, "pressure": 1013.25, "humidity": 45},
        {"temperature": (21.5, 0.01), "pressure": (1013.25, 0.0262), "humidity": (45, 0.01)},
        metrics={"temperature": "kalo_temperature_celsius",
                 "pressure": ("kalo_pressure_pascals", 100),
                 "humidity": "kalo_humidity_percent"},
        change=(("python", "change", {"register": "config", "field": "filter", "value": 4}),),
        model=RawRead((0xF5,), 1, 0x1C, 0x10),  # the IIR filter's coefficient 16
        identifies=True),
    # The clock converts its temperature at power-up and every 64 s: a conversion asked for
    # gives the one it was told since.
    Row("ds3231@0x68", "DS3231", {"time": "2027-01-03T12:00:00", "temperature": 21.75},
        {"time": (Moment("2027-01-03T12:00:00"), 2), "temperature": (21.75, 0.25)},
        metrics={"time": "kalo_timestamp_seconds", "temperature": "kalo_temperature_celsius"},
        command="convert", prepare=(("mqtt", "convert", "PRESS"),),
        change=(("mqtt", "clear_osf", "PRESS"),),
        model=RawRead((0x0F,), 1, 0x80, 0x00)),  # OSF, set at power-up, cleared
    # A new EEPROM holds 0xff; memory has no metric.
    Row("24c32@0x50", "CHIP_24C32", {}, {"memory": (bytes([0xFF]) * 4096, 0)},
        change=(("python", "write_memory", 0x0123, b"KALO"),),
        model=RawRead((0x01, 0x23), 4, 0xFFFFFFFF, int.from_bytes(b"KALO", "big"))),
]

PRESENT = [row for row in ROWS if row.type in CATALOGUE]


def each(rows):
    return [pytest.param(row, id=row.chip, marks=pytest.mark.skipif(
        row.type not in CATALOGUE, reason=f"no {row.type} in the catalogue yet")) for row in rows]


def unix_seconds(value):
    """A moment as a front end gives it: a number of seconds, or ISO 8601 text."""
    if isinstance(value, str):
        return datetime.datetime.fromisoformat(value.replace("Z", "+00:00")).timestamp()
    return float(value)


def agrees(row, name, value, told_at):
    """Whether one front end's value of a reading is the row's, within its tolerance."""
    wanted, tolerance = row.expect[name]
    if isinstance(wanted, bytes):
        return bytes(value) == wanted
    if isinstance(wanted, Moment):
        return abs(unix_seconds(value) - (wanted.seconds() + time.time() - told_at)) <= tolerance
    return abs(float(value) - wanted) <= tolerance


def kalo_json(*args):
    done = subprocess.run([KALO, *args], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, (args, done.stderr)
    return json.loads(done.stdout)


def simulated_bench(rows):
    """The in-process simulator with the rows' chips and what they sense, once the slowest has
    converted (a PCT2075 reads 0 until its first conversion)."""
    builder = kalo.sim.SimulatedBridge.Builder()
    for row in rows:
        builder = builder.withChipSpec(row.chip)
    sim = builder.build()
    for row in rows:
        for quantity, value in row.sense.items():
            sim.sense(row.address, quantity, value)
    told_at = time.time()
    time.sleep(1.5 * max(CATALOGUE[row.type]["conversion_ms"] for row in rows) / 1000)
    return sim, told_at


def raw_read(bridge, address, raw):
    """The register's bytes, waiting out a write cycle (an EEPROM answers no address while it
    writes) as a host polls for the acknowledge."""
    deadline = time.monotonic() + 1
    while True:
        write, read = kalo.i2c_msg.write(address, list(raw.write)), kalo.i2c_msg.read(address,
                                                                                      raw.count)
        try:
            bridge.transfer([write, read])
            return int.from_bytes(bytes(read), "big") & raw.mask
        except kalo.Error as failure:
            if failure.number != kalo.TRANSFER_ADDRESS_NACK or time.monotonic() > deadline:
                raise


@pytest.mark.parametrize("row", each(ROWS))
def test_the_tool_and_python_read_what_the_chip_senses(row):
    """`kalo chip TYPE@ADDR --json` and kalo.chips' properties give what the simulator was told.
    `kalo --sim` makes a bench for each command, so a row whose command comes first is read by
    the tool on the test's own simulator, which lasts (its pseudo-terminal as the port)."""
    sim, told_at = simulated_bench([row])
    try:
        if row.command is None:
            tool = kalo_json("--sim", *row.sim_args(), "--json", "chip", row.chip)
        else:
            kalo_json("--port", sim.devicePath(), "--json", "chip", row.chip, "run", row.command)
            tool = kalo_json("--port", sim.devicePath(), "--json", "chip", row.chip)
        with kalo.Bridge(sim.devicePath()) as bridge:
            chip = getattr(kalo.chips, row.python)(bridge, row.address)
            if row.command is not None:
                getattr(chip, row.command)()
            python = {name: chip.read_memory() if name == "memory" else getattr(chip, name)
                      for name in row.expect}
    finally:
        sim.close()
    for name in row.expect:
        shown = tool["contents"] if name == "memory" else tool["values"][name]["value"]
        assert agrees(row, name, shown, told_at), ("tool", name, shown, row.expect[name])
        assert agrees(row, name, python[name], told_at), ("python", name, python[name],
                                                          row.expect[name])


def metric_samples(port):
    """The /metrics samples: (family, labels) -> value."""
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=10) as response:
        text = response.read().decode()
    samples = {}
    for line in text.splitlines():
        found = re.match(r'(\w+)\{(.*)\} (\S+)$', line)
        if found:
            labels = frozenset(re.findall(r'(\w+)="([^"]*)"', found.group(2)))
            samples[(found.group(1), labels)] = float(found.group(3))
    return samples


def metric_of(samples, row, metric):
    selector, factor = metric if isinstance(metric, tuple) else (metric, 1)
    family, _, extra = selector.partition("{")
    wanted = {("chip", row.type), ("address", f"{row.address:#04x}")}
    wanted |= set(re.findall(r'(\w+)="([^"]*)"', extra))
    found = [value for (name, labels), value in samples.items()
             if name == family and wanted <= labels]
    return found[0] / factor if len(found) == 1 else found


class ServedBench:
    """One `kalo --sim ... serve` for every present row, with /metrics, writable MQTT and its bus
    on a socket."""

    def __init__(self, directory, rows, broker):
        self.socket = str(directory / "bench.sock")
        self.log = directory / "serve.log"
        args = [KALO, "--sim"]
        for row in rows:
            args += row.sim_args()
        args += ["serve", "--bench", BENCH, "--socket", self.socket, "--metrics", "127.0.0.1:0",
                 "--mqtt", f"mqtt://127.0.0.1:{broker.port}", "--mqtt-writable",
                 "--poll-interval", "0.2"]
        for row in rows:
            args += ["--chip", row.chip]
        self.broker = broker
        self.process = subprocess.Popen(args, stdout=open(self.log, "w"), stderr=subprocess.STDOUT)
        self.told_at = time.time()

    def metrics_port(self):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            found = re.search(r"metrics at http://127\.0\.0\.1:(\d+)/", self.log.read_text())
            if found and os.path.exists(self.socket):
                return int(found.group(1))
            assert self.process.poll() is None, self.log.read_text()
            time.sleep(0.1)
        pytest.fail("no metrics address:\n" + self.log.read_text())

    def do(self, row, change):
        front_end, what, *values = change
        if front_end == "mqtt":
            subprocess.run(["mosquitto_pub", "-p", str(self.broker.port), "-t",
                            f"kalo/{BENCH}/{row.entity}/{what}/set", "-m", values[0]],
                           check=True, timeout=30)
        else:
            with kalo.Bridge(self.socket) as bridge:
                getattr(getattr(kalo.chips, row.python)(bridge, row.address), what)(*values)

    def model(self, row):
        with kalo.Bridge(self.socket) as bridge:
            return raw_read(bridge, row.address, row.model)

    def stop(self):
        self.process.terminate()
        assert self.process.wait(timeout=30) == 0, self.log.read_text()


def views(served, port, row, names):
    """The readings of the row as /metrics and MQTT show them: (front end, name) -> value."""
    samples = metric_samples(port)
    states = served.broker.retained(f"kalo/{BENCH}/{row.entity}/#")
    shown = {}
    for name in names:
        shown[("metrics", name)] = metric_of(samples, row, row.metrics[name])
        shown[("mqtt", name)] = states.get(f"kalo/{BENCH}/{row.entity}/{name}")
    return shown


def ticks(row, name):
    return isinstance(row.expect[name][0], Moment)


def disagreeing(served, port, rows, moments=False):
    """The readings (the clocks' times, or every other) that /metrics or MQTT do not show as the
    row has them."""
    wrong = {}
    for row in rows:
        names = [name for name in row.metrics if ticks(row, name) == moments]
        for (front_end, name), value in views(served, port, row, names).items():
            # MQTT's states are text: a number, or ISO 8601 for a moment.
            if not isinstance(value, (float, str)) or not agrees(row, name, value,
                                                                  served.told_at):
                wrong[(row.chip, front_end, name)] = value
    return wrong


@pytest.mark.skipif(mosquitto_missing(), reason="needs mosquitto and mosquitto_sub")
def test_metrics_and_mqtt_show_what_the_chips_sense_and_their_changes_reach_the_models(tmp_path):
    """One served bench of every row whose type is in the catalogue: its /metrics and MQTT
    states give what the chips were told (a clock's time apart, below), each sensor's discovery
    config the tool's unit; then
    the rows' changes through MQTT (a button, a number) and kalo.chips on the served bus reach
    each model as the data sheet says."""
    rows = PRESENT
    broker = Broker(tmp_path)
    served = ServedBench(tmp_path, rows, broker)
    try:
        port = served.metrics_port()
        for row in rows:
            for change in row.prepare:
                served.do(row, change)
        # The poller reads every 0.2 s; each value shows once it has read the chip.
        deadline = time.monotonic() + 30
        while (wrong := disagreeing(served, port, rows)) and time.monotonic() < deadline:
            time.sleep(0.2)
        assert not wrong, wrong
        # Each entity's discovery config (a sensor, or a number for a limit MQTT may set) gives
        # the unit the tool reads in; a moment has none.
        configs = {topic.split("/")[3]: json.loads(payload) for topic, payload in
                   broker.retained(f"homeassistant/+/kalo_{BENCH}/+/config").items()}
        for row in rows:
            units = {name: value["unit"] for name, value in
                     kalo_json("--sim", *row.sim_args(), "--json", "chip", row.chip)[
                         "values"].items()}
            for name in row.metrics:
                config = configs[f"{row.entity}_{name}"]
                if config.get("device_class") != "timestamp":
                    assert config.get("unit_of_measurement") == units[name], (row.chip, name)
        for row in rows:
            for change in row.change:
                served.do(row, change)
        # MQTT's commands run on the server's own time: each model changes once it has run them.
        checked = [row for row in rows if row.model]
        deadline = time.monotonic() + 30
        while True:
            models = {row.chip: served.model(row) for row in checked}
            if all(models[row.chip] == row.model.value for row in checked) or \
                    time.monotonic() > deadline:
                break
            time.sleep(0.2)
        assert models == {row.chip: row.model.value for row in checked}
    finally:
        served.stop()
        broker.stop()


CLOCKS = [row for row in PRESENT if any(ticks(row, name) for name in row.metrics)]


@pytest.mark.skipif(mosquitto_missing() or not CLOCKS, reason="needs mosquitto and a clock chip")
@pytest.mark.xfail(strict=True, reason="kalo --sim runs its chips' time ten times as fast as the "
                   "wall clock's, and a served clock's time with it")
def test_a_served_clock_keeps_the_time_it_was_told(tmp_path):
    """A clock told a time on a served bench shows it in /metrics and MQTT as it ticks on, in
    seconds of the wall clock."""
    broker = Broker(tmp_path)
    served = ServedBench(tmp_path, CLOCKS, broker)
    try:
        port = served.metrics_port()
        # Long enough for a clock that runs fast to show it; then each view once it has one.
        time.sleep(2)
        deadline = time.monotonic() + 30
        while any(value is None or isinstance(value, list)
                  for value in disagreeing(served, port, CLOCKS, moments=True).values()):
            assert time.monotonic() < deadline, "the clocks were never read"
            time.sleep(0.2)
        assert not (wrong := disagreeing(served, port, CLOCKS, moments=True)), wrong
    finally:
        served.stop()
        broker.stop()


SCANNED = ROWS + [Row("tca9548a@0x70", "TCA9548A", {}, {})]


def test_scan_lists_each_chip_among_the_candidates_and_identify_names_it_alone():
    """A bench of every chip the simulator has a model of: each address answers, lists its type
    among the candidates where the catalogue has the type, and --identify names a chip alone
    where its type has an identifying read (and never names another type)."""
    models = set(kalo.sim.chipTypeNames())
    placed = [row for row in SCANNED if row.type in models]
    args = ["--sim"]
    for row in placed:
        args += ["--sim-chip", row.chip]
    listed = {entry["address_value"]: entry
              for entry in kalo_json(*args, "--json", "scan")["found"]}
    named = {entry["address_value"]: entry
             for entry in kalo_json(*args, "--json", "scan", "--identify")["found"]}
    for row in placed:
        assert row.address in listed, (row.chip, sorted(listed))
        if row.type in CATALOGUE:
            assert row.type in listed[row.address]["candidates"], (row.chip, listed[row.address])
        identified = named[row.address]["identified"]
        if row.identifies and row.type in CATALOGUE:
            assert identified == row.type, (row.chip, named[row.address])
        else:
            assert identified in (None, row.type), (row.chip, named[row.address])

