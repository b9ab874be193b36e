#!/usr/bin/env python3
"""Checks README.md against what the board prints, so the docs cannot drift from the board.

  check_readme.py tables  README VBOARD IMAGE   the option tables and the fault table (no boot: help texts and
                                                the board table only), and that vboard/README.md describes
                                                every layer and every subsystem folder of periph/
  check_readme.py samples README VBOARD IMAGE   the sample outputs (boots the image; runs shared and parallel)

What is checked is marked in README.md by an HTML comment on the line before a table or a fenced block (GitHub
does not show it):

  <!-- options: vboard run -->    the table's first column names every option `vboard run --help` lists, and no
                                  other ("vboard" alone: the commands and options of `vboard --help`). -h/--help
                                  of a command is documented once, in the "vboard" table.
  <!-- faults -->                 the table lists every fault the board declares (`vboard regs IMAGE --json`), the
                                  name in backticks in the first column, its effect as the board words it in the
                                  second.
  <!-- sample: COMMAND -->        the block is what COMMAND prints on standard output.
  <!-- sample -->                 the block is a terminal session: each "$ COMMAND" line (a trailing backslash
                                  continues it on the next line) is followed by what it prints, standard output and
                                  standard error together.
  <!-- sample (session NAME) -->  a session whose files (a saved state, a dump) the later blocks of session NAME
                                  use; a session's blocks run in the README's order.

Commands run under bash in a scratch directory, where `vboard` (and build/host-release/vboard/vboard) is the board
under test, build/target/firmware.elf the image and scenarios/ a copy of the shipped scenarios, so paths print
as the README writes them. Rules for a sample, which are the only normalisations: trailing spaces and trailing
empty lines are ignored; a line that is only "..." (indented or not) stands for one or more lines left out, so
a sample that is an excerpt says where it skips; within a line, <host-time> stands for a host time (a number
and s, ms or us), which varies from run to run, and <any> for any text. Everything else must be what the board
prints, character for character.

The sample of `vboard faults build/target/firmware.elf` is compared by the board test that runs the campaign
anyway (CHECKED_ELSEWHERE), exactly, so the eighteen boots are not made twice.
"""

import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

OPTION = re.compile(r"--[A-Za-z0-9][A-Za-z0-9-]*")
MARKER = re.compile(r"^<!--\s*(options:\s*(?P<command>[^>]*?)|faults|sample(?::\s*(?P<run>.*?)|\s*\(session\s+(?P<session>[^)\s]+)\))?)\s*-->\s*$")
ELLIPSIS = "..."
# Samples another test compares, because it makes the same run anyway: the fault campaign boots every fault.
CHECKED_ELSEWHERE = {
    "vboard faults build/target/firmware.elf":
        "FaultCampaign.EveryDeclaredFaultEndsInAControlledStop (tests/board/fault_campaign_test.cpp)",
}
SCENARIOS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scenarios")
HOST_TIME = "<host-time>"
ANY = "<any>"


class Block:
    """A marked table or fenced block of README.md: the marker's kind and argument, its first line, its lines."""

    def __init__(self, kind, argument, line, lines):
        self.kind, self.argument, self.line, self.lines = kind, argument, line, lines

    def where(self):
        return f"README.md:{self.line}"


def marked_blocks(text):
    """Every table or fenced block that follows a marker (blank lines between are allowed)."""
    lines = text.split("\n")
    blocks, errors = [], []
    i = 0
    while i < len(lines):
        match = MARKER.match(lines[i].strip())
        if not match:
            i += 1
            continue
        marker_line = i + 1
        if match.group(1).startswith("options"):
            kind, argument = "options", " ".join(match.group("command").split())
        elif match.group(1) == "faults":
            kind, argument = "faults", None
        elif match.group("run") is not None:
            kind, argument = "command", match.group("run").strip()
        else:
            kind, argument = "session", match.group("session")
        i += 1
        while i < len(lines) and not lines[i].strip():
            i += 1
        start = i
        if kind in ("options", "faults"):
            while i < len(lines) and lines[i].lstrip().startswith("|"):
                i += 1
            if i == start:
                errors.append(f"README.md:{marker_line}: the marker is not followed by a table")
                continue
        else:
            if i >= len(lines) or not lines[i].lstrip().startswith("```"):
                errors.append(f"README.md:{marker_line}: the marker is not followed by a fenced block")
                continue
            i += 1
            while i < len(lines) and not lines[i].lstrip().startswith("```"):
                i += 1
            if i >= len(lines):
                errors.append(f"README.md:{start + 1}: the fenced block never closes")
                continue
            i += 1
        body = lines[start:i]
        if kind not in ("options", "faults"):
            body = body[1:-1]
        blocks.append(Block(kind, argument, start + 1, body))
    return blocks, errors


def table_rows(lines):
    """The cells of each row below the header and its separator; `\\|` is a | inside a cell."""
    rows = []
    for line in lines[2:]:
        cells = [cell.strip().replace("\\|", "|") for cell in re.split(r"(?<!\\)\|", line.strip())[1:-1]]
        rows.append(cells)
    return rows


def help_options(help_text):
    """The options a help text lists: the lines under "Options:" that start with an option (CLI11's layout); for
    a help written as prose, without such lines (vboard regs), each option it names. -h/--help left out."""
    listed = []
    for line in help_text.split("\n"):
        match = re.match(r"^ {1,4}(?:-[A-Za-z], ?)?(--[A-Za-z0-9][A-Za-z0-9-]*)", line)
        if match:
            listed.append(match.group(1))
    if not re.search(r"^Options:\s*$", help_text, re.MULTILINE):
        listed = OPTION.findall(help_text)
    return sorted(set(name for name in listed if name != "--help"))


def help_subcommands(help_text):
    """The subcommands CLI11 lists under "Subcommands:"."""
    names, inside = [], False
    for line in help_text.split("\n"):
        if re.match(r"^\S.*:\s*$", line):
            inside = line.strip().lower().startswith("subcommands")
            continue
        match = re.match(r"^ {1,4}([a-z][a-z0-9-]*)\b", line)
        if inside and match:
            names.append(match.group(1))
    return names


def check_option_table(block, command, help_text):
    """Errors for an option table against its command's help: a missing row, a stale one, a row given twice."""
    errors = []
    documented = {}
    for row in table_rows(block.lines):
        if not row:
            continue
        for name in OPTION.findall(row[0]):
            documented[name] = True
    listed = help_options(help_text)
    if command == "vboard":
        listed = sorted(set(listed + ["--help"])) if "--help" in help_text else listed
    for name in listed:
        if name not in documented:
            errors.append(f"option {name} is in `{command} --help` but not in README's option table of `{command}` "
                          f"({block.where()}): add a row")
    for name in documented:
        if name not in listed:
            errors.append(f"option {name} is in README's option table of `{command}` ({block.where()}) but not in "
                          f"`{command} --help`: remove the row or correct its name")
    if command == "vboard":
        errors += check_command_rows(block, help_text)
    return errors


def check_command_rows(block, help_text):
    """The "vboard" table also has a row per subcommand (`vboard run IMAGE`, `vboard inject merge FILE...`)."""
    errors = []
    documented = set()
    for row in table_rows(block.lines):
        for match in re.finditer(r"`vboard ([a-z][a-z0-9-]*)", row[0] if row else ""):
            documented.add(match.group(1))
    listed = help_subcommands(help_text)
    for name in listed:
        if name not in documented:
            errors.append(f"command `vboard {name}` is in `vboard --help` but not in README's table of commands "
                          f"({block.where()}): add a row")
    for name in sorted(documented - set(listed)):
        errors.append(f"command `vboard {name}` is in README's table of commands ({block.where()}) but not in "
                      "`vboard --help`: remove the row")
    return errors


def declared_faults(regs_json):
    """(name, effect) of every fault the board table declares, from `vboard regs IMAGE --json`, once each (a fault
    that acts on several peripherals, usart-no-teack, is listed by each of them)."""
    faults = []
    for peripheral in json.loads(regs_json):
        for fault in peripheral.get("faults", []):
            if (fault["name"], fault["effect"]) not in faults:
                faults.append((fault["name"], fault["effect"]))
    return faults


def check_fault_table(block, faults):
    errors = []
    documented = {}
    for row in table_rows(block.lines):
        names = re.findall(r"`([^`]+)`", row[0]) if row else []
        if len(names) != 1 or len(row) < 2:
            errors.append(f"{block.where()}: a row of the fault table must be | `name` | effect | ...: {row}")
            continue
        documented[names[0]] = row[1]
    for name, effect in faults:
        if name not in documented:
            errors.append(f"fault {name} is declared by the board (vboard regs IMAGE --json) but not in README's "
                          f"fault table ({block.where()}): add a row | `{name}` | {effect} |")
        elif documented[name] != effect:
            errors.append(f"fault {name}: README's fault table ({block.where()}) says \"{documented[name]}\", the "
                          f"board says \"{effect}\": write the board's words")
    for name in documented:
        if name not in dict(faults):
            errors.append(f"fault {name} is in README's fault table ({block.where()}) but the board declares no such "
                          "fault: remove the row")
    return errors


def line_pattern(line):
    """A sample line as a regular expression: literal text, <host-time> and <any> as what they stand for."""
    parts = re.split(f"({re.escape(HOST_TIME)}|{re.escape(ANY)})", line)
    out = ""
    for part in parts:
        if part == HOST_TIME:
            out += r"\d+(?:\.\d+)? ?(?:s|ms|us)"
        elif part == ANY:
            out += r".*"
        else:
            out += re.escape(part)
    return re.compile(out + r"\Z")


def normalised(lines):
    lines = [line.rstrip() for line in lines]
    while lines and not lines[-1]:
        lines.pop()
    return lines


def match_sample(sample, output):
    """None when the output fits the sample, else a message naming the first sample line that does not fit and
    what the board printed there."""
    sample, output = normalised(sample), normalised(output)
    patterns = [None if line.strip() == ELLIPSIS else line_pattern(line) for line in sample]
    # reach: each j such that output lines 0..j-1 fit the sample lines seen so far.
    reach = {0}
    for i, pattern in enumerate(patterns):
        following = set()
        for j in reach:
            if pattern is None:
                following.update(range(j + 1, len(output) + 1))
            elif j < len(output) and pattern.match(output[j]):
                following.add(j + 1)
        if not following and i > 0 and patterns[i - 1] is None:
            return (f"sample line {i + 1}, after a \"...\", is printed nowhere after output line {min(reach)}: it "
                    f"says\n    {sample[i]!r}")
        if not following:
            at = max(reach)
            shown = output[at:at + 3] if at < len(output) else ["(the output ends here)"]
            return (f"sample line {i + 1} does not fit the output: it says\n    {sample[i]!r}\n  the board printed "
                    f"(from output line {at + 1}):\n" + "\n".join(f"    {line!r}" for line in shown))
        reach = following
    if len(output) not in reach:
        at = max(reach)
        return (f"the sample ends at output line {at} but the board printed more (end the sample with a line "
                f"\"...\" if it is an excerpt):\n" + "\n".join(f"    {line!r}" for line in output[at:at + 3]))
    return None


def transcript(block):
    """A session block as (command, expected output lines) pairs; text before the first "$ " line is an error."""
    steps, errors = [], []
    lines = list(block.lines)
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line.startswith("$ "):
            errors.append(f"{block.where()}: line {i + 1} of the session is not a \"$ COMMAND\" line: {line!r}")
            return [], errors
        command = line[2:]
        while command.endswith("\\") and i + 1 < len(lines):
            i += 1
            command += "\n" + lines[i]  # bash reads the backslash and newline as one line
        i += 1
        expected = []
        while i < len(lines) and not lines[i].startswith("$ "):
            expected.append(lines[i])
            i += 1
        steps.append((command, expected))
    return steps, errors


def scratch_directory(vboard, image):
    scratch = tempfile.mkdtemp(prefix="readme-")
    os.makedirs(os.path.join(scratch, "build", "target"))
    os.makedirs(os.path.join(scratch, "build", "host-release", "vboard"))
    os.makedirs(os.path.join(scratch, ".bin"))
    os.symlink(os.path.abspath(image), os.path.join(scratch, "build", "target", "firmware.elf"))
    os.symlink(os.path.abspath(vboard), os.path.join(scratch, "build", "host-release", "vboard", "vboard"))
    os.symlink(os.path.abspath(vboard), os.path.join(scratch, ".bin", "vboard"))
    # The shipped scenarios, copied so that what one writes beside itself stays in the scratch directory.
    shutil.copytree(SCENARIOS, os.path.join(scratch, "scenarios"))
    return scratch


COMMAND_TIMEOUT = 200  # seconds; a sample is a single run, so this is a hang


def run_in(scratch, command, with_stderr):
    """The command's output lines (standard error merged in for a session) and, for the message when they do
    not fit, how it ended and what it wrote to standard error otherwise."""
    env = dict(os.environ, PATH=os.path.join(scratch, ".bin") + os.pathsep + os.environ.get("PATH", ""))
    try:
        done = subprocess.run(["bash", "-c", command], cwd=scratch, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT if with_stderr else subprocess.PIPE, timeout=COMMAND_TIMEOUT)
    except subprocess.TimeoutExpired:
        return [], f"it did not finish within {COMMAND_TIMEOUT} s"
    ended = f"it exited {done.returncode}"
    if done.stderr:
        errors = done.stderr.decode("utf-8", "replace").strip().split("\n")
        ended += "; standard error:\n" + "\n".join(f"    {line}" for line in errors[:5])
    return done.stdout.decode("utf-8", "replace").split("\n"), ended


def check_samples(blocks, vboard, image, jobs):
    """Runs each distinct command once (a session's steps in order, in one directory) and compares."""
    errors = []
    units = {}  # key -> list of (block, command, expected lines, with stderr)
    for block in blocks:
        if block.kind == "command" and block.argument in CHECKED_ELSEWHERE:
            continue
        if block.kind == "command":
            units.setdefault(("command", block.argument), []).append((block, block.argument, block.lines, False))
        elif block.kind == "session":
            steps, problems = transcript(block)
            errors += problems
            key = ("session", block.argument) if block.argument else ("block", block.line)
            units.setdefault(key, []).extend((block, command, expected, True) for command, expected in steps)

    def run_unit(key, steps):
        scratch = scratch_directory(vboard, image)
        problems = []
        outputs = {}
        try:
            for block, command, expected, with_stderr in steps:
                if key[0] == "command" and command in outputs:
                    output, ended = outputs[command]
                else:
                    output, ended = outputs[command] = run_in(scratch, command, with_stderr)
                mismatch = match_sample(expected, output)
                if mismatch:
                    first = command.split("\n")[0]
                    problems.append(f"{block.where()}: the sample of `{first}` is not what the board prints: "
                                    f"{mismatch}\n  ({ended})")
        finally:
            subprocess.run(["rm", "-rf", scratch])
        return problems

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for problems in pool.map(lambda item: run_unit(*item), units.items()):
            errors += problems
    return errors


def board_output(vboard, *args):
    done = subprocess.run([vboard, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if done.returncode != 0:
        raise RuntimeError(f"{vboard} {' '.join(args)} exited {done.returncode}: {done.stderr.decode()}")
    return done.stdout.decode()


def check_tables(blocks, vboard, image):
    errors = []
    tables = {}
    for block in blocks:
        if block.kind == "options":
            words = block.argument.split()
            if not words or words[0] != "vboard":
                errors.append(f"{block.where()}: write <!-- options: vboard COMMAND -->")
                continue
            if block.argument in tables:
                errors.append(f"{block.where()}: a second option table of `{block.argument}`; keep one")
            tables[block.argument] = block
            help_text = board_output(vboard, *words[1:], "--help")
            errors += check_option_table(block, block.argument, help_text)
        elif block.kind == "faults":
            errors += check_fault_table(block, declared_faults(board_output(vboard, "regs", image, "--json")))
    if not any(block.kind == "faults" for block in blocks):
        errors.append("README.md has no fault table: mark it with <!-- faults -->")
    # Every command whose help lists options has its table.
    top = board_output(vboard, "--help")
    commands = [[]] + [[name] for name in help_subcommands(top)] + [["inject", "merge"]]
    for words in commands:
        command = " ".join(["vboard"] + words)
        if command in tables:
            continue
        listed = help_options(board_output(vboard, *words, "--help"))
        if listed or not words:
            errors.append(f"`{command} --help` lists {', '.join(listed) or '--help'} but README.md has no option "
                          f"table of `{command}`: add one, marked <!-- options: {command} -->")
    return errors


def check_source_layers(text, source):
    """vboard/README.md's table of layers names every layer folder of `source` (vboard/) in its first column and
    every subsystem folder of periph/ in the periph row, and names no folder that is not there."""
    errors = []
    rows = {}
    for line in text.split("\n"):
        match = re.match(r"^\| `([a-z_]+)/` \|(.*)", line)
        if match:
            rows[match.group(1)] = match.group(2)
    folders = lambda path: sorted(name for name in os.listdir(path) if os.path.isdir(os.path.join(path, name)))
    for layer in folders(source):
        if layer not in rows:
            errors.append(f"vboard/{layer}/ is not in vboard/README.md's table of layers: add a row saying what it "
                          "holds")
    for layer in rows:
        if not os.path.isdir(os.path.join(source, layer)):
            errors.append(f"vboard/README.md's table of layers has a row for {layer}/, which vboard/ does not have")
    if "periph" in rows and os.path.isdir(os.path.join(source, "periph")):
        described = re.findall(r"`([a-z_]+)/`", rows["periph"])
        present = folders(os.path.join(source, "periph"))
        for folder in present:
            if folder not in described:
                errors.append(f"vboard/periph/{folder}/ is not in the periph row of vboard/README.md: say what it "
                              "holds")
        for folder in described:
            if folder not in present:
                errors.append(f"the periph row of vboard/README.md names {folder}/, which vboard/periph/ does not "
                              "have")
    return errors


def main(argv):
    if len(argv) != 5 or argv[1] not in ("tables", "samples"):
        print(__doc__, file=sys.stderr)
        return 64
    what, readme, vboard, image = argv[1:]
    with open(readme, encoding="utf-8") as file:
        blocks, errors = marked_blocks(file.read())
    if what == "tables":
        errors += check_tables(blocks, vboard, image)
        source = os.path.join(os.path.dirname(os.path.abspath(readme)), "vboard")
        with open(os.path.join(source, "README.md"), encoding="utf-8") as file:
            errors += check_source_layers(file.read(), source)
    else:
        samples = [block for block in blocks if block.kind in ("command", "session")]
        if not samples:
            errors.append("README.md marks no sample (<!-- sample: COMMAND --> or <!-- sample -->)")
        jobs = int(os.environ.get("README_SAMPLE_JOBS", "4"))
        errors += check_samples(samples, vboard, image, jobs)
    for error in errors:
        print(f"FAIL: {error}", file=sys.stderr)
    if errors:
        print(f"README.md drifted from the board in {len(errors)} place(s); check_readme.py's docstring gives the "
              "rules", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
