#!/usr/bin/env python3
"""The web panel in a real browser: Debian's chromium, driven headless by chromium-driver and
python3-selenium, against `kalo --sim serve --http 127.0.0.1:0`.

Exits 77 (skipped, as ctest is told) when chromium, its driver or selenium is missing.
With --screenshots DIR it leaves the panel's pictures there (scripts/web-screenshots puts them
into docs/images/)."""

import argparse
import http.server
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.error
import urllib.request

SKIP = 77


def missing_tools():
    missing = [name for name in ("chromium", "chromedriver") if shutil.which(name) is None]
    try:
        import selenium  # noqa: F401
    except ImportError:
        missing.append("python3-selenium")
    return missing


class Panel:
    """`kalo --sim serve --http 127.0.0.1:0`, its address and token."""

    def __init__(self, kalo):
        self.process = subprocess.Popen([kalo, "--sim", "serve", "--http", "127.0.0.1:0"],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 60
        line = ""
        while time.monotonic() < deadline:
            line = self.process.stdout.readline()
            if "web panel at" in line or not line:
                break
        match = re.search(r"(http://127\.0\.0\.1:(\d+))/\?token=([0-9a-f]+)", line)
        if not match:
            self.stop()
            raise RuntimeError("kalo serve printed no address: %r %s" % (line, self.process.stderr.read()))
        self.base, self.port, self.token = match.group(1), int(match.group(2)), match.group(3)
        self.url = "%s/?token=%s" % (self.base, self.token)

    def post(self, path, body, headers=None):
        request = urllib.request.Request(self.base + path, data=json.dumps(body).encode(), method="POST",
                                         headers=dict({"Content-Type": "application/json",
                                                       "X-Kalo-Token": self.token}, **(headers or {})))
        with urllib.request.urlopen(request, timeout=30) as response:
            return json.loads(response.read())

    def sim(self, **request):
        return self.post("/api/sim", request)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode


def browser(profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=1280,1400", "--user-data-dir=" + profile):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # chromium's sandbox does not run as root
    return webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)


def wait_for(what, condition, limit=60):
    deadline = time.monotonic() + limit
    last = None
    while time.monotonic() < deadline:
        try:
            last = condition()
            if last:
                return last
        except Exception as e:  # the page is still being drawn
            last = e
        time.sleep(0.1)
    raise AssertionError("%s: not within %d s (last: %r)" % (what, limit, last))


class ForeignSite:
    """A page of another origin (another port of 127.0.0.1) whose script tries the panel."""

    def __init__(self, panel):
        page = ("<!doctype html><title>elsewhere</title><script>"
                "fetch('%s/api/chip', {method: 'POST', mode: 'no-cors', credentials: 'include',"
                " body: JSON.stringify({address: 56, action: 'write', value: 0})})"
                ".then(() => document.title = 'sent', () => document.title = 'failed');"
                "</script>" % panel.base).encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        # A thread per connection: Chromium opens more than one (a spare it may leave idle), and
        # a server that serves one at a time waits on the idle one while the page's waits.
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kalo", required=True)
    parser.add_argument("--screenshots")
    args = parser.parse_args()

    missing = missing_tools()
    if missing:
        print("SKIPPED: the browser tests need %s (Debian: apt-get install chromium chromium-driver "
              "python3-selenium; ./dev installs them)" % ", ".join(missing))
        return SKIP
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys

    if args.screenshots:
        os.makedirs(args.screenshots, exist_ok=True)
    profile = tempfile.mkdtemp(prefix="kalo-chromium-")
    panel = Panel(args.kalo)
    driver = None
    results = []

    def shot(name):
        if args.screenshots:
            driver.save_screenshot(os.path.join(args.screenshots, name))

    def step(name, body):
        try:
            body()
            results.append((name, None))
            print("ok   ", name, flush=True)
        except Exception:
            results.append((name, traceback.format_exc()))
            print("FAIL ", name, "\n" + traceback.format_exc(), flush=True)

    def find(selector):
        return driver.find_element(By.CSS_SELECTOR, selector)

    def type_over(field, text):
        # As a user replaces a field's text: in the field, all of it selected, typed over. The
        # driver's clear() leaves the field, and the page fills a field the user is not in with
        # the chip's value: a reading that came before the typing went in front of it.
        field.click()
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(text)

    try:
        driver = browser(profile)
        driver.set_page_load_timeout(60)
        driver.get(panel.url)

        def grid_lists_the_default_population():
            wait_for("the token leaves the address bar", lambda: driver.current_url == panel.base + "/")
            expected = ["20", "38", "48", "49", "4a"] + ["5%d" % i for i in range(8)]
            for cell in expected:
                wait_for("0x%s answers in the grid" % cell,
                         lambda: "answer" in find("#cell-" + cell).get_attribute("class"))
            answering = [c.get_attribute("id")[5:] for c in driver.find_elements(By.CSS_SELECTOR, "td.answer")]
            assert answering == expected, answering
            legend = " ".join(find("#scan-legend").text.split())
            assert "0x48 DS1631 / DS1775 / ADS1100" in legend, legend
            assert "0x38 PCF8574A" in legend and "0x20 MCP23016" in legend, legend
            for chip in ("20", "38", "48", "49", "4a", "50"):
                wait_for("a panel for 0x" + chip, lambda: find("#panel-" + chip).is_displayed())

        def bus_map_never_wraps_at_laptop_width():
            # A laptop's 1280 px, and narrower: the map's cells stay one line each, the map stays
            # whole, and the chip panels flow into fewer columns.
            for width in (1280, 900):
                driver.set_window_size(width, 1400)
                # The cells measured in one call: a driver's round trip per cell took half a
                # minute on a busy host.
                cells = driver.execute_script(
                    "return [...document.querySelectorAll('#scan-grid td')].map((c) =>"
                    " ({height: c.getBoundingClientRect().height, text: c.innerText}));")
                heights = {c["height"] for c in cells}
                assert max(heights) <= 2 * min(heights), (width, sorted(heights))
                texts = {c["text"] for c in cells}
                assert "--" in texts, texts
                table = find("#scan-grid")
                assert table.size["width"] <= find("#bus-map").size["width"], width
            driver.set_window_size(1280, 1400)

        def layout_reads_at_laptop_and_desktop_widths():
            # A laptop's 1280 px and a desktop's 1920: the chips in two columns or more, what
            # measures first and on the first screen, one line of the bus list for a memory that
            # fills eight addresses, and a limit's input and its Set on one line.
            for width, columns in ((1280, 2), (1920, 3)):
                driver.set_window_size(width, 1000)
                layout = driver.execute_script("""
                    const box = (e) => e.getBoundingClientRect();
                    const panels = [...document.querySelectorAll('#chip-panels > article')];
                    return {
                      lefts: [...new Set(panels.map((p) => Math.round(box(p).left)))],
                      first: panels[0].id,
                      thermometerTop: box(document.querySelector('#panel-48')).top,
                      screen: window.innerHeight,
                      legend: [...document.querySelectorAll('#scan-legend li')].map((l) => l.innerText),
                      limits: [...document.querySelectorAll('#chip-panels .limit')].map((l) =>
                        [...l.children].map((c) => Math.round(box(c).top + box(c).height / 2))),
                    };""")
                assert len(layout["lefts"]) >= columns, (width, layout["lefts"])
                assert layout["first"] == "panel-48", (width, layout["first"])
                assert layout["thermometerTop"] < layout["screen"] / 2, (width, layout)
                # One line for the EEPROM that fills eight addresses, whatever else they may hold.
                memory = [" ".join(line.split()) for line in layout["legend"] if line.startswith("0x50")]
                assert len(memory) == 1 and memory[0].startswith("0x50–0x57 24xx00"), layout["legend"]
                assert not any(line.startswith("0x51") for line in layout["legend"]), layout["legend"]
                for middles in layout["limits"]:
                    assert max(middles) - min(middles) <= 4, (width, middles)
            driver.set_window_size(1280, 1400)

        def simulator_fields_show_what_it_holds():
            # The simulator holds 0 V at the ADS1100 and 25 degC at the thermometers.
            wait_for("the fields are read from the simulator",
                     lambda: find("#sim-voltage-4a").get_attribute("value") == "0")
            assert find("#sim-temperature-48").get_attribute("value") == "25"
            assert find("#sim-pins-38").get_attribute("value") == "0xFF"

        def temperature_reaches_the_chart():
            find("#panel-48 button.start").click()
            panel.sim(action="temperature", address=0x48, value=31.5)
            wait_for("31.5 degC on the chart",
                     lambda: find("#panel-48 canvas.chart").get_attribute("data-last") == "31.5")
            # And through the page's own simulator controls.
            field = find("#sim-temperature-49")
            type_over(field, "27.5")  # the DS1775 converts at 9 bits from power-up
            field.find_element(By.XPATH, "../../button").click()
            wait_for("27.5 degC on the DS1775's chart",
                     lambda: find("#panel-49 canvas.chart").get_attribute("data-last") == "27.5")
            # The page's change read the simulator back: the DS1631 field shows what the API set.
            wait_for("the fields updated after the change",
                     lambda: find("#sim-temperature-48").get_attribute("value") == "31.5")
            panel.sim(action="volts", address=0x4A, value=1.25)
            time.sleep(2)  # a few more points on each chart for the picture
            shot("web-panel.png")

        def pcf8574a_toggle_changes_the_latch():
            assert panel.sim(action="inspect")["0x38"]["latch"] == 0xFF
            toggle = find('#panel-38 .toggle[data-bit="3"]')
            wait_for("the pin reads 1", lambda: "on" in toggle.get_attribute("class"))
            toggle.click()
            wait_for("the simulated latch", lambda: panel.sim(action="inspect")["0x38"]["latch"] == 0xF7)
            wait_for("the LED goes dark",
                     lambda: "on" not in find('#panel-38 .led[data-bit="3"]').get_attribute("class"))

        def eeprom_byte_reads_back():
            cell = find('#panel-50 .hex-cell[data-offset="5"]')
            wait_for("the EEPROM was read", lambda: cell.get_attribute("value") == "ff")
            type_over(cell, "a5")
            assert "changed" in cell.get_attribute("class")
            find("#panel-50 .eeprom-write").click()
            wait_for("the write", lambda: "wrote 1 byte" in find("#panel-50 .eeprom-status").text)
            # Times in one form across the page: the trace's and the memory's, HH:MM:SS.mmm.
            clock = re.compile(r"^\d\d:\d\d:\d\d\.\d\d\d$")
            status = find("#panel-50 .eeprom-status").text
            assert clock.match(status.split()[-1]), status
            first = find("#trace-table tbody tr td").text
            assert clock.match(first), first
            # The write's reading comes by the event stream too, before or after the write's
            # answer: here after it, and the status still names the write.
            driver.execute_script(
                "return fetch('/api/state').then((r) => r.json()).then((s) =>"
                " panels.get(0x50).reading(s.panels.find((d) => d.address === 0x50).last));")
            status = find("#panel-50 .eeprom-status").text
            assert "wrote 1 byte" in status, status
            # Read back through the library (the panel's Bridge), and as the chip holds it.
            assert panel.post("/api/read", {"address": 0x50})["value"]["contents"][5] == 0xA5
            assert panel.sim(action="inspect")["0x50"]["bytes"][5] == 0xA5
            driver.refresh()
            wait_for("the reloaded page shows a5",
                     lambda: find('#panel-50 .hex-cell[data-offset="5"]').get_attribute("value") == "a5")

        def foreign_origin_and_missing_token_are_refused():
            latch = panel.sim(action="inspect")["0x38"]["latch"]
            site = ForeignSite(panel)
            try:
                driver.get(site.url)
                wait_for("the foreign page sent its request", lambda: driver.title in ("sent", "failed"))
                time.sleep(1)
                assert panel.sim(action="inspect")["0x38"]["latch"] == latch, "a foreign page wrote"
            finally:
                site.stop()
            # The same request from outside a browser, with the token but another Origin.
            try:
                panel.post("/api/chip", {"address": 0x38, "action": "write", "value": 0},
                           {"Origin": site.url.rstrip("/")})
                raise AssertionError("a foreign Origin was let in")
            except urllib.error.HTTPError as e:
                assert e.code == 403, e.code
            driver.delete_all_cookies()
            driver.get(panel.base + "/")
            body = find("body").text
            assert "needs its token" in body, body
            driver.get(panel.url)
            wait_for("back in with the token", lambda: find("#bridge-status").text == "bridge connected")

        def hang_up_shows_and_recovers():
            wait_for("the panels are back", lambda: find("#panel-48").is_displayed())
            find("#sim-unplug").click()
            wait_for("the page shows the bridge unplugged",
                     lambda: find("#bridge-status").text == "bridge unplugged")
            assert "reopening" in find("#bridge-error").text
            time.sleep(1)
            shot("web-panel-unplugged.png")
            find("#sim-plug").click()
            wait_for("the page shows the bridge back",
                     lambda: find("#bridge-status").text == "bridge connected")
            panel.sim(action="temperature", address=0x48, value=22.0)
            wait_for("readings again", lambda: find("#panel-48 canvas.chart").get_attribute("data-last") == "22")

        def a_refusal_stays_until_the_user_acts_again():
            th = find('#panel-48 input[data-limit="th"]')
            set_th = th.find_element(By.XPATH, "../following-sibling::button[1]")
            refusal = find("#panel-48 .action-error")
            type_over(th, "200")
            set_th.click()
            wait_for("the refusal shows", lambda: "range" in refusal.text)
            # Readings go on (a new temperature reaches the chart): the refusal and the refused
            # value stay, and the reading's own error box stays empty.
            panel.sim(action="temperature", address=0x48, value=23.5)
            wait_for("a later reading", lambda: find("#panel-48 canvas.chart").get_attribute("data-last") == "23.5")
            panel.sim(action="temperature", address=0x48, value=24.0)
            wait_for("a later reading", lambda: find("#panel-48 canvas.chart").get_attribute("data-last") == "24")
            assert "range" in refusal.text, refusal.text
            assert th.get_attribute("value") == "200", th.get_attribute("value")
            assert find("#panel-48 .reading-error").text == ""
            # A reading that comes while the change is under way leaves the value sent, too (here
            # the panel's last reading, handed to it before the change is answered).
            held = driver.execute_script(
                "const p = panels.get(0x48);"
                "const input = document.querySelector('#panel-48 input[data-limit=\"th\"]');"
                "return fetch('/api/state').then((r) => r.json()).then((s) => {"
                "  input.value = '300';"
                "  const sent = p.act({action: 'write', register: 'th', value: input.value}, input)"
                "    .catch(() => {});"
                "  p.reading(s.panels.find((d) => d.address === 0x48).last);"
                "  const during = input.value;"
                "  return sent.then(() => [during, input.value]);"
                "});")
            assert held == ["300", "300"], held
            # The user acts again: the refusal goes, and a value the chip takes is shown.
            type_over(th, "70")
            set_th.click()
            wait_for("the refusal cleared", lambda: refusal.text == "")
            wait_for("TH 70 in the readings", lambda: "TH 70 " in find("#panel-48 .reading").text)

        def trace_pauses_and_exports():
            rows = lambda: driver.find_elements(By.CSS_SELECTOR, "#trace-table tbody tr")
            wait_for("the trace shows transactions", lambda: len(rows()) > 10)
            find("#trace-pause").click()
            first = rows()[0].text
            wait_for("transactions held while paused", lambda: "paused:" in find("#trace-note").text)
            assert rows()[0].text == first, "the paused trace moved on"
            find("#trace-pause").click()
            wait_for("the held transactions shown", lambda: rows()[0].text != first)
            lines = urllib.request.urlopen(urllib.request.Request(
                panel.base + "/api/trace.jsonl", headers={"X-Kalo-Token": panel.token}), timeout=30).read()
            entries = [json.loads(line) for line in lines.decode().splitlines()]
            assert entries and all({"time", "us", "messages", "ack"} <= set(e) for e in entries)

        def charts_without_chart_js():
            # As on a machine without libjs-chart.js: the page draws its charts itself.
            driver.execute_cdp_cmd("Network.enable", {})
            driver.execute_cdp_cmd("Network.setBlockedURLs", {"urls": ["*/static/chart.js"]})
            driver.refresh()
            wait_for("the page draws its own charts",
                     lambda: find("body").get_attribute("data-charts") == "canvas")
            panel.sim(action="temperature", address=0x48, value=24.5)
            wait_for("24.5 degC on the canvas chart",
                     lambda: find("#panel-48 canvas.chart").get_attribute("data-last") == "24.5")
            drawn = driver.execute_script(
                "const c = document.querySelector('#panel-48 canvas.chart');"
                "const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
                "let n = 0; for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++; return n;")
            assert drawn > 500, "the canvas is nearly empty: %d pixels" % drawn
            time.sleep(1.5)
            shot("web-panel-canvas-charts.png")

        def snapshot_renders_once_without_the_stream():
            driver.get(panel.base + "/?snapshot")
            wait_for("the snapshot is drawn", lambda: find("body").get_attribute("data-snapshot") == "1")
            assert find("body").get_attribute("data-live") is None, "the snapshot opened the stream"
            assert "answer" in find("#cell-48").get_attribute("class")
            driver.get(panel.base + "/")

        for name, body in [("the grid lists the default population", grid_lists_the_default_population),
                           ("the bus map never wraps at laptop width", bus_map_never_wraps_at_laptop_width),
                           ("the layout reads at 1280 and 1920 px", layout_reads_at_laptop_and_desktop_widths),
                           ("the simulator's fields show what it holds", simulator_fields_show_what_it_holds),
                           ("a changed simulated temperature reaches the chart", temperature_reaches_the_chart),
                           ("toggling a PCF8574A pin changes the simulated latch", pcf8574a_toggle_changes_the_latch),
                           ("an EEPROM byte edited in the page reads back", eeprom_byte_reads_back),
                           ("no token or a foreign Origin is refused", foreign_origin_and_missing_token_are_refused),
                           ("an injected hang-up shows and recovers", hang_up_shows_and_recovers),
                           ("an action's refusal stays until the user acts again", a_refusal_stays_until_the_user_acts_again),
                           ("the trace pauses, goes on and exports", trace_pauses_and_exports),
                           ("the page draws its charts without Chart.js", charts_without_chart_js),
                           ("?snapshot renders once without the stream", snapshot_renders_once_without_the_stream)]:
            step(name, body)
    finally:
        if driver is not None:
            driver.quit()
        code = panel.stop()
        shutil.rmtree(profile, ignore_errors=True)
    failed = sum(1 for _, error in results if error)
    if code not in (0, None):
        print("kalo serve ended with", code, panel.process.stderr.read())
        failed += 1
    print("%d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
