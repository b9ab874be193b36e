#!/usr/bin/python3
"""Draws a fault-injection campaign's outcomes over the window's code (vboard inject IMAGE --json).

One bar per instruction of the window, in address order, split by outcome (masked, detected, silent, hang,
crash) as a share of the faults injected there; the functions the instructions belong to are shaded and named
along the bottom, and the instructions whose faults most often go silent are marked. The title gives the
diagnostic coverage with its interval.

usage: plot_coverage.py REPORT.json OUT.png   (REPORT.json may be - for standard input)
"""

import json
import sys

OUTCOMES = ["masked", "detected", "silent", "hang", "crash"]
COLOURS = {"masked": "#9ecf8f", "detected": "#3b75af", "silent": "#d62728", "hang": "#f5a623", "crash": "#222222"}
MARKED = 5  # the instructions with most silent faults named in the picture


def load(path):
    if path == "-":
        return json.load(sys.stdin)
    with open(path, encoding="utf-8") as handle:
        return json.load(handle)


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 64
    try:
        report = load(argv[1])
    except (OSError, ValueError) as error:
        print(f"plot_coverage: cannot read {argv[1]}: {error}", file=sys.stderr)
        return 64
    if report.get("format") != "vboard-inject":
        print(f"plot_coverage: {argv[1]} is not a vboard inject --json report", file=sys.stderr)
        return 64

    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    rows = sorted(report["instructions"], key=lambda row: int(row["address"], 16))
    if not rows:
        print("plot_coverage: the report has no faults to draw", file=sys.stderr)
        return 64
    totals = [sum(row["outcomes"].values()) for row in rows]
    positions = range(len(rows))
    figure, axes = plt.subplots(figsize=(max(10, min(40, len(rows) / 25)), 5.5))
    bottom = [0.0] * len(rows)
    for outcome in OUTCOMES:
        shares = [row["outcomes"][outcome] / total if total else 0 for row, total in zip(rows, totals)]
        axes.bar(positions, shares, bottom=bottom, width=1.0, color=COLOURS[outcome], label=outcome, linewidth=0)
        bottom = [b + s for b, s in zip(bottom, shares)]

    # Functions as shaded spans along the code.
    start = 0
    shade = False
    for index in range(1, len(rows) + 1):
        if index == len(rows) or rows[index]["function"] != rows[start]["function"]:
            if shade:
                axes.axvspan(start - 0.5, index - 0.5, color="#000000", alpha=0.06, linewidth=0)
            axes.text((start + index - 1) / 2, -0.04, rows[start]["function"], ha="center", va="top", fontsize=7,
                      rotation=30 if index - start < len(rows) / 12 else 0, transform=axes.get_xaxis_transform())
            shade = not shade
            start = index

    silent = sorted(positions, key=lambda i: rows[i]["outcomes"]["silent"], reverse=True)[:MARKED]
    for i in silent:
        if rows[i]["outcomes"]["silent"] == 0:
            continue
        row = rows[i]
        where = f"{row['file']}:{row['line']}" if row["file"] else row["function"]
        axes.annotate(f"{row['address']} {row['instruction']}\n{where}", (i, 1.0), xytext=(0, 18),
                      textcoords="offset points", ha="center", fontsize=6, color=COLOURS["silent"],
                      arrowprops={"arrowstyle": "-", "color": COLOURS["silent"], "linewidth": 0.6})

    coverage = report["all_models"]["coverage"]
    models = ", ".join(model["name"] for model in report["models"])
    axes.set_title(f"{report['window']['given']}: {report['all_models']['runs']} faults ({models})\n"
                   f"diagnostic coverage {100 * coverage['rate']:.1f}% "
                   f"[{100 * coverage['low']:.1f}%, {100 * coverage['high']:.1f}%] "
                   f"at {100 * report['statistics']['confidence']:g}% (Wilson score)", fontsize=9)
    axes.set_xlim(-0.5, len(rows) - 0.5)
    axes.set_ylim(0, 1.0)
    axes.set_xticks([])
    axes.set_ylabel("share of the faults at the instruction")
    axes.legend(loc="upper left", bbox_to_anchor=(1.0, 1.0), fontsize=8)
    figure.tight_layout()
    figure.savefig(argv[2], dpi=130)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
