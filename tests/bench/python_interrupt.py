#!/usr/bin/env python3
"""How long Ctrl-C takes to end a long kalo call, beside the same signal ending pure Python.

    tests/bench/python_interrupt.py BUILD_DIR [ROUNDS]

BUILD_DIR holds python/ (the module). Each round, in turn: a long Bridge.transfer (a read of
8 KiB, repeated) on the simulated bridge, and a Python loop of time.sleep(0.001), each sent
SIGINT 0.2 s after it began; the time from the signal to the KeyboardInterrupt is measured. The
table shows the medians of ROUNDS rounds (default 15) and the median of the paired ratios, with
their interquartile range.
"""

import os
import signal
import statistics
import sys
import threading
import time

build = os.path.abspath(sys.argv[1])
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 15
sys.path.insert(0, os.path.join(build, "python"))
import kalo  # noqa: E402
import kalo.sim  # noqa: E402


def delay(call):
    sent = []

    def fire():
        time.sleep(0.2)
        sent.append(time.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)

    thread = threading.Thread(target=fire)
    thread.start()
    try:
        call()
        raise SystemExit("the call ended before the signal")
    except KeyboardInterrupt:
        ended = time.perf_counter()
    thread.join()
    return ended - sent[0]


def python_loop():
    while True:
        time.sleep(0.001)


with kalo.sim.SimulatedBridge.Builder().withDefaultChips().build() as sim:
    with kalo.Bridge(sim.devicePath()) as bridge:
        messages = [kalo.i2c_msg.write(0x50, [0])] + [kalo.i2c_msg.read(0x50, 8192)] * 20

        def transfer():
            bridge.transfer(messages)

        kalo_delays, python_delays = [], []
        for _ in range(rounds):
            kalo_delays.append(delay(transfer))
            python_delays.append(delay(python_loop))

ratios = sorted(k / p for k, p in zip(kalo_delays, python_delays))
q = statistics.quantiles(ratios, n=4) if len(ratios) >= 4 else [min(ratios), 0, max(ratios)]
print("Ctrl-C to KeyboardInterrupt, medians of %d paired rounds" % rounds)
print("| call | median ms | max ms |")
print("|------|-----------|--------|")
print("| Bridge.transfer, 20 x 8 KiB read | %.2f | %.2f |" %
      (statistics.median(kalo_delays) * 1e3, max(kalo_delays) * 1e3))
print("| Python loop of time.sleep(0.001) | %.2f | %.2f |" %
      (statistics.median(python_delays) * 1e3, max(python_delays) * 1e3))
print("ratio kalo / Python: median %.2fx (IQR %.2f-%.2f)" % (statistics.median(ratios), q[0], q[2]))
