#!/usr/bin/env python3
"""Prints the table of bench/run from Google Benchmark's JSON output: medians, and the ratios
that the goals are about.

    report.py RESULTS.json
"""

import json
import re
import sys

WIRE_US = 24 * 10 * 1e6 / 115200  # a DS1631 read: 11 bytes out, 13 back, 10 bit times a byte


def load(path):
    with open(path) as f:
        data = json.load(f)
    medians, labels, reps = {}, {}, {}
    for b in data["benchmarks"]:
        name = re.sub(r"/(min_time|iterations|repeats):[^/]*|/(real|manual)_time", "",
                      b.get("run_name", b["name"]))
        if b.get("error_occurred"):
            medians[name] = {"error": b.get("error_message", "failed")}
            continue
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[name] = b
                reps[name] = b.get("repetitions", 1)
        elif name not in medians:
            medians[name] = b
        if b.get("label"):
            labels[name] = b["label"]
    return data.get("context", {}), medians, labels, reps


def fmt(value, digits=1):
    if value is None:
        return "-"
    if value >= 1000 and digits <= 1:
        return f"{value:,.0f}"
    return f"{value:.{digits}f}"


def ratio(a, b):
    return a / b if a is not None and b else None


class Report:
    def __init__(self, medians, labels):
        self.m, self.labels = medians, labels
        self.goals = []

    def get(self, name, field):
        b = self.m.get(name)
        if b is None or "error" in b:
            return None
        return b.get(field)

    def missing(self, *names):
        return [n for n in names if self.m.get(n) is None or "error" in self.m[n]]

    def goal(self, text, value, limit, above=False):
        if value is None:
            self.goals.append((text, "not measured"))
            return
        met = value >= limit if above else value <= limit
        self.goals.append((text, f"{value:.2f} {'>=' if above else '<='} {limit:g}: "
                                 f"{'met' if met else 'MISSED'}"))

    def table(self, title, header, rows):
        print(f"\n{title}\n")
        widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]
        line = lambda r: "| " + " | ".join(str(c).rjust(w) if i else str(c).ljust(w)
                                            for i, (c, w) in enumerate(zip(r, widths))) + " |"
        print(line(header))
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        for r in rows:
            print(line(r))

    def pairs(self, title, group, pairs, goals=False):
        rows = []
        for kalo, floor, what in pairs:
            k = kalo if "/" in kalo else f"{group}/kalo/{kalo}"
            f = floor if "/" in floor else f"{group}/floor/{floor}"
            kalo = what if "/" in kalo else kalo
            if self.missing(k, f):
                continue
            lat = ratio(self.get(k, "us"), self.get(f, "us"))
            cpu = ratio(self.get(k, "cpu_us"), self.get(f, "cpu_us"))
            rows.append([kalo, fmt(self.get(k, "us")), fmt(self.get(f, "us")), f"{lat:.2f}x",
                         fmt(self.get(k, "cpu_us"), 2), fmt(self.get(f, "cpu_us"), 2),
                         f"{cpu:.2f}x"])
            if goals:
                self.goal(f"{group}: {kalo} latency / floor", lat, 1.3)
                self.goal(f"{group}: {kalo} CPU / floor", cpu, 1.5)
        self.table(title, ["exchange (floor: same bytes)", "kalo us", "floor us", "latency ratio",
                           "kalo CPU us", "floor CPU us", "CPU ratio"], rows)


def main():
    context, medians, labels, reps = load(sys.argv[1])
    r = Report(medians, labels)
    n = max(reps.values()) if reps else 1
    print(f"Medians of {n} repetitions, run in random interleaved order; latency is wall time "
          f"per exchange, CPU is the client's user + system time from getrusage.")
    print(f"Host: {context.get('num_cpus', '?')} CPUs, load average "
          f"{' '.join(f'{x:.2f}' for x in context.get('load_avg', []))}")

    exchange_pairs = [("StartCondition", "1-byte reply", "1 byte out, 1 back"),
                      ("ReceiveByte_WithMasterACK", "2-byte reply", "1 byte out, 2 back")]
    r.pairs("1. The exchange against the minimal responder, beside the floor client",
            "exchange", exchange_pairs, goals=True)
    r.pairs("   and, beside the goals, a send and a whole DS1631 temperature read (8 exchanges)",
            "exchange", [("SendByte_WithSlave_ACK_Check", "2-byte command, 2-byte reply", ""),
                         ("read/kalo/DS1631 temperature read", "read/floor/8 exchanges",
                          "DS1631 read (per read)")])

    if any(name.startswith("sim_exchange/") for name in medians):
        r.pairs("2. The exchange against the simulated bridge, beside the floor client",
                "sim_exchange", exchange_pairs + [
                    ("driver/kalo/DS1631 Register_Temperature_Read", "sim_read/floor/8 exchanges",
                     "DS1631 read (per read)")])

    drivers = sorted(n for n in medians if n.startswith("driver/"))
    if drivers:
        rows = []
        for name in drivers:
            label = name.split("/", 2)[2]
            if name in labels:
                label += f" ({labels[name]})"
            rows.append([label, fmt(r.get(name, "us")), fmt(r.get(name, "ops_per_s"), 0),
                         fmt(r.get(name, "exchanges_per_op"), 1),
                         fmt(r.get(name, "exchanges_per_s"), 0), fmt(r.get(name, "cpu_us"), 1)])
        r.table("3. The drivers' operations against the simulated bridge",
                ["operation", "us/op", "ops/s", "exchanges/op", "exchanges/s", "CPU us/op"], rows)

    k, f = "wait1ms/kalo/StartCondition", "wait1ms/floor/1-byte reply"
    rows = []
    for who, name in (("kalo StartCondition", k), ("floor client", f)):
        rows.append([who, fmt(r.get(name, "us")), fmt(r.get(name, "cpu_us"), 2),
                     fmt(r.get(name, "cpu_pct"), 2) + " %"])
    r.table("4. Waiting: 1000 exchanges with a responder that answers after 1 ms",
            ["client", "us/exchange", "CPU us/exchange", "CPU / wall"], rows)
    r.goal("wait1ms: kalo CPU / wall (%)", r.get(k, "cpu_pct"), 1.0)

    rows = []
    for group, where in (("line115200", "minimal responder"), ("sim_line115200", "simulated bridge")):
        k, f = f"{group}/kalo/DS1631 temperature read", f"{group}/floor/8 exchanges"
        if r.missing(k, f):
            continue
        ku, fu = r.get(k, "us"), r.get(f, "us")
        rows.append([where, fmt(ku), fmt(fu), fmt(WIRE_US), f"{ku / WIRE_US:.3f}x",
                     f"{fu / WIRE_US:.3f}x", f"{ku / fu:.3f}x"])
        r.goal(f"{group}: kalo read / floor read", ku / fu, 1.05)
    r.table("5. At the line's speed (115200 8N1): a DS1631 temperature read, 24 bytes on the wire",
            ["paced", "kalo us", "floor us", "wire us", "kalo / wire", "floor / wire",
             "kalo / floor"], rows)

    p, k = "peer/pyserial/DS1631 temperature read", "driver/kalo/DS1631 Register_Temperature_Read"
    f = "sim_read/floor/8 exchanges"
    if not r.missing(p, k):
        faster = ratio(r.get(p, "us"), r.get(k, "us"))
        leaner = ratio(r.get(p, "cpu_us"), r.get(k, "cpu_us"))
        rows = [["pyserial", fmt(r.get(p, "us")), fmt(r.get(p, "cpu_us")), "1.00x", "1.00x"],
                ["kalo", fmt(r.get(k, "us")), fmt(r.get(k, "cpu_us")), f"{faster:.2f}x",
                 f"{leaner:.2f}x"]]
        if not r.missing(f):
            rows.append(["floor client (the bound)", fmt(r.get(f, "us")), fmt(r.get(f, "cpu_us")),
                         f"{ratio(r.get(p, 'us'), r.get(f, 'us')):.2f}x",
                         f"{ratio(r.get(p, 'cpu_us'), r.get(f, 'cpu_us')):.2f}x"])
        r.table("6. The peer: the same DS1631 read in Python with pyserial, same simulated bridge",
                ["client", "us/read", "CPU us/read", "pyserial time / this", "pyserial CPU / this"],
                rows)
        r.goal("peer: pyserial time / kalo time", faster, 3.0, above=True)
        r.goal("peer: pyserial CPU / kalo CPU", leaner, 5.0, above=True)

    # On a USB adapter every reply also waits in the adapter until its latency timer runs out
    # (FTDI: 16 ms unless lowered; the library asks for 1 ms), and the bytes take their time on
    # the 115200 baud line: the pty's time per operation, plus for each exchange one latency
    # period, plus the wire time of the bytes, all from the counts measured above.
    rows = []
    for name, label in (("driver/kalo/DS1631 Register_Temperature_Read", "DS1631 temperature read"),
                        ("driver/kalo/bus scan 0x08..0x77 (START, address, STOP)",
                         "bus scan 0x08..0x77")):
        if r.missing(name):
            continue
        us, exchanges = r.get(name, "us"), r.get(name, "exchanges_per_op")
        wire = r.get(name, "wire_bytes_per_op") * 10 * 1e6 / 115200
        at = lambda latency_ms: (us + wire + exchanges * latency_ms * 1000) / 1000
        rows.append([label, fmt(exchanges, 0), fmt(us / 1000, 2), fmt(wire / 1000, 1),
                     fmt(at(16), 1), fmt(at(1), 1)])
    r.table("7. On a USB adapter, computed: pty time + wire time + one latency period per exchange",
            ["operation", "exchanges", "pty ms", "wire ms", "at 16 ms latency, ms",
             "at 1 ms latency, ms"], rows)

    print("\nGoals\n")
    for text, verdict in r.goals:
        print(f"- {text}: {verdict}")
    errors = [n for n, b in medians.items() if "error" in b]
    for n in errors:
        print(f"- {n}: FAILED to run: {medians[n]['error']}")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
