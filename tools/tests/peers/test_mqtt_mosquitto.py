"""`kalo serve --mqtt`: against a real mosquitto broker the test starts, the bench's readings,
Home Assistant's discovery configs and availability arrive; commands change chips only with
--mqtt-writable, through the chip layer's checks, with EEPROM writes rate-limited; a broker that
goes away is reconnected to, said once, and gets every config again, over TLS too."""

import json
import os
import socket
import subprocess
import time

import pytest

KALO = os.environ["KALO_TOOL"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Broker:
    def __init__(self, directory, settings=""):
        self.port = free_port()
        self.config = directory / "mosquitto.conf"
        # As root, mosquitto would read its files as the mosquitto user, which may not.
        user = "user root\n" if os.geteuid() == 0 else ""
        self.config.write_text(f"{user}listener {self.port} 127.0.0.1\nallow_anonymous true\n"
                               "persistence false\n" + settings)
        self.log = directory / "mosquitto.log"
        self.process = None
        self.start()

    def start(self):
        self.process = subprocess.Popen(["mosquitto", "-c", str(self.config)],
                                        stdout=subprocess.DEVNULL,
                                        stderr=open(self.log, "a"))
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

    def retained(self, topic, seconds=2):
        """Every retained message under `topic` now: {topic: payload}."""
        done = subprocess.run(["mosquitto_sub", "-p", str(self.port), "-t", topic, "-v",
                               "--retained-only", "-W", str(seconds)],
                              capture_output=True, text=True, timeout=30)
        messages = {}
        for line in done.stdout.splitlines():
            name, _, payload = line.partition(" ")
            messages[name] = payload
        return messages

    def publish(self, topic, payload, *options):
        subprocess.run(["mosquitto_pub", "-p", str(self.port), "-t", topic, "-m", payload,
                        *options], check=True, timeout=30)

    def heard(self, topic, seconds):
        """The messages published on `topic` within `seconds`, the retained ones left out."""
        done = subprocess.run(["mosquitto_sub", "-p", str(self.port), "-t", topic, "-v", "-R",
                               "-W", str(seconds)], capture_output=True, text=True, timeout=30)
        return done.stdout.splitlines()


@pytest.fixture
def broker(tmp_path):
    b = Broker(tmp_path)
    yield b
    b.stop()


class Served:
    def __init__(self, broker, directory, *extra):
        self.log = directory / "serve.log"
        self.process = subprocess.Popen(
            [KALO, "serve", "--sim", "--mqtt", f"mqtt://127.0.0.1:{broker.port}", "--bench",
             "lab-1", "--chip", "ds1631@0x48", "--chip", "ds1775@0x4f", "--chip",
             "pcf8574a@0x38", "--poll-interval", "0.2", *extra],
            stdout=subprocess.DEVNULL, stderr=open(self.log, "w"))

    def text(self):
        return self.log.read_text()

    def wait_for_log(self, words, seconds=20):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if words in self.text():
                return
            time.sleep(0.1)
        pytest.fail(f"no '{words}' in the log:\n{self.text()}")

    def stop(self):
        self.process.terminate()
        assert self.process.wait(timeout=30) == 0


def wait_for(broker, topic, wanted, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        got = broker.retained(topic, 1)
        if wanted(got):
            return got
    pytest.fail(f"never saw what was wanted on {topic}: {got}")


def test_readings_discovery_and_availability(broker, tmp_path):
    served = Served(broker, tmp_path)
    try:
        # 3 thermometer sensors each for the DS1631 and DS1775, 8 pins of the PCF8574A.
        configs = wait_for(broker, "homeassistant/#", lambda m: len(m) >= 14)
        config = json.loads(
            configs["homeassistant/sensor/kalo_lab-1/ds1631_48_temperature/config"])
        assert config["unique_id"] == "kalo_lab-1_ds1631_48_temperature"
        assert config["device_class"] == "temperature"
        assert config["state_class"] == "measurement"
        assert config["unit_of_measurement"] == "°C"
        assert config["state_topic"] == "kalo/lab-1/ds1631_48/temperature"
        assert config["device"]["identifiers"] == ["kalo_lab-1"]
        assert {"topic": "kalo/lab-1/status"} in config["availability"]
        # Read-only without --mqtt-writable: no number or switch, and commands are not heard.
        assert not any(t.startswith(("homeassistant/number/", "homeassistant/switch/"))
                       for t in configs)
        assert "homeassistant/binary_sensor/kalo_lab-1/pcf8574a_38_pin7/config" in configs

        states = wait_for(broker, "kalo/lab-1/#",
                          lambda m: m.get("kalo/lab-1/ds1631_48/temperature") == "25")
        assert states["kalo/lab-1/status"] == "online"
        assert states["kalo/lab-1/ds1631_48/availability"] == "online"
        assert states["kalo/lab-1/ds1631_48/th"] == "15"
        # Nothing answers at 0x4F: unavailable, and no value for it.
        assert states["kalo/lab-1/ds1775_4f/availability"] == "offline"
        assert "kalo/lab-1/ds1775_4f/temperature" not in states
        assert states["kalo/lab-1/pcf8574a_38/pin0"] == "ON"
        # Read five times a second, a state that does not change is not sent again: a slow
        # broker's backlog holds changes alone.
        assert broker.heard("kalo/lab-1/ds1631_48/temperature", 2) == []

        broker.publish("kalo/lab-1/ds1631_48/th/set", "30")
        time.sleep(1)
        assert broker.retained("kalo/lab-1/ds1631_48/th", 1)["kalo/lab-1/ds1631_48/th"] == "15"
    finally:
        served.stop()
    # Its end leaves the bench offline (retained), so Home Assistant shows it unavailable.
    assert broker.retained("kalo/lab-1/status")["kalo/lab-1/status"] == "offline"


def test_commands_go_through_the_chip_layer_checks(broker, tmp_path):
    served = Served(broker, tmp_path, "--mqtt-writable")
    try:
        configs = wait_for(broker, "homeassistant/#", lambda m: len(m) >= 22)  # the numbers and switches too
        th = json.loads(configs["homeassistant/number/kalo_lab-1/ds1631_48_th/config"])
        assert th["command_topic"] == "kalo/lab-1/ds1631_48/th/set"
        assert (th["min"], th["max"]) == (-55, 125)
        assert "homeassistant/switch/kalo_lab-1/pcf8574a_38_out3/config" in configs

        cases = [  # topic, payload, the log's words
            ("ds1631_48/tl/set", "12.5V", "refused '12.5V'"),
            ("ds1631_48/tl/set", "", "refused ''"),
            ("ds1631_48/tl/set", "200", "outside the thermometers' range"),
            ("pcf8574a_38/out3/set", "on", "a switch takes ON or OFF"),
            ("ds1631_48/nothing/set", "1", "no such setting"),
            ("ds1631_48/tl/set", "1\x1b[2J", "refused '1\\x1B[2J'"),  # shown, not obeyed
        ]
        for topic, payload, words in cases:
            broker.publish("kalo/lab-1/" + topic, payload)
            served.wait_for_log(words)

        broker.publish("kalo/lab-1/ds1631_48/th/set", "30")
        wait_for(broker, "kalo/lab-1/ds1631_48/th",
                 lambda m: m.get("kalo/lab-1/ds1631_48/th") == "30")
        # The EEPROM's TH again at once: refused, the chip keeps 30.
        broker.publish("kalo/lab-1/ds1631_48/th/set", "31")
        served.wait_for_log("at most once per 60 s")
        time.sleep(0.5)
        assert broker.retained("kalo/lab-1/ds1631_48/th", 1)["kalo/lab-1/ds1631_48/th"] == "30"
        assert broker.retained("kalo/lab-1/ds1631_48/tl", 1)["kalo/lab-1/ds1631_48/tl"] == "10"

        broker.publish("kalo/lab-1/pcf8574a_38/out3/set", "OFF")
        wait_for(broker, "kalo/lab-1/pcf8574a_38/pin3",
                 lambda m: m.get("kalo/lab-1/pcf8574a_38/pin3") == "OFF")

        # Home Assistant starting: every config again (seen without the retained copies), at
        # once or, within 5 s of the last time they went out, at the end of those 5 s.
        sub = subprocess.Popen(["mosquitto_sub", "-p", str(broker.port), "-t",
                                "homeassistant/+/kalo_lab-1/#", "-v", "-R", "-W", "8"],
                               stdout=subprocess.PIPE, text=True)
        time.sleep(0.5)
        broker.publish("homeassistant/status", "online")
        out, _ = sub.communicate(timeout=30)
        assert "homeassistant/sensor/kalo_lab-1/ds1631_48_temperature/config" in out
    finally:
        served.stop()


def test_configs_an_earlier_run_left_are_cleared(broker, tmp_path):
    # A writable run with a converter too, then a read-only one without it: the broker keeps the
    # first run's configs, and Home Assistant would show their entities for good.
    first = Served(broker, tmp_path, "--mqtt-writable", "--chip", "ads1100@0x4a")
    try:
        wait_for(broker, "homeassistant/#",
                 lambda m: "homeassistant/button/kalo_lab-1/ads1100_4a_start/config" in m)
    finally:
        first.stop()
    # Another bench's configs are not this bench's to clear.
    broker.publish("homeassistant/number/kalo_lab-2/ds1631_48_th/config", "{}", "-r")

    second = Served(broker, tmp_path)
    try:
        configs = wait_for(
            broker, "homeassistant/#",
            lambda m: not any(t.startswith(("homeassistant/number/", "homeassistant/switch/",
                                            "homeassistant/button/")) and "kalo_lab-1" in t
                              for t in m) and
            "homeassistant/sensor/kalo_lab-1/ds1631_48_th/config" in m)
        assert not any("ads1100_4a" in t for t in configs)
        assert "homeassistant/number/kalo_lab-2/ds1631_48_th/config" in configs
        assert "cleared the stale Home Assistant config homeassistant/number/kalo_lab-1/" \
            "ds1631_48_th/config" in second.text()
    finally:
        second.stop()


def test_a_broker_that_goes_away_is_reconnected_to(broker, tmp_path):
    served = Served(broker, tmp_path)
    try:
        served.wait_for_log("connected to 127.0.0.1")
        broker.stop()
        served.wait_for_log("lost the broker")
        time.sleep(2.5)  # several attempts to reconnect, said once
        broker.start()
        served.wait_for_log("connected to the broker again", seconds=40)
        assert served.text().count("lost the broker") == 1
        # The broker kept nothing (no persistence): the configs are published again.
        wait_for(broker, "homeassistant/#",
                 lambda m: "homeassistant/sensor/kalo_lab-1/ds1631_48_temperature/config" in m)
        assert broker.retained("kalo/lab-1/status")["kalo/lab-1/status"] == "online"
    finally:
        served.stop()


def test_a_retained_command_is_not_carried_out_on_connecting(broker, tmp_path):
    # Kept by the broker, it would be carried out again on every connection.
    broker.publish("kalo/lab-1/pcf8574a_38/out5/set", "OFF", "-r")
    served = Served(broker, tmp_path, "--mqtt-writable")
    try:
        served.wait_for_log("refused the retained command 'OFF'")
        states = wait_for(broker, "kalo/lab-1/pcf8574a_38/#",
                          lambda m: m.get("kalo/lab-1/pcf8574a_38/pin5") is not None)
        assert states["kalo/lab-1/pcf8574a_38/pin5"] == "ON"
    finally:
        served.stop()


def rss_kib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def test_what_a_flood_of_clients_asks_for_stays_bounded(broker, tmp_path):
    # Any client of the broker may announce Home Assistant's birth, or send commands, as often
    # as it likes: neither the memory nor the log may grow with them.
    served = Served(broker, tmp_path, "--mqtt-writable")
    try:
        configs = wait_for(broker, "homeassistant/#", lambda m: len(m) >= 22)
        time.sleep(6)  # past the interval of the configs sent on connecting
        before = rss_kib(served.process.pid)
        sub = subprocess.Popen(["mosquitto_sub", "-p", str(broker.port), "-t",
                                "homeassistant/+/kalo_lab-1/#", "-v", "-R", "-W", "12"],
                               stdout=subprocess.PIPE, text=True)
        time.sleep(0.5)
        subprocess.run(["mosquitto_pub", "-p", str(broker.port), "-t", "homeassistant/status",
                        "-l"], input="online\n" * 5000, text=True, check=True, timeout=60)
        out, _ = sub.communicate(timeout=60)
        republished = out.splitlines()
        # Coalesced: the births are served at once and once more at the end of the interval.
        assert len(configs) <= len(republished) <= 2 * len(configs), len(republished)
        assert rss_kib(served.process.pid) - before < 20 * 1024

        subprocess.run(["mosquitto_pub", "-p", str(broker.port), "-t",
                        "kalo/lab-1/ds1631_48/tl/set", "-l"], input="x\n" * 200000, text=True, check=True,
                       timeout=120)
        time.sleep(1)
        assert rss_kib(served.process.pid) - before < 20 * 1024
    finally:
        served.stop()
    # A few lines of refusals and a count of the others, said by the end at the latest.
    log = served.text()
    assert log.count("refused") <= 50, log[-2000:]
    assert "suppressed " in log and "'refused a command' lines" in log, log[-2000:]
    assert len(log) < 64 * 1024


def test_a_retained_command_is_refused_while_connected_too(broker, tmp_path):
    # The broker clears the retain flag for a subscriber that is connected; MQTT 5's "retain
    # as published" keeps it.
    served = Served(broker, tmp_path, "--mqtt-writable")
    try:
        wait_for(broker, "kalo/lab-1/pcf8574a_38/#",
                 lambda m: m.get("kalo/lab-1/pcf8574a_38/pin5") == "ON")
        broker.publish("kalo/lab-1/pcf8574a_38/out5/set", "OFF", "-r")
        served.wait_for_log("refused the retained command 'OFF'")
        time.sleep(0.5)
        assert broker.retained("kalo/lab-1/pcf8574a_38/pin5")[
            "kalo/lab-1/pcf8574a_38/pin5"] == "ON"
    finally:
        served.stop()
        broker.publish("kalo/lab-1/pcf8574a_38/out5/set", "", "-r")  # the broker's copy goes


def test_a_threshold_is_a_plain_decimal_that_the_chip_holds(broker, tmp_path):
    served = Served(broker, tmp_path, "--mqtt-writable")
    try:
        wait_for(broker, "kalo/lab-1/ds1631_48/#",
                 lambda m: m.get("kalo/lab-1/ds1631_48/tl") == "10")
        # What strtod would take, and no person means.
        for payload in ["0x1e", "0x1.8p5", "1e2", "4.9e-324", "+5", "-0"]:
            broker.publish("kalo/lab-1/ds1631_48/th/set", payload)
            served.wait_for_log(f"refused '{payload}'")
        # Out of the chip's range: refused before it takes the EEPROM's once a minute, so the
        # valid value right after it is written.
        broker.publish("kalo/lab-1/ds1631_48/tl/set", "200")
        served.wait_for_log("refused 200 on kalo/lab-1/ds1631_48/tl/set")
        broker.publish("kalo/lab-1/ds1631_48/tl/set", "20")
        wait_for(broker, "kalo/lab-1/ds1631_48/tl",
                 lambda m: m.get("kalo/lab-1/ds1631_48/tl") == "20")
        assert broker.retained("kalo/lab-1/ds1631_48/th", 1)["kalo/lab-1/ds1631_48/th"] == "15"
    finally:
        served.stop()


def certificates(directory):
    """A CA of the test's own and the broker's certificate for 127.0.0.1, signed by it."""
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, timeout=60)
    ca, key, request = directory / "ca.crt", directory / "broker.key", directory / "broker.csr"
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", directory / "ca.key",
            "-out", ca, "-days", "2", "-subj", "/CN=kalo test CA")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request, "-subj",
            "/CN=127.0.0.1")
    (directory / "san.cnf").write_text("subjectAltName=IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", request, "-CA", ca, "-CAkey", directory / "ca.key",
            "-CAcreateserial", "-out", directory / "broker.crt", "-days", "2", "-extfile",
            directory / "san.cnf")
    return f"cafile {ca}\ncertfile {directory / 'broker.crt'}\nkeyfile {key}\n"


def test_a_tls_broker_killed_and_started_again_is_reconnected_to(tmp_path):
    # Killed, the broker closes no TLS session: libmosquitto's own network thread would end
    # for good there.
    broker = Broker(tmp_path, certificates(tmp_path))
    log = tmp_path / "serve.log"
    served = subprocess.Popen(
        [KALO, "serve", "--sim", "--mqtt", f"mqtts://127.0.0.1:{broker.port}", "--mqtt-cafile",
         str(tmp_path / "ca.crt"), "--bench", "lab-2", "--poll-interval", "0.2"],
        stdout=subprocess.DEVNULL, stderr=open(log, "w"))
    def said(words, seconds=40):
        deadline = time.monotonic() + seconds
        while words not in log.read_text():
            if time.monotonic() > deadline:
                pytest.fail(f"no '{words}' in the log:\n{log.read_text()}")
            time.sleep(0.1)
    try:
        said("connected to 127.0.0.1")
        broker.process.kill()
        broker.process.wait(timeout=10)
        said("lost the broker")
        broker.start()
        said("connected to the broker again")
        status = subprocess.run(["mosquitto_sub", "-p", str(broker.port), "--cafile",
                                 str(tmp_path / "ca.crt"), "-h", "127.0.0.1", "-t",
                                 "kalo/lab-2/status", "-C", "1", "-W", "20"],
                                capture_output=True, text=True, timeout=30)
        assert status.stdout.strip() == "online"
    finally:
        served.terminate()
        assert served.wait(timeout=30) == 0
        broker.stop()


def test_a_password_without_a_user_name_is_refused(broker):
    env = dict(os.environ, KALO_MQTT_PASSWORD="secret")
    env.pop("KALO_MQTT_USERNAME", None)
    done = subprocess.run([KALO, "serve", "--sim", "--mqtt", f"mqtt://127.0.0.1:{broker.port}"],
                          capture_output=True, text=True, timeout=30, env=env)
    assert done.returncode == 2
    assert "KALO_MQTT_USERNAME is not" in done.stderr


@pytest.mark.parametrize("url,words", [
    ("http://127.0.0.1", "mqtt://HOST[:PORT]"),
    ("mqtt://user:secret@127.0.0.1", "no credentials in the URL"),
    ("mqtt://127.0.0.1:0", "the port is 1 to 65535"),
])
def test_bad_broker_urls_are_refused(url, words):
    done = subprocess.run([KALO, "serve", "--sim", "--mqtt", url], capture_output=True,
                          text=True, timeout=30)
    assert done.returncode == 2
    assert words in done.stderr
