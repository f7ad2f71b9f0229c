#!/usr/bin/env python3
"""One exchange from Python beside the same from C++, on the minimal responder: what the
Python binding adds to a round trip to the bridge.

    tests/bench/python_exchange.py BUILD_DIR [COUNT] [ROUNDS]

BUILD_DIR holds tests/bench/kalo_bench_responder, tests/bench/kalo_bench_profile and python/ (the module).
Each round runs COUNT exchanges (default 20000) of each client, in turn, against a fresh
responder; the table shows the medians of ROUNDS rounds (default 7) and the ratios.
"""

import os
import re
import statistics
import subprocess
import sys
import time

build = os.path.abspath(sys.argv[1])
count = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 7
sys.path.insert(0, os.path.join(build, "python"))
import kalo  # noqa: E402

RESPONDER = os.path.join(build, "tests", "bench", "kalo_bench_responder")
PROFILE = os.path.join(build, "tests", "bench", "kalo_bench_profile")
PORT = 1


class Responder:
    def __init__(self):
        self.process = subprocess.Popen([RESPONDER], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.path = self.process.stdout.readline().strip()

    def close(self):
        self.process.stdin.close()
        self.process.wait(10)


def measure(loop):
    """Wall and CPU microseconds per exchange of a loop of `count` exchanges."""
    cpu, wall = time.process_time(), time.perf_counter()
    loop()
    return ((time.perf_counter() - wall) * 1e6 / count, (time.process_time() - cpu) * 1e6 / count)


def python_legacy():
    responder = Responder()
    try:
        kalo.MapCommunicationPort(PORT, responder.path)
        port = kalo.clsSerialPort_v100()
        port.CommunicationPort_OpenByPortNumber(PORT)
        bus = kalo.clsVantor_v100()
        start = bus.StartCondition
        result = measure(lambda: [start() for _ in range(count)])
        port.CommunicationPort_Close()
        return result
    finally:
        responder.close()


def python_bridge():
    responder = Responder()
    try:
        with kalo.Bridge(responder.path) as bridge:
            start = bridge.start
            return measure(lambda: [start() for _ in range(count)])
    finally:
        responder.close()


def cpp():
    out = subprocess.run([PROFILE, "start", str(count)], capture_output=True, text=True,
                         check=True).stdout
    match = re.search(r"([\d.]+) us wall, ([\d.]+) us CPU", out)
    return float(match.group(1)), float(match.group(2))


clients = [("C++ clsVantor_v100::StartCondition", cpp),
           ("Python clsVantor_v100.StartCondition", python_legacy),
           ("Python Bridge.start", python_bridge)]
results = {name: [] for name, _ in clients}
for _ in range(rounds):
    for name, run in clients:
        results[name].append(run())

base_wall = statistics.median(w for w, _ in results[clients[0][0]])
base_cpu = statistics.median(c for _, c in results[clients[0][0]])
print("Python beside C++: %d exchanges (START) per round on the minimal responder, median of %d "
      "rounds" % (count, rounds))
print()
print("| client | us/exchange | CPU us/exchange | latency ratio | CPU ratio |")
print("|---|---|---|---|---|")
for name, _ in clients:
    wall = statistics.median(w for w, _ in results[name])
    cpu = statistics.median(c for _, c in results[name])
    print("| %s | %.1f | %.2f | %.3fx | %.3fx |" % (name, wall, cpu, wall / base_wall,
                                                   cpu / base_cpu))

# What the binding's own dispatch costs, with no bridge: a call that releases the GIL and
# returns at once (the DeviceAddress getter), a million times.
chip = kalo.clsPCF8574A_v100()
calls = 1000000
cpu = time.process_time()
for _ in range(calls):
    chip.DeviceAddress
print()
print("The binding's own cost per call (a property that releases the GIL and touches no "
      "bridge): %.2f us CPU" % ((time.process_time() - cpu) * 1e6 / calls))
