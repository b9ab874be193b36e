#!/usr/bin/python3
"""Draws the self-test's spectrum from the board's JSON report (vboard run IMAGE --json --spectrum).

Magnitude in dB over the bin number, the strongest bin found and the bin expected marked, the noise floor and
the tone's signal-to-noise ratio in the title. The found bin's mirror (bin N - k: 811 for 213 of 1024) is
marked too, with why the search did not report it: a real-valued input gives a spectrum whose bins k and N - k
have the same magnitude in exact arithmetic; in single precision they come out bit-identical (arm_max_f32
reports the first of equal maxima) or apart by rounding, the larger one found. A failed self-test draws as
well, with the reason written in.

usage: plot_spectrum.py REPORT.json OUT.png   (REPORT.json may be - for standard input)
"""

import json
import math
import sys

# The noise floor leaves out the tone: the strongest bin, the bin expected, their mirror bins (the input is real,
# so bin N - k mirrors bin k) and this many neighbours on each side, where a tone between bins leaks.
TONE_HALF_WIDTH = 2
# Mirror magnitudes this close (relative difference) differ by single-precision rounding only: a few units in
# the last place, far below what a damaged transform gives.
ROUNDING_SHARE = 1e-5
# A zero magnitude has no logarithm; it is drawn at this level.
FLOOR_DB = -200.0


def to_db(magnitude):
    return 20.0 * math.log10(magnitude) if magnitude > 0 else FLOOR_DB


def tone_bins(count, bins):
    """The bins that belong to the tone: each of `bins`, its mirror, and their neighbours."""
    taken = set()
    for centre in bins:
        if centre is None or not 0 <= centre < count:
            continue
        for middle in (centre, (count - centre) % count):
            for offset in range(-TONE_HALF_WIDTH, TONE_HALF_WIDTH + 1):
                taken.add((middle + offset) % count)
    return taken


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    if len(ordered) % 2:
        return ordered[middle]
    return (ordered[middle - 1] + ordered[middle]) / 2.0


def analyse(spectrum):
    """Noise floor (median of the bins off the tone, in dB) and SNR (strongest bin over the floor, in dB)."""
    magnitudes = spectrum["magnitudes"]
    found = spectrum.get("bin_found")
    expected = spectrum.get("bin_expected")
    strongest = max(range(len(magnitudes)), key=lambda k: (magnitudes[k], -k))
    tone = tone_bins(len(magnitudes), [strongest, found, expected])
    rest = [to_db(m) for k, m in enumerate(magnitudes) if k not in tone]
    floor_db = median(rest) if rest else FLOOR_DB
    peak_db = to_db(magnitudes[strongest])
    return {"strongest": strongest, "floor_db": floor_db, "peak_db": peak_db, "snr_db": peak_db - floor_db}


def verdict(spectrum, analysis):
    """One line saying whether the check passed and, if not, why."""
    magnitudes = spectrum["magnitudes"]
    found = spectrum.get("bin_found")
    expected = spectrum.get("bin_expected")
    if found is not None and found == expected:
        return "self-test passed: strongest bin %d is the expected bin" % found
    if found is None or expected is None:
        return "self-test not judged: the image has no testIndex or refIndex"
    if not 0 <= expected < len(magnitudes):
        return "self-test failed: expected bin %d lies outside the %d bins" % (expected, len(magnitudes))
    gap = to_db(magnitudes[found]) - to_db(magnitudes[expected]) if 0 <= found < len(magnitudes) else float("nan")
    mirror = (len(magnitudes) - expected) % len(magnitudes)
    where = " (the mirror of %d)" % expected if found == mirror else ""
    return "self-test failed: strongest bin %d%s, expected %d, which is %.1f dB below it" % (
        found, where, expected, gap)


def mirror_note(spectrum):
    """The mirror of the found bin (of the strongest when none was found) and why it is not the one found:
    {"bin", "of", "equal", "rounding", "text"}, or None when there is nothing to mirror (bin 0 and bin N/2 are
    their own). "equal": the same value; "rounding": apart by single-precision rounding only."""
    magnitudes = spectrum["magnitudes"]
    count = len(magnitudes)
    found = spectrum.get("bin_found")
    if found is None or not 0 <= found < count:
        found = max(range(count), key=lambda k: (magnitudes[k], -k))
    mirror = (count - found) % count
    if mirror == found:
        return None
    equal = magnitudes[mirror] == magnitudes[found]
    larger = max(magnitudes[mirror], magnitudes[found])
    rounding = not equal and abs(magnitudes[mirror] - magnitudes[found]) <= ROUNDING_SHARE * larger
    if equal:
        first = min(found, mirror)
        text = ("bin %d mirrors bin %d at the same height: the input is real-valued, so bins k and %d - k have "
                "equal magnitudes; arm_max_f32 reports the first of equal maxima, bin %d" % (
                    mirror, found, count, first))
    elif rounding:
        ahead = found if magnitudes[found] > magnitudes[mirror] else mirror
        text = ("bin %d mirrors bin %d, apart by rounding only (%.8g against %.8g): the input is real-valued, so "
                "bins k and %d - k have equal magnitudes in exact arithmetic; in single precision bin %d comes out "
                "ahead" % (mirror, found, magnitudes[mirror], magnitudes[found], count, ahead))
    else:
        # The stored signal is real-valued, so this is a transform gone wrong (an unreordered output, a
        # damaged input): say what a correct one would show, not a guess at the cause.
        text = ("bin %d mirrors bin %d, %.1f dB below it: a correct transform of a real-valued input gives both "
                "the same height" % (mirror, found, to_db(magnitudes[found]) - to_db(magnitudes[mirror])))
    return {"bin": mirror, "of": found, "equal": equal, "rounding": rounding, "text": text}


def draw(report, out_path):
    """Draws the picture into out_path and returns its figure."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    spectrum = report.get("spectrum")
    figure, axes = plt.subplots(figsize=(11, 5), dpi=100)
    if not spectrum or not spectrum.get("magnitudes"):
        reason = spectrum.get("missing", "no spectrum in the report") if spectrum else "report made without --spectrum"
        axes.set_axis_off()
        axes.set_title("Self-test spectrum: none (board outcome %s)" % report.get("outcome", "?"))
        axes.text(0.5, 0.5, reason, ha="center", va="center", fontsize=12, wrap=True)
        figure.savefig(out_path)
        return figure

    magnitudes = spectrum["magnitudes"]
    levels = [to_db(m) for m in magnitudes]
    analysis = analyse(spectrum)
    found = spectrum.get("bin_found")
    expected = spectrum.get("bin_expected")
    passed = found is not None and found == expected

    axes.plot(range(len(levels)), levels, color="#1f4e79", linewidth=0.8, label="magnitude")
    axes.axhline(analysis["floor_db"], color="#7f7f7f", linestyle=":", linewidth=1,
                 label="noise floor %.1f dB" % analysis["floor_db"])
    if expected is not None and 0 <= expected < len(levels):
        axes.axvline(expected, color="#2ca02c", linestyle="--", linewidth=1.2, label="expected bin %d" % expected)
    if found is not None and 0 <= found < len(levels):
        axes.plot([found], [levels[found]], marker="v", markersize=10, linestyle="none",
                  color="#2ca02c" if passed else "#d62728", label="found bin %d (%.1f dB)" % (found, levels[found]))
    mirror = mirror_note(spectrum)
    if mirror is not None:
        at = mirror["bin"]
        axes.plot([at], [levels[at]], marker="v", markersize=10, linestyle="none", markerfacecolor="none",
                  markeredgecolor="#ff7f0e", markeredgewidth=1.5,
                  label="mirror bin %d (%.1f dB%s)" % (at, levels[at], ", not found" if mirror["equal"] or mirror["rounding"] else ""))
        axes.annotate(mirror["text"].replace(": ", ":\n", 1).replace("; ", ";\n", 1), xy=(at, levels[at]),
                      # beside the marker, on the side with room for it
                      xytext=(-14, 4) if at > len(levels) / 2 else (14, 4), textcoords="offset points",
                      ha="right" if at > len(levels) / 2 else "left", va="center", fontsize=8,
                      color="#8c4a00", arrowprops={"arrowstyle": "-", "color": "#ff7f0e", "linewidth": 0.8},
                      bbox={"facecolor": "white", "edgecolor": "#ff7f0e", "alpha": 0.9, "boxstyle": "round"})
    axes.set_xlim(0, len(levels) - 1)
    low = min(levels)
    high = max(levels)
    axes.set_ylim(low - 3, high + 0.3 * (high - low) + 3)  # headroom above the tone for the legend
    axes.set_xlabel("bin")
    axes.set_ylabel("magnitude (dB re 1)")
    axes.grid(True, alpha=0.3)
    axes.legend(loc="upper center", ncol=5, fontsize=8.5)
    axes.set_title("Self-test spectrum (%d bins, board outcome %s): noise floor %.1f dB, tone SNR %.1f dB\n%s" % (
        len(levels), report.get("outcome", "?"), analysis["floor_db"], analysis["snr_db"],
        verdict(spectrum, analysis)), fontsize=10, color="black" if passed else "#d62728")
    figure.tight_layout()
    figure.savefig(out_path)
    return figure


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: plot_spectrum.py REPORT.json OUT.png\n")
        return 64
    try:
        source = sys.stdin if argv[1] == "-" else open(argv[1], encoding="utf-8")
        with source:
            report = json.load(source)
    except (OSError, ValueError) as error:
        sys.stderr.write("plot_spectrum: cannot read the report %s: %s\n" % (argv[1], error))
        return 65
    draw(report, argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
