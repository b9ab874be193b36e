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
    figure, axes = plt.subplots(figsize=(16, 5.5))
    bottom = [0.0] * len(rows)
    for outcome in OUTCOMES:
        shares = [row["outcomes"][outcome] / total if total else 0 for row, total in zip(rows, totals)]
        axes.bar(positions, shares, bottom=bottom, width=1.0, color=COLOURS[outcome], label=outcome, linewidth=0)
        bottom = [b + s for b, s in zip(bottom, shares)]

    # The image's functions (the symbol table's, not the inlined helpers) as shaded spans along the code; a
    # span too narrow for its name is left unnamed.
    start = 0
    shade = False
    for index in range(1, len(rows) + 1):
        if index == len(rows) or rows[index]["symbol"] != rows[start]["symbol"]:
            if shade:
                axes.axvspan(start - 0.5, index - 0.5, color="#000000", alpha=0.08, linewidth=0)
            if index - start >= len(rows) / 60:
                axes.text((start + index - 1) / 2, -0.03, rows[start]["symbol"], ha="center", va="top", fontsize=7,
                          transform=axes.get_xaxis_transform())
            shade = not shade
            start = index

    # The instructions with most silent faults: numbered above their bars, listed beside the plot.
    silent = [i for i in sorted(positions, key=lambda i: rows[i]["outcomes"]["silent"], reverse=True)[:MARKED]
              if rows[i]["outcomes"]["silent"] > 0]
    lines = []
    for number, i in enumerate(silent, start=1):
        row = rows[i]
        where = f"{row['file']}:{row['line']}" if row["file"] else row["symbol"]
        axes.text(i, 1.005, str(number), ha="center", va="bottom", fontsize=7, color=COLOURS["silent"])
        lines.append(f"{number}  {row['address']}  {row['instruction']}\n    {row['function']}, {where}: "
                     f"{row['outcomes']['silent']} of {totals[i]} silent")
    if lines:
        axes.text(1.01, 0.55, "most often silent:\n" + "\n".join(lines), transform=axes.transAxes, fontsize=7,
                  va="top", ha="left", family="monospace")

    coverage = report["all_models"]["coverage"]
    models = len(report["models"])
    axes.set_title(f"window {report['window']['given']}: {report['all_models']['runs']} faults of {models} models\n"
                   f"diagnostic coverage {100 * coverage['rate']:.1f}% "
                   f"[{100 * coverage['low']:.1f}%, {100 * coverage['high']:.1f}%] "
                   f"at {100 * report['statistics']['confidence']:g}% (Wilson score)", fontsize=9)
    axes.set_xlim(-0.5, len(rows) - 0.5)
    axes.set_ylim(0, 1.0)
    axes.set_xticks([])
    axes.set_ylabel("share of the faults at the instruction")
    axes.legend(loc="upper left", bbox_to_anchor=(1.0, 1.0), fontsize=8)
    figure.subplots_adjust(left=0.05, right=0.72, top=0.86)
    figure.savefig(argv[2], dpi=130)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
