#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reports of scripts/bench.sh.

bench_report.py chart CSV SVG   bar chart of the timed table (ours / each peer)
bench_report.py callgrind DIR   instruction counts per operation from the dumps
                                that the benchmark program made under callgrind
"""
import collections
import csv
import glob
import os
import sys


def rows_of(records):
    """(workload, operation) -> {engine: value}, in the order of first appearance."""
    rows = collections.OrderedDict()
    for workload, operation, engine, value in records:
        rows.setdefault((workload, operation), {})[engine] = value
    return rows


def ratio(engines, other):
    if "ours" in engines and engines.get(other):
        return engines["ours"] / engines[other]
    return None


def chart(csv_path, svg_path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    with open(csv_path, newline="") as f:
        records = [(r["workload"], r["operation"], r["engine"], float(r["seconds"])) for r in csv.DictReader(f)]
    rows = rows_of(records)
    labels, series = [], collections.OrderedDict()
    others = []
    for engines in rows.values():
        for engine in engines:
            if engine != "ours" and engine not in others:
                others.append(engine)
    for (workload, operation), engines in rows.items():
        labels.append(f"{workload}, {operation}")
        for other in others:
            series.setdefault(other, []).append(ratio(engines, other))
    fig, ax = plt.subplots(figsize=(9, 0.42 * len(labels) + 1.5))
    height = 0.8 / max(1, len(series))
    for k, (other, values) in enumerate(series.items()):
        ys = [i + k * height for i in range(len(labels))]
        ax.barh(ys, [v if v is not None else 0 for v in values], height=height, label=f"ours / {other}")
    ax.set_yticks([i + 0.4 - height / 2 for i in range(len(labels))])
    ax.set_yticklabels(labels)
    ax.invert_yaxis()
    ax.set_xscale("log")
    ax.axvline(1.0, color="black", linewidth=0.8)
    ax.set_xlabel("time ratio, log scale (below 1: libqorvmustache is faster)")
    ax.set_title("libqorvmustache beside its peers: median of interleaved rounds")
    ax.legend(loc="lower right")
    fig.tight_layout()
    fig.savefig(svg_path, format="svg")
    print(f"chart: {svg_path}")


def callgrind(directory):
    records = []
    def dump_number(path):
        suffix = path.rsplit(".", 1)[-1]
        return int(suffix) if suffix.isdigit() else 0

    for path in sorted(glob.glob(os.path.join(directory, "callgrind.out*")), key=dump_number):
        name, total = None, None
        with open(path, errors="replace") as f:
            for line in f:
                if line.startswith("desc: Trigger: Client Request: "):
                    name = line.split("Client Request: ", 1)[1].strip()
                elif line.startswith("summary:") or line.startswith("totals:"):
                    total = int(line.split()[1])
        if name and total is not None and name.count("|") == 3:
            workload, operation, engine, count = name.split("|")
            records.append((workload, operation, engine, total / int(count)))
    if not records:
        sys.exit("no callgrind dumps with counts in " + directory)
    rows = rows_of(records)
    print(f"{'workload':16} {'operation':14} {'ours':>12} {'bustache':>12} {'/bustache':>9}  other")
    for (workload, operation), engines in rows.items():
        def cell(engine):
            return f"{engines[engine]:12.0f}" if engine in engines else f"{'-':>12}"

        def r(engine):
            value = ratio(engines, engine)
            return f"{value:.2f}" if value is not None else "-"

        other = [e for e in engines if e not in ("ours", "bustache")]
        extra = ", ".join(f"{e} {engines[e]:.0f}, ours/it {r(e)}" for e in other)
        print(f"{workload:16} {operation:14} {cell('ours')} {cell('bustache')} {r('bustache'):>9}  {extra}")
    print("instructions per operation (Ir), callgrind")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "chart":
        chart(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 3 and sys.argv[1] == "callgrind":
        callgrind(sys.argv[2])
    else:
        sys.exit(__doc__)
