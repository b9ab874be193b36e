#!/usr/bin/env python3
"""The README checker on small hand-made READMEs and help texts (no board run): each drift it exists to catch
makes it fail with a message that says what to fix, and what is in order passes."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_readme  # noqa: E402

RUN_HELP = """Boot IMAGE from reset and report where the core spins
Usage: run [OPTIONS] image

Positionals:
  image TEXT REQUIRED         The firmware ELF image

Options:
  -h,--help                   Print this help message and exit
  --set TEXT ...              SYMBOL=VALUE, written when main is entered
  --fault TEXT ...            Inject a fault (repeatable):
                                no-hse: no crystal fitted
  --backup-rtc TEXT:{lse,lsi,hse,none}
                              the RTC source a warm reset finds (see --set)
"""

TOP_HELP = """The virtual STM32F746 board
Usage: vboard [OPTIONS] SUBCOMMAND

Options:
  -h,--help                   Print this help message and exit

Subcommands:
  run                         Boot IMAGE
  regs                        List the board's peripherals (vboard regs --help)
"""

# A help written as prose, as `vboard regs --help` is.
PROSE_HELP = """Usage: vboard regs IMAGE [PERIPH[.REG]] [run options]
  the run options of 'vboard run' apply (--until,
  --set), and --json gives the listing as JSON.
"""

RUN_TABLE = """<!-- options: vboard run -->
| Option | What it does |
|---|---|
| `--set SYMBOL=VALUE` | writes a variable |
| `--fault NAME` | injects a fault |
| `--backup-rtc lse\\|lsi\\|hse\\|none` | the backup domain's RTC source |
"""

TOP_TABLE = """<!-- options: vboard -->
| Command | What it does |
|---|---|
| `vboard run IMAGE` | boots |
| `vboard regs IMAGE` | lists |
| `-h`, `--help` | help |
"""

FAULT_TABLE = """<!-- faults -->
| Fault | What it does |
|---|---|
| `no-hse` | no crystal fitted: HSE never becomes ready |
| `qspi-busy` | the busy flag never clears |
"""

REGS_JSON = """[{"name": "RCC", "faults": [{"name": "no-hse", "effect": "no crystal fitted: HSE never becomes ready"}]},
 {"name": "USART1", "faults": [{"name": "usart-no-teack", "effect": "no TEACK"}]},
 {"name": "USART6", "faults": [{"name": "usart-no-teack", "effect": "no TEACK"}]},
 {"name": "QUADSPI", "faults": [{"name": "qspi-busy", "effect": "the busy flag never clears"}]}]"""


def one_block(text):
    blocks, errors = check_readme.marked_blocks(text)
    assert not errors, errors
    assert len(blocks) == 1, blocks
    return blocks[0]


class OptionTables(unittest.TestCase):
    def errors(self, table, help_text, command="vboard run"):
        return check_readme.check_option_table(one_block(table), command, help_text)

    def test_cases(self):
        # name; the table; the help; the messages expected (each a part of one error), none when in order
        cases = [
            ("in order", RUN_TABLE, RUN_HELP, []),
            ("a row removed", RUN_TABLE.replace("| `--fault NAME` | injects a fault |\n", ""), RUN_HELP,
             ["option --fault is in `vboard run --help` but not in README's option table of `vboard run`",
              "add a row"]),
            ("a stale row", RUN_TABLE + "| `--gone` | was removed |\n", RUN_HELP,
             ["option --gone is in README's option table of `vboard run`", "but not in `vboard run --help`"]),
            ("a new option in the help", RUN_TABLE, RUN_HELP + "  --log TEXT                  categories\n",
             ["option --log is in `vboard run --help`"]),
            # An option named inside a description is not one the help lists.
            ("a mention is not an option", RUN_TABLE, RUN_HELP.replace("exit\n", "exit (see --other)\n"), []),
        ]
        for name, table, help_text, expected in cases:
            with self.subTest(name):
                errors = self.errors(table, help_text)
                if not expected:
                    self.assertEqual(errors, [])
                    continue
                self.assertEqual(len(errors), 1, errors)
                for part in expected:
                    self.assertIn(part, errors[0])

    def test_a_help_written_as_prose_lists_the_options_it_names(self):
        self.assertEqual(check_readme.help_options(PROSE_HELP), ["--json", "--set", "--until"])
        table = "<!-- options: vboard regs -->\n| Option | Does |\n|---|---|\n| `--json` | JSON |\n"
        errors = self.errors(table, PROSE_HELP, "vboard regs")
        self.assertEqual(len(errors), 2, errors)
        self.assertIn("option --set is in `vboard regs --help`", " ".join(errors))

    def test_the_top_table_lists_every_command_and_the_help_option(self):
        self.assertEqual(self.errors(TOP_TABLE, TOP_HELP, "vboard"), [])
        errors = self.errors(TOP_TABLE, TOP_HELP.replace("  regs ", "  svd                         Write\n  regs "),
                             "vboard")
        self.assertEqual(errors, [e for e in errors if "command `vboard svd` is in `vboard --help`" in e])
        self.assertEqual(len(errors), 1)
        errors = self.errors(TOP_TABLE + "| `vboard gone IMAGE` | was removed |\n", TOP_HELP, "vboard")
        self.assertEqual(len(errors), 1, errors)
        self.assertIn("command `vboard gone` is in README's table of commands", errors[0])
        errors = self.errors(TOP_TABLE.replace("| `-h`, `--help` | help |\n", ""), TOP_HELP, "vboard")
        self.assertEqual(len(errors), 1, errors)
        self.assertIn("option --help is in `vboard --help`", errors[0])


class FaultTable(unittest.TestCase):
    def errors(self, table, regs_json=REGS_JSON):
        return check_readme.check_fault_table(one_block(table), check_readme.declared_faults(regs_json))

    def test_cases(self):
        with_teack = FAULT_TABLE + "| `usart-no-teack` | no TEACK |\n"
        cases = [
            ("in order", with_teack, []),
            ("a fault missing", FAULT_TABLE,
             ["fault usart-no-teack is declared by the board", "add a row | `usart-no-teack` | no TEACK |"]),
            ("another effect", with_teack.replace("never becomes ready", "is never ready"),
             ["fault no-hse: README's fault table", "the board says \"no crystal fitted: HSE never becomes ready\""]),
            ("a stale fault", with_teack + "| `no-lse` | gone |\n", ["fault no-lse is in README's fault table"]),
        ]
        for name, table, expected in cases:
            with self.subTest(name):
                errors = self.errors(table)
                if not expected:
                    self.assertEqual(errors, [])
                    continue
                self.assertEqual(len(errors), 1, errors)
                for part in expected:
                    self.assertIn(part, errors[0])


class Samples(unittest.TestCase):
    OUTPUT = ["outcome:        idle", "testIndex:      213", "clock tree:", "  SYSCLK 200 MHz", "  HCLK 200 MHz",
              "  PCLK1 50 MHz", "campaign took 35.2 s on 8 boards", "warnings: 1   "]

    def test_cases(self):
        # name; the sample's lines; whether the board's output above fits it; a part of the message
        cases = [
            ("the whole output", list(self.OUTPUT), True, None),
            ("a line changed", ["outcome:        idle", "testIndex:      214"] + self.OUTPUT[2:], False,
             "sample line 2 does not fit the output"),
            ("an excerpt", ["outcome:        idle", "...", "  PCLK1 50 MHz", "..."], True, None),
            ("an excerpt whose kept line changed", ["outcome:        idle", "...", "  PCLK1 51 MHz", "..."], False,
             "sample line 3, after a \"...\", is printed nowhere after output line 2"),
            ("a kept line changed after a kept one", ["...", "  HCLK 200 MHz", "  PCLK1 51 MHz", "..."], False,
             "sample line 3 does not fit the output"),
            ("an excerpt without its closing ...", ["outcome:        idle", "testIndex:      213"], False,
             "the board printed more"),
            ("... stands for at least one line", ["outcome:        idle", "...", "testIndex:      213", "..."], False,
             "sample line 3"),
            ("a line more than the board prints", list(self.OUTPUT) + ["unimplemented: none"], False,
             "the output ends here"),
            ("a host time", ["...", "campaign took <host-time> on 8 boards", "..."], True, None),
            ("a host time stands for a time only", ["...", "campaign took <host-time> on 9 boards", "..."], False,
             "is printed nowhere"),
            ("a host time is a number and its unit", ["outcome:        idle", "testIndex:      <host-time>", "..."],
             False, "sample line 2"),
            ("any text", ["outcome:        <any>", "..."], True, None),
        ]
        for name, sample, fits, message in cases:
            with self.subTest(name):
                mismatch = check_readme.match_sample(sample, self.OUTPUT)
                if fits:
                    self.assertIsNone(mismatch)
                else:
                    self.assertIsNotNone(mismatch)
                    self.assertIn(message, mismatch)

    def test_a_session_is_commands_with_their_output_and_continued_lines(self):
        block = one_block("<!-- sample (session state) -->\n```console\n$ vboard run E \\\n  --json\n{\n}\n"
                          "$ ls\nx\n```\n")
        self.assertEqual((block.kind, block.argument), ("session", "state"))
        steps, errors = check_readme.transcript(block)
        self.assertEqual(errors, [])
        self.assertEqual(steps, [("vboard run E \\\n  --json", ["{", "}"]), ("ls", ["x"])])
        _, errors = check_readme.transcript(one_block("<!-- sample -->\n```\noutput first\n$ ls\n```\n"))
        self.assertIn("is not a \"$ COMMAND\" line", errors[0])

    def test_a_command_that_fails_says_how_it_ended(self):
        with tempfile.TemporaryDirectory() as scratch:
            output, ended = check_readme.run_in(scratch, "echo printed; echo 'vboard: broken' >&2; exit 70", False)
            self.assertEqual(output, ["printed", ""])
            self.assertEqual(ended, "it exited 70; standard error:\n    vboard: broken")
            output, ended = check_readme.run_in(scratch, "echo printed; echo 'vboard: broken' >&2", True)
            self.assertEqual(output, ["printed", "vboard: broken", ""])
            self.assertEqual(ended, "it exited 0")

    def test_markers_name_what_they_check(self):
        cases = [
            ("<!-- sample: vboard run E -->\n\n```\nx\n```\n", "command", "vboard run E", ["x"]),
            ("<!-- sample -->\n```\n$ ls\n```\n", "session", None, ["$ ls"]),
            ("<!-- options: vboard  inject merge -->\n| a |\n|---|\n", "options", "vboard inject merge",
             ["| a |", "|---|"]),
        ]
        for text, kind, argument, lines in cases:
            with self.subTest(text):
                block = one_block(text)
                self.assertEqual((block.kind, block.argument, block.lines), (kind, argument, lines))
        for text, message in [("<!-- sample -->\nprose\n", "not followed by a fenced block"),
                              ("<!-- faults -->\n```\n```\n", "not followed by a table"),
                              ("<!-- sample -->\n```\n$ ls\n", "never closes")]:
            with self.subTest(text):
                _, errors = check_readme.marked_blocks(text)
                self.assertEqual(len(errors), 1, errors)
                self.assertIn(message, errors[0])


class SourceLayers(unittest.TestCase):
    TABLE = ("| Layer | What it holds |\n|---|---|\n| `base/` | errors |\n"
             "| `periph/` | the framework; `clock/` (RCC), `gpio/` (ports) |\n")

    def test_cases(self):
        # name; the folders of vboard/; the table; a part of the one message expected (None: in order)
        cases = [
            ("in order", ["base", "periph/clock", "periph/gpio"], self.TABLE, None),
            ("a subsystem landed", ["base", "periph/clock", "periph/gpio", "periph/usb"], self.TABLE,
             "vboard/periph/usb/ is not in the periph row"),
            ("a subsystem promised", ["base", "periph/clock"], self.TABLE, "names gpio/, which vboard/periph/ does not have"),
            ("a new layer", ["base", "debug", "periph/clock", "periph/gpio"], self.TABLE, "vboard/debug/ is not in"),
            ("a layer gone", ["periph/clock", "periph/gpio"], self.TABLE, "has a row for base/"),
        ]
        for name, folders, table, message in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as source:
                for folder in folders:
                    os.makedirs(os.path.join(source, folder))
                errors = check_readme.check_source_layers(table, source)
                if message is None:
                    self.assertEqual(errors, [])
                else:
                    self.assertEqual(len(errors), 1, errors)
                    self.assertIn(message, errors[0])


if __name__ == "__main__":
    unittest.main()
