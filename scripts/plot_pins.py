#!/usr/bin/python3
"""Draws the board's pin map from its JSON report (vboard run IMAGE --json --pins).

Ports A to K by pins 0 to 15 (GPIOK has PK0 to PK7 only on this chip: PK8 to PK15 are not drawn). Each configured pin is coloured by the peripheral that owns it (the one whose
bring-up configured it: HAL_UART_MspInit owns a pin for the UART, MX_GPIO_Init a plain line) and labelled with
its mode and alternate function; unused pins are grey; a pin with a guest error (a second owner) is outlined in
red, one with a warning (an output that showed the other level first) in orange, and both are listed under the
grid.

usage: plot_pins.py REPORT.json OUT.png   (REPORT.json may be - for standard input)
"""

import json
import re
import sys

PORTS = "ABCDEFGHIJK"
PINS = 16
PINS_OF_PORT = {"K": 8}
UNUSED = "#e6e6e6"
ERROR = "#d62728"
WARNING = "#ff7f0e"
RESET_STATE = "reset state"
MODE_TEXT = {"input": "in", "output": "out", "analog": "analog"}


def peripheral_of(owner):
    """The peripheral a pin's owner function configures it for."""
    match = re.match(r"HAL_([A-Za-z0-9]+)_Msp(?:Post)?Init$", owner)
    if match:
        return match.group(1)
    match = re.match(r"MX_([A-Za-z0-9]+?)(?:_[A-Za-z0-9]+)*_Init$", owner)
    if match:
        return match.group(1)
    if owner == "(reset)":
        return RESET_STATE
    return owner


def cell_text(pin):
    mode = pin.get("mode", "?")
    if mode == "alternate":
        return "alt AF%d" % pin.get("alternate", 0)
    return MODE_TEXT.get(mode, mode)


def draw(report, out_path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.patches as patches
    import matplotlib.pyplot as plt

    pins = report.get("pins", [])
    by_name = {pin["pin"]: pin for pin in pins}
    owners = {}
    for pin in pins:
        owners.setdefault(peripheral_of(pin.get("owner", "?")), set()).add(pin.get("owner", "?"))
    names = sorted(owners, key=lambda name: (name == RESET_STATE, name))
    # tab20 without its reds: red marks a guest error.
    palette = [c for i, c in enumerate(plt.get_cmap("tab20").colors) if i not in (6, 7)]
    colours = {name: palette[i % len(palette)] for i, name in enumerate(names)}
    colours[RESET_STATE] = "#b9b9b9"

    errors = [(pin["pin"], error) for pin in pins for error in pin.get("guest_errors", [])]
    notes = [(name, "guest error: " + text, ERROR) for name, text in errors] + [
        (pin["pin"], "warning: " + text, WARNING) for pin in pins for text in pin.get("warnings", [])]
    figure = plt.figure(figsize=(16, 8.5 + 0.22 * min(len(notes), 12)), dpi=100)
    axes = figure.add_axes([0.04, 0.12 + 0.02 * min(len(notes), 12), 0.74, 0.8])
    for row, port in enumerate(PORTS):
        for number in range(PINS_OF_PORT.get(port, PINS)):
            name = "P%s%d" % (port, number)
            pin = by_name.get(name)
            y = len(PORTS) - 1 - row
            if pin is None:
                axes.add_patch(patches.Rectangle((number, y), 0.94, 0.9, facecolor=UNUSED, edgecolor="white"))
                axes.text(number + 0.47, y + 0.45, name, ha="center", va="center", fontsize=6, color="#aaaaaa")
                continue
            peripheral = peripheral_of(pin.get("owner", "?"))
            broken = bool(pin.get("guest_errors"))
            warned = bool(pin.get("warnings"))
            edge = ERROR if broken else (WARNING if warned else "white")
            axes.add_patch(patches.Rectangle(
                (number, y), 0.94, 0.9, facecolor=colours[peripheral],
                edgecolor=edge, linewidth=3 if broken or warned else 1))
            axes.text(number + 0.47, y + 0.68, name, ha="center", va="center", fontsize=6, color="#333333")
            axes.text(number + 0.47, y + 0.42, cell_text(pin), ha="center", va="center", fontsize=8,
                      fontweight="bold")
            axes.text(number + 0.47, y + 0.17, peripheral if peripheral != RESET_STATE else "reset",
                      ha="center", va="center", fontsize=5.5)
    axes.set_xlim(-0.1, PINS)
    axes.set_ylim(-0.1, len(PORTS))
    axes.set_xticks([n + 0.47 for n in range(PINS)])
    axes.set_xticklabels([str(n) for n in range(PINS)])
    axes.set_yticks([len(PORTS) - 1 - r + 0.45 for r in range(len(PORTS))])
    axes.set_yticklabels(["GPIO" + port for port in PORTS])
    axes.tick_params(length=0)
    for side in axes.spines.values():
        side.set_visible(False)
    axes.set_title("Pin map at the end of the run (board outcome %s): %d pins in use, %d with a guest error" % (
        report.get("outcome", "?"), len(pins), len({name for name, _ in errors})), fontsize=11)

    handles = [patches.Patch(facecolor=colours[name], label="%s: %s" % (name, ", ".join(sorted(owners[name]))))
               for name in names]
    handles.append(patches.Patch(facecolor=UNUSED, label="unused"))
    handles.append(patches.Patch(facecolor="white", edgecolor=ERROR, linewidth=3, label="guest error"))
    handles.append(patches.Patch(facecolor="white", edgecolor=WARNING, linewidth=3, label="warning"))
    figure.legend(handles=handles, loc="upper left", bbox_to_anchor=(0.79, 0.92), fontsize=8, frameon=False,
                  title="owner (configured by)", title_fontsize=9)
    shown = notes[:12]
    for line, (name, text, colour) in enumerate(shown):
        figure.text(0.04, 0.02 + 0.016 * (len(shown) - line - (0 if len(notes) > 12 else 1)), "%s: %s" % (name, text),
                    fontsize=8, color=colour, va="bottom")
    if len(notes) > 12:
        figure.text(0.04, 0.02, "... and %d more" % (len(notes) - 12), fontsize=8, color="#333333", va="bottom")
    figure.savefig(out_path)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: plot_pins.py REPORT.json OUT.png\n")
        return 64
    try:
        source = sys.stdin if argv[1] == "-" else open(argv[1], encoding="utf-8")
        with source:
            report = json.load(source)
    except (OSError, ValueError) as error:
        sys.stderr.write("plot_pins: cannot read the report %s: %s\n" % (argv[1], error))
        return 65
    if "pins" not in report:
        sys.stderr.write("plot_pins: the report has no pins; make it with vboard run IMAGE --json --pins\n")
        return 65
    draw(report, argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
