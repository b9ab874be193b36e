#!/usr/bin/python3
"""Draws the board's pin map from its JSON report (vboard run IMAGE --json --pins).

Ports A to K by pins 0 to 15 (GPIOK has PK0 to PK7 only on this chip: PK8 to PK15 are not drawn). Each configured
pin is coloured by the peripheral instance its signal belongs to (USART1 apart from USART6, OTG_FS from OTG_HS,
each timer its own), labelled with its signal (USART1_TX, FMC_SDCLK) and its alternate function or mode; the
legend names each instance with the firmware function that configured its pins (HAL_UART_MspInit for both
USARTs). A pin that an additional function takes whatever its GPIO configuration (the RTC's time-stamp input on
PI8) is hatched and labelled with that function. Unused pins are grey; a pin with a guest error (a second
owner) is outlined in red, one with a warning (an output that showed the other level first) in orange, and both
are listed under the grid.

usage: plot_pins.py REPORT.json OUT.png   (REPORT.json may be - for standard input)
"""

import json
import sys

PORTS = "ABCDEFGHIJK"
PINS = 16
PINS_OF_PORT = {"K": 8}
UNUSED = "#e6e6e6"
ERROR = "#d62728"
WARNING = "#ff7f0e"
RESET_COLOUR = "#b9b9b9"
GPIO_COLOUR = "#c7c7c7"
UNNAMED = "unnamed function"
TAKEN_HATCH = "////"


def drawn_pins(port):
    """The pins of a port the chip has: GPIOK stops at PK7."""
    return range(PINS_OF_PORT.get(port, PINS))


def group_of(pin):
    """The legend group a pin is coloured by: its signal's instance, or what stands for one."""
    instance = pin.get("instance") or ""
    if instance:
        return instance
    if pin.get("owner") == "(reset)":
        return "reset state"
    return UNNAMED


def wrapped(signal, width=10):
    """A long signal name broken at an underscore near its middle, so it fits a cell: OTG_HS_\nULPI_STP."""
    if len(signal) <= width or "_" not in signal:
        return signal
    cuts = [i for i, c in enumerate(signal) if c == "_"]
    cut = min(cuts, key=lambda i: abs(i - len(signal) / 2.0))
    return signal[:cut + 1] + "\n" + signal[cut + 1:]


def detail_of(pin):
    """The small line under the signal: the alternate function, the mode, or who takes the pin."""
    if pin.get("additional"):
        return "%s pin" % pin.get("instance", "?")
    mode = pin.get("mode", "?")
    if mode == "alternate":
        return "AF%d" % pin.get("alternate", 0)
    if mode == "output":
        return "out, level %d" % pin.get("level", 0)
    if mode == "input":
        return pin.get("exti") and pin["exti"].split(" ")[0] or "in"
    return mode


def palette():
    """Fill colours for the instances, neighbours in the legend far apart: the dark shades of tab20 and tab20b
    first, then their light ones, without reds and oranges (they mark guest errors and warnings) and greys
    (unused and reset-state pins)."""
    import matplotlib.pyplot as plt

    tab20 = plt.get_cmap("tab20").colors
    tab20b = plt.get_cmap("tab20b").colors
    darks = [tab20[i] for i in (0, 4, 8, 10, 12, 16, 18)] + [tab20b[i] for i in (0, 4, 8, 12, 16)]
    lights = [tab20[i] for i in (1, 5, 9, 11, 13, 17, 19)] + [tab20b[i] for i in (2, 6, 10, 14, 18)]
    return darks + lights


def ink(fill):
    """Black or white text, whichever reads better on the fill."""
    import matplotlib.colors

    red, green, blue = matplotlib.colors.to_rgb(fill)
    return "white" if 0.299 * red + 0.587 * green + 0.114 * blue < 0.5 else "black"


def layout(report):
    """What the picture shows, without drawing it: the cells (one per drawn pin) and the legend's groups.

    Each cell: pin, group (None for an unused pin), signal label, detail line, hatched (taken by an additional
    function), edge (None, 'error' or 'warning'). Each group: name, the owners that configured its pins, whether
    an additional function takes them."""
    by_name = {pin["pin"]: pin for pin in report.get("pins", [])}
    cells = []
    groups = {}
    for port in PORTS:
        for number in drawn_pins(port):
            name = "P%s%d" % (port, number)
            pin = by_name.get(name)
            if pin is None:
                cells.append({"pin": name, "group": None, "label": "", "detail": "", "hatched": False,
                              "edge": None})
                continue
            group = group_of(pin)
            entry = groups.setdefault(group, {"owners": set(), "taken": False})
            if pin.get("additional"):
                entry["taken"] = True
            else:
                entry["owners"].add(pin.get("owner", "?"))
            edge = "error" if pin.get("guest_errors") else ("warning" if pin.get("warnings") else None)
            cells.append({"pin": name, "group": group, "label": pin.get("signal") or pin.get("mode", "?"),
                          "detail": detail_of(pin), "hatched": bool(pin.get("additional")), "edge": edge})
    special = {"GPIO": 1, "reset state": 2, UNNAMED: 3}
    order = sorted(groups, key=lambda g: (special.get(g, 0), g))
    legend = []
    for group in order:
        owners = sorted(o for o in groups[group]["owners"] if o != "(reset)")
        how = ", ".join(owners)
        if groups[group]["taken"]:
            how = (how + "; " if how else "") + "takes its pins whatever their GPIO configuration"
        legend.append({"group": group, "label": "%s: %s" % (group, how) if how else group})
    return cells, legend


def colours_for(legend):
    fills = palette()
    colours = {}
    for index, entry in enumerate(e for e in legend if e["group"] not in ("GPIO", "reset state")):
        colours[entry["group"]] = fills[index % len(fills)]
    colours["GPIO"] = GPIO_COLOUR
    colours["reset state"] = RESET_COLOUR
    return colours


def draw(report, out_path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.patches as patches
    import matplotlib.pyplot as plt

    pins = report.get("pins", [])
    cells, legend = layout(report)
    colours = colours_for(legend)

    errors = [(pin["pin"], error) for pin in pins for error in pin.get("guest_errors", [])]
    notes = [(name, "guest error: " + text, ERROR) for name, text in errors] + [
        (pin["pin"], "warning: " + text, WARNING) for pin in pins for text in pin.get("warnings", [])]
    figure = plt.figure(figsize=(18, 9 + 0.22 * min(len(notes), 12)), dpi=100)
    axes = figure.add_axes([0.04, 0.12 + 0.02 * min(len(notes), 12), 0.72, 0.8])
    rows = {port: len(PORTS) - 1 - index for index, port in enumerate(PORTS)}
    for cell in cells:
        port, number = cell["pin"][1], int(cell["pin"][2:])
        x, y = number, rows[port]
        if cell["group"] is None:
            axes.add_patch(patches.Rectangle((x, y), 0.94, 0.9, facecolor=UNUSED, edgecolor="white"))
            axes.text(x + 0.47, y + 0.45, cell["pin"], ha="center", va="center", fontsize=6, color="#aaaaaa")
            continue
        edge = {"error": ERROR, "warning": WARNING}.get(cell["edge"], "white")
        axes.add_patch(patches.Rectangle(
            (x, y), 0.94, 0.9, facecolor=colours[cell["group"]], edgecolor=edge,
            linewidth=3 if cell["edge"] else 1, hatch=TAKEN_HATCH if cell["hatched"] else None))
        text = "black" if cell["hatched"] else ink(colours[cell["group"]])
        backing = {"facecolor": "white", "alpha": 0.8, "linewidth": 0, "pad": 0.5} if cell["hatched"] else None
        axes.text(x + 0.47, y + 0.76, cell["pin"], ha="center", va="center", fontsize=6, color=text)
        label = wrapped(cell["label"])
        axes.text(x + 0.47, y + 0.46, label, ha="center", va="center", fontweight="bold", color=text,
                  fontsize=5.2 if "\n" in label else 6, linespacing=1.0, bbox=backing)
        axes.text(x + 0.47, y + 0.13, cell["detail"], ha="center", va="center", fontsize=5.5, color=text,
                  bbox=backing)
    axes.set_xlim(-0.1, PINS)
    axes.set_ylim(-0.1, len(PORTS))
    axes.set_xticks([n + 0.47 for n in range(PINS)])
    axes.set_xticklabels([str(n) for n in range(PINS)])
    axes.set_yticks([rows[port] + 0.45 for port in PORTS])
    axes.set_yticklabels(["GPIO" + port for port in PORTS])
    axes.tick_params(length=0)
    for side in axes.spines.values():
        side.set_visible(False)
    instances = [e for e in legend if e["group"] not in ("GPIO", "reset state", UNNAMED)]
    axes.set_title("Pin map at the end of the run (board outcome %s): %d pins in use by %d peripheral instances, "
                   "%d with a guest error" % (report.get("outcome", "?"), len(pins), len(instances),
                                              len({name for name, _ in errors})), fontsize=11)

    handles = [patches.Patch(facecolor=colours[entry["group"]], label=entry["label"],
                             hatch=TAKEN_HATCH if "whatever their GPIO" in entry["label"] else None)
               for entry in legend]
    handles.append(patches.Patch(facecolor=UNUSED, label="unused"))
    handles.append(patches.Patch(facecolor="white", edgecolor=ERROR, linewidth=3, label="guest error"))
    handles.append(patches.Patch(facecolor="white", edgecolor=WARNING, linewidth=3, label="warning"))
    figure.legend(handles=handles, loc="upper left", bbox_to_anchor=(0.77, 0.93), fontsize=7.5, frameon=False,
                  title="instance: configured by", title_fontsize=9)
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
