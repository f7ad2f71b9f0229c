#!/usr/bin/env python3
"""Prints the table of tests/bench/run from Google Benchmark's JSON output: medians, and the ratios
that the goals are about.

    report.py RESULTS.json

A ratio of kalo to the floor client is the median of the ratios of paired repetitions (the n-th
repetition of each, which ran in the same round of the interleaved order, so on the same machine
state), with the spread of those ratios: the interquartile range, or min-max for fewer than four
pairs. Without the single repetitions in the file it falls back to the ratio of the medians.
"""

import json
import os
import re
import statistics
import sys

WIRE_US = 24 * 10 * 1e6 / 115200  # a DS1631 read: 11 bytes out, 13 back, 10 bit times a byte


def load(path):
    with open(path) as f:
        data = json.load(f)
    medians, labels, reps, samples = {}, {}, {}, {}
    for b in data["benchmarks"]:
        name = re.sub(r"/(min_time|iterations|repeats):[^/]*|/(real|manual)_time", "",
                      b.get("run_name", b["name"]))
        if b.get("error_occurred"):
            medians[name] = {"error": b.get("error_message", "failed")}
            continue
        if b.get("run_type") == "iteration" and "repetition_index" in b:
            samples.setdefault(name, {})[b["repetition_index"]] = b
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[name] = b
                reps[name] = b.get("repetitions", 1)
        elif name not in medians:
            medians[name] = b
        if b.get("label"):
            labels[name] = b["label"]
    return data.get("context", {}), medians, labels, reps, samples


def fmt(value, digits=1):
    if value is None:
        return "-"
    if value >= 1000 and digits <= 1:
        return f"{value:,.0f}"
    return f"{value:.{digits}f}"


def ratio(a, b):
    return a / b if a is not None and b else None


def spread_text(low, high):
    return f"{low:.2f}-{high:.2f}"


class Report:
    def __init__(self, medians, labels, samples):
        self.m, self.labels, self.samples = medians, labels, samples
        self.goals = []

    def paired(self, a, b, field):
        """The median of a/b over paired repetitions and its spread text; the ratio of the
        medians (and no spread) when the single repetitions are not in the file."""
        sa, sb = self.samples.get(a, {}), self.samples.get(b, {})
        ratios = [sa[i][field] / sb[i][field] for i in sorted(set(sa) & set(sb))
                  if sa[i].get(field) is not None and sb[i].get(field)]
        if not ratios:
            return ratio(self.get(a, field), self.get(b, field)), ""
        if len(ratios) >= 4:
            q1, _, q3 = statistics.quantiles(ratios, n=4)
            spread = f"IQR {spread_text(q1, q3)}"
        else:
            spread = f"range {spread_text(min(ratios), max(ratios))}"
        return statistics.median(ratios), spread

    def paired_text(self, a, b, field, digits=2):
        value, spread = self.paired(a, b, field)
        if value is None:
            return None, "-"
        return value, f"{value:.{digits}f}x" + (f" ({spread})" if spread else "")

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
            lat, lat_text = self.paired_text(k, f, "us")
            cpu, cpu_text = self.paired_text(k, f, "cpu_us")
            rows.append([kalo, fmt(self.get(k, "us")), fmt(self.get(f, "us")), lat_text,
                         fmt(self.get(k, "cpu_us"), 2), fmt(self.get(f, "cpu_us"), 2),
                         cpu_text])
            if goals:
                self.goal(f"{group}: {kalo} latency / floor", lat, 1.3)
                self.goal(f"{group}: {kalo} CPU / floor", cpu, 1.5)
        self.table(title, ["exchange (floor: same bytes)", "kalo us", "floor us", "latency ratio",
                           "kalo CPU us", "floor CPU us", "CPU ratio"], rows)


def load_warning(context):
    """A warning when the machine was busy with other work at the start of the run or is now:
    a 1-minute load average above half the CPUs."""
    cpus = context.get("num_cpus") or os.cpu_count() or 1
    loads = [("at the start", context.get("load_avg", [None])[0])]
    try:
        loads.append(("at the end", os.getloadavg()[0]))
    except OSError:
        pass
    busy = [(when, load) for when, load in loads if load is not None and load > cpus / 2]
    if not busy:
        return None
    said = ", ".join(f"{load:.2f} {when}" for when, load in busy)
    return (f"WARNING: the machine was loaded (1-minute load average {said}, on {cpus} CPUs). "
            f"Absolute times are not to be trusted and the ratios spread wider; run again on a "
            f"quiet machine.")


def main():
    context, medians, labels, reps, samples = load(sys.argv[1])
    r = Report(medians, labels, samples)
    n = max(reps.values()) if reps else 1
    print(f"Medians of {n} repetitions, run in random interleaved order; latency is wall time "
          f"per exchange, CPU is the client's user + system time from getrusage. A ratio is the "
          f"median of the ratios of paired repetitions, with their spread.")
    print(f"Host: {context.get('num_cpus', '?')} CPUs, load average "
          f"{' '.join(f'{x:.2f}' for x in context.get('load_avg', []))}")
    warning = load_warning(context)
    if warning:
        print(warning)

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
        paired, paired_text = r.paired_text(k, f, "us", digits=3)
        rows.append([where, fmt(ku), fmt(fu), fmt(WIRE_US), f"{ku / WIRE_US:.3f}x",
                     f"{fu / WIRE_US:.3f}x", paired_text])
        r.goal(f"{group}: kalo read / floor read", paired, 1.05)
    r.table("5. At the line's speed (115200 8N1): a DS1631 temperature read, 24 bytes on the wire",
            ["paced", "kalo us", "floor us", "wire us", "kalo / wire", "floor / wire",
             "kalo / floor"], rows)

    bridge_name, server_name = "busserver/bridge/read byte data", "busserver/server/read byte data"
    if not r.missing(bridge_name, server_name):
        added = ratio(r.get(server_name, "us"), r.get(bridge_name, "us"))
        r.table("8. The bus server: an i2cget-sized transaction (read byte data) on the minimal responder",
                ["path", "us/transaction", "CPU us/transaction (this process)", "server / bridge"],
                [["Bridge in this process", fmt(r.get(bridge_name, "us")), fmt(r.get(bridge_name, "cpu_us")), "1.00x"],
                 ["i2c-dev calls through libkalo_i2cdev.so and the server's socket",
                  fmt(r.get(server_name, "us")), fmt(r.get(server_name, "cpu_us")), f"{added:.3f}x"]])
        r.goal("busserver: server transaction / Bridge transaction", added, 1.10)

    fair = "busserver/fairness/16 clients"
    if not r.missing(fair):
        share = r.get(fair, "fewest_over_most")
        r.table("10. The bus server's fairness: 16 i2c-dev programs reading at once for 0.5 s",
                ["clients", "fewest / most transactions", "transactions/s, all clients"],
                [["16", f"{share * 100:.1f} %", fmt(r.get(fair, "transactions_per_s"), 0)]])
        r.goal("busserver: fewest / most transactions of 16 clients", share, 0.95, above=True)

    p, k = "peer/pyserial/DS1631 temperature read", "driver/kalo/DS1631 Register_Temperature_Read"
    f = "sim_read/floor/8 exchanges"
    if not r.missing(p, k):
        faster, faster_text = r.paired_text(p, k, "us")
        leaner, leaner_text = r.paired_text(p, k, "cpu_us")
        rows = [["pyserial", fmt(r.get(p, "us")), fmt(r.get(p, "cpu_us")), "1.00x", "1.00x"],
                ["kalo", fmt(r.get(k, "us")), fmt(r.get(k, "cpu_us")), faster_text, leaner_text]]
        if not r.missing(f):
            rows.append(["floor client (the bound)", fmt(r.get(f, "us")), fmt(r.get(f, "cpu_us")),
                         r.paired_text(p, f, "us")[1], r.paired_text(p, f, "cpu_us")[1]])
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

    rows = []
    for server, label in (("kalo", "kalo_http (the panel's server)"), ("httplib", "cpp-httplib 0.11 (before)")):
        kept, fresh = f"web/{server}/kept-alive request", f"web/{server}/request on a new connection"
        if r.missing(kept, fresh):
            continue
        slower, slower_text = r.paired_text(kept, fresh, "us")
        rows.append([label, fmt(r.get(kept, "us")), fmt(r.get(fresh, "us")), slower_text])
        if server == "kalo":
            r.goal("web: kept-alive request / request on a new connection", slower, 1.0)
    r.table("9. The web panel's server: a GET of 2 KiB on a kept-alive connection and on a new one",
            ["server", "kept-alive us", "new connection us", "kept-alive / new"], rows)

    none, panel = "trace/none/42 x 8 KiB to an absent chip", "trace/panel/42 x 8 KiB to an absent chip"
    if not r.missing(none, panel):
        added, added_text = r.paired_text(panel, none, "us")
        r.table("10. The panel's trace: 42 messages of 8 KiB to an absent chip, observed or not",
                ["bridge", "us/transaction", "CPU us/transaction"],
                [["not observed", fmt(r.get(none, "us")), fmt(r.get(none, "cpu_us"))],
                 ["observed by the panel's trace", fmt(r.get(panel, "us")), fmt(r.get(panel, "cpu_us"))],
                 ["observed / not", added_text, r.paired_text(panel, none, "cpu_us")[1]]])
        r.goal("trace: observed / not observed transaction", added, 1.5)

    print("\nGoals\n")
    for text, verdict in r.goals:
        print(f"- {text}: {verdict}")
    errors = [n for n, b in medians.items() if "error" in b]
    for n in errors:
        print(f"- {n}: FAILED to run: {medians[n]['error']}")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
