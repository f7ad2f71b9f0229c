"""`kalo serve --metrics`: the exposition passes the real `promtool check metrics`, and a real
Prometheus server scrapes it and answers queries about the bench; a chip that does not answer
shows as kalo_chip_up 0 with no value of its own."""

import json
import os
import socket
import subprocess
import time
import urllib.parse
import urllib.request

import pytest

KALO = os.environ["KALO_TOOL"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, probe, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            value = probe()
            if value:
                return value
        except OSError:
            pass
        time.sleep(0.2)
    pytest.fail("gave up waiting for " + what)


@pytest.fixture
def served(tmp_path):
    """kalo serve on the simulated bridge with metrics on a free port; a DS1775 is expected at
    0x4F, where nothing answers."""
    out = open(tmp_path / "serve.out", "w+")
    process = subprocess.Popen(
        [KALO, "serve", "--sim", "--metrics", "127.0.0.1:0", "--bench", "lab-1",
         "--chip", "ds1631@0x48", "--chip", "ds1775@0x4f", "--chip", "pcf8574a@0x38",
         "--poll-interval", "0.1"],
        stdout=out, stderr=subprocess.STDOUT, text=True)
    try:
        def port():
            out.seek(0)
            for line in out.read().splitlines():
                if "metrics at http://127.0.0.1:" in line:
                    return int(line.rsplit(":", 1)[1].split("/")[0])
            assert process.poll() is None, "kalo serve ended"
            return None
        yield wait_for("the metrics' address", port)
    finally:
        process.terminate()
        assert process.wait(timeout=30) == 0
        out.close()


def scrape(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=10) as answer:
        assert answer.headers["Content-Type"].startswith("text/plain; version=0.0.4")
        return answer.read().decode()


def test_promtool_finds_nothing_to_complain_about(served):
    text = wait_for("a reading of every chip", lambda: (lambda t: t if
                    'kalo_gpio_level{' in t and 'kalo_temperature_celsius{' in t else None)(
                        scrape(served)))
    check = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True,
                           text=True, timeout=60)
    assert check.returncode == 0, check.stdout + check.stderr
    assert check.stdout.strip() == "" and check.stderr.strip() == "", check.stdout + check.stderr
    # The chip that does not answer: down, its failures counted, no stale value.
    assert 'kalo_chip_up{bench="lab-1",bridge="sim",address="0x4f",chip="ds1775"} 0' in text
    assert 'address="0x4f",chip="ds1775"} 0\n' not in text.split("kalo_chip_read_failures_total")[1]
    assert 'kalo_temperature_celsius{bench="lab-1",bridge="sim",address="0x4f"' not in text
    assert "kalo_i2c_transfers_total" in text and 'result="address_nack"' in text


def test_the_panels_bus_scan_counts_as_probes_not_failed_transfers(tmp_path):
    # Every chip there answers: the only address NACKs are the scan's, probes of empty addresses.
    out = open(tmp_path / "serve.out", "w+")
    process = subprocess.Popen(
        [KALO, "serve", "--sim", "--metrics", "127.0.0.1:0", "--http", "127.0.0.1:0",
         "--bench", "lab-1", "--chip", "ds1631@0x48", "--poll-interval", "0.1"],
        stdout=out, stderr=subprocess.STDOUT, text=True)
    try:
        def port():
            out.seek(0)
            for line in out.read().splitlines():
                if "metrics at http://127.0.0.1:" in line:
                    return int(line.rsplit(":", 1)[1].split("/")[0])
            assert process.poll() is None, "kalo serve ended"
            return None
        metrics = wait_for("the metrics' address", port)

        def counter(name, result):
            for line in scrape(metrics).splitlines():
                if line.startswith(name + "{") and f'result="{result}"' in line:
                    return float(line.rsplit(" ", 1)[1])
            return None
        # The panel scans 0x08..0x77 at start: 112 probes, 13 chips answering. The scan is
        # waited for whole: the last chip answers at 0x57, and 32 probes of empty addresses
        # follow it (a scrape between them found 71 NACKs on a busy host).
        def probes():
            return sum(counter("kalo_i2c_probes_total", result) or 0
                       for result in ("ok", "address_nack"))
        wait_for("the panel's scan", lambda: probes() == 112)
        assert counter("kalo_i2c_probes_total", "ok") == 13
        assert counter("kalo_i2c_probes_total", "address_nack") == 112 - 13
        wait_for("readings", lambda: counter("kalo_i2c_transfers_total", "ok") > 3)
        assert counter("kalo_i2c_transfers_total", "address_nack") == 0
    finally:
        process.terminate()
        assert process.wait(timeout=30) == 0
        out.close()


def test_a_real_prometheus_scrapes_the_bench(served, tmp_path):
    config = tmp_path / "prometheus.yml"
    config.write_text(
        "global: {scrape_interval: 250ms, evaluation_interval: 1s}\n"
        "scrape_configs:\n"
        f"  - job_name: bench\n    static_configs: [{{targets: ['127.0.0.1:{served}']}}]\n")
    web = free_port()
    prometheus = subprocess.Popen(
        ["prometheus", f"--config.file={config}", f"--storage.tsdb.path={tmp_path / 'data'}",
         f"--web.listen-address=127.0.0.1:{web}"],
        stdout=subprocess.DEVNULL, stderr=open(tmp_path / "prometheus.log", "w"))
    try:
        def query(expression):
            url = f"http://127.0.0.1:{web}/api/v1/query?" + urllib.parse.urlencode(
                {"query": expression})
            with urllib.request.urlopen(url, timeout=10) as answer:
                body = json.load(answer)
            assert body["status"] == "success"
            return body["data"]["result"]

        result = wait_for("Prometheus to have scraped a temperature",
                          lambda: query('kalo_temperature_celsius{bench="lab-1"}'))
        assert len(result) == 1
        assert result[0]["metric"]["chip"] == "ds1631"
        assert result[0]["metric"]["address"] == "0x48"
        assert result[0]["metric"]["job"] == "bench"
        assert float(result[0]["value"][1]) == 25.0
        down = wait_for("the missing chip", lambda: query('kalo_chip_up == 0'))
        assert [r["metric"]["address"] for r in down] == ["0x4f"]
        pins = query('sum(kalo_gpio_level{chip="pcf8574a"})')
        assert float(pins[0]["value"][1]) == 8.0
        assert float(query("kalo_bridge_up")[0]["value"][1]) == 1.0
    finally:
        prometheus.terminate()
        prometheus.wait(timeout=30)


@pytest.mark.parametrize("args,words", [
    (["--metrics", "0.0.0.0:0"], "--metrics-allow-remote"),
    (["--metrics", "0", "--chip", "ds1631@0x20"], "answers at 0x48..0x4F"),
    (["--metrics", "0", "--chip", "lm75@0x48"], "no such chip"),
    (["--metrics", "0", "--chip", "ds1631@0x48", "--chip", "ads1100@0x48"], "two chips at"),
    (["--metrics", "0", "--bench", "lab 1"], "a bench's name"),
])
def test_bad_options_are_refused_before_serving(args, words):
    done = subprocess.run([KALO, "serve", "--sim"] + args, capture_output=True, text=True,
                          timeout=30)
    assert done.returncode == 2, done.stderr
    assert words in done.stderr
