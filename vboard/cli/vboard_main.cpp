// vboard: boots a firmware image on the virtual board and reports the outcome. Exit codes: 0 idle or until,
// 1 self-test or allocation failure, 2 error handler, default handler, other spin, lockup, storm or timeout, 64 bad
// usage or input (an output that cannot be written, known before the run, included), 70 an internal error of the
// board (a bug to report), 74 the report or an output could not be written (one line on standard error for each).
// `vboard faults IMAGE`: 0 when every fault ended in a controlled stop, 1 when one did not.
// `vboard inject IMAGE`, `vboard inject merge FILE...`: 0 when the campaign ran, 64 bad usage or input.
// `vboard regs IMAGE [PERIPH[.REG]]`: the codes of `run` for the run it makes (0 for the peripheral list);
// `vboard svd`: 0 when the description was written.

#include "cli/vboard_main.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/host_interrupt.hpp"
#include "board/board_state.hpp"
#include "board/firmware_run.hpp"
#include "cli/inject_command.hpp"
#include "cli/options.hpp"
#include "cli/outputs.hpp"
#include "cli/regs_command.hpp"
#include "cli/report.hpp"
#include "cli/report_clock_graph.hpp"
#include "cli/report_faults.hpp"
#include "cli/scenario.hpp"
#include "cli/screenshot.hpp"
#include "cli/svd_writer.hpp"
#include "debug/board_gdb.hpp"
#include "image/elf_image.hpp"

namespace {

constexpr int exit_usage = 64;
constexpr int exit_internal = 70;
constexpr int exit_output = 74;

// A standard descriptor the caller closed is taken by /dev/null, so no file or socket the board opens later
// can land on it and receive the report. Returns whether it was closed.
bool hold_if_closed(int fd, int flags) {
  if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
    return false;
  }
  const int null = ::open("/dev/null", flags | O_CLOEXEC);
  if (null >= 0 && null != fd) {
    ::dup2(null, fd);
    ::close(null);
  }
  return true;
}

// Writes all of `text` to standard output; on failure, the reason.
std::string write_stdout(const std::string& text, bool closed) {
  if (closed) {
    return "standard output is closed";
  }
  std::cout.flush();
  if (!std::cout) {
    return "writing failed";
  }
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      return wrote < 0 ? std::strerror(errno) : "nothing written";
    }
    done += static_cast<size_t>(wrote);
  }
  return {};
}

int report_write_failure(const std::string& reason) {
  std::cerr << "vboard: cannot write the report to standard output: " << reason << "\n";
  return exit_output;
}

// The command's outputs once the run ended: the saved state, the UART captures, the trace's closing lines, the
// clock graph, the picture. Returns one line for each that was lost or could not be made.
std::vector<std::string> finish_outputs(vboard::cli::CommandOutputs& outputs, vboard::FirmwareRun& run,
                                        const vboard::RunReport& report) {
  std::vector<std::string> lost;
  // The board as the run ended, before the run's own outputs are closed.
  if (outputs.save_state) {
    const std::vector<uint8_t> state = vboard::encode_board_state(run.snapshot());
    outputs.save_state->write(std::string_view(reinterpret_cast<const char*>(state.data()), state.size()));
    if (const std::string failure = outputs.save_state->finish(); !failure.empty()) {
      lost.push_back(failure);
    }
  }
  for (auto& line : run.close_outputs()) {
    lost.push_back(std::move(line));
  }
  if (outputs.trace) {
    outputs.trace->write(run.trace_unwritten());
    if (const std::string failure = outputs.trace->finish(); !failure.empty()) {
      lost.push_back(failure);
    }
  }
  if (outputs.log) {
    if (const std::string failure = outputs.log->finish(); !failure.empty()) {
      lost.push_back(failure);
    }
  }
  if (outputs.clock_graph) {
    outputs.clock_graph->write(vboard::cli::clock_graph_dot(report));
    if (const std::string failure = outputs.clock_graph->finish(); !failure.empty()) {
      lost.push_back(failure);
    }
  }
  if (outputs.screenshot) {
    std::string why_not;
    const auto png = vboard::cli::screenshot_png(run.machine(), why_not);
    if (!png) {
      lost.push_back(outputs.screenshot->what() + ": nothing written: " + why_not);
      outputs.screenshot.reset();  // leaves a file it did not create as it was, and removes one it did
    } else {
      outputs.screenshot->write(*png);
      if (const std::string failure = outputs.screenshot->finish(); !failure.empty()) {
        lost.push_back(failure);
      }
    }
  }
  return lost;
}

// What the run's own options did that the user most likely did not mean; the run went as asked.
std::vector<std::string> option_warnings(const vboard::cli::CliRequest& request, const vboard::RunReport& report) {
  std::vector<std::string> warnings;
  // A wait on the tick (HAL_Delay, every HAL time-out) sees its counter unchanged for up to one tick period, so a
  // window shorter than two of them can take such a wait for a final spin, and an interrupt for a storm. The
  // HAL's tick is 1 ms unless the run measured a longer one.
  constexpr uint64_t hal_tick_ns = 1'000'000;
  const uint64_t tick_ns = std::max(hal_tick_ns, report.tick_period_ns.value_or(0));
  if (request.run.observe_us * 1000 < 2 * tick_ns) {
    const uint64_t two_ticks_us = 2 * tick_ns / 1000;
    warnings.push_back("--observe " + std::to_string(request.run.observe_us) + ": shorter than two tick periods (" +
                       std::to_string(two_ticks_us) + " us), so a wait on the tick (HAL_Delay, a HAL time-out) can "
                       "pass for a final spin and a tick interrupt for a storm; give --observe " +
                       std::to_string(two_ticks_us) + " or more (the default is 5000)");
  }
  // The run ended before these drives: they never happened.
  const uint64_t end_ps = (report.sim_time_us + 1) * 1'000'000;
  for (const auto& drive : request.run.pin_drives) {
    if (drive.at > end_ps) {
      warnings.push_back("--pin " + drive.text + ": the run ended at " + std::to_string(report.sim_time_us) +
                         " us, before this drive, so it never happened; run longer with --run-for " +
                         std::to_string(drive.at / 1'000'000'000 + 1));
    }
  }
  return warnings;
}

}  // namespace

namespace vboard::cli {

int vboard_main(int argc, char** argv) {
  // A reader that goes away (`vboard run E | head -1`) is a write that fails with EPIPE, reported as 74.
  std::signal(SIGPIPE, SIG_IGN);
  hold_if_closed(STDIN_FILENO, O_RDONLY);
  const bool stdout_closed = hold_if_closed(STDOUT_FILENO, O_WRONLY);
  const bool stderr_closed = hold_if_closed(STDERR_FILENO, O_WRONLY);
  std::string scenario;  // where the values a refusal names came from, when a scenario gave them
  std::vector<vboard::cli::ScenarioValue> scenario_values;
  try {
    if (argc >= 2 && std::string(argv[1]) == "inject") {
      return vboard::cli::inject_main(argc, argv);
    }
    if (argc >= 2 && (std::string(argv[1]) == "regs" || std::string(argv[1]) == "svd")) {
      std::string text;
      const int code = std::string(argv[1]) == "regs" ? vboard::cli::regs_command(argc, argv, text)
                                                      : vboard::cli::svd_command(argc, argv, text);
      const std::string failure = write_stdout(text, stdout_closed);
      return failure.empty() ? code : report_write_failure(failure);
    }
    auto request = vboard::cli::parse_command_line(argc, argv);
    scenario = request.scenario;
    scenario_values = request.scenario_values;
    if (request.help_shown) {
      const std::string failure = write_stdout({}, stdout_closed);
      return failure.empty() ? 0 : report_write_failure(failure);
    }
    const auto image = vboard::ElfImage::load(request.image);
    if (request.fault_campaign) {
      const int code = vboard::cli::run_fault_campaign_command(image, request);
      const std::string failure = write_stdout({}, stdout_closed);
      return failure.empty() ? code : report_write_failure(failure);
    }
    vboard::cli::refuse_clashing_outputs(request, {stdout_closed, stderr_closed});
    vboard::cli::CommandOutputs outputs(request);
    if (request.gdb_port && !outputs.trace) {
      // GDB's "monitor trace" may start the trace in the session: its text goes where --trace's would.
      outputs.trace.emplace(vboard::OutputFile::standard_error("the trace on standard error"));
    }
    if (outputs.trace) {
      vboard::OutputFile& trace = *outputs.trace;
      // Under GDB each line shows as it is made, for the prompt that follows.
      const bool live = request.gdb_port.has_value() && request.trace_file.empty();
      request.run.trace_text = [&trace, live](std::string_view text) {
        trace.write(text);
        if (live) {
          trace.flush();
        }
      };
    }
    if (outputs.log) {
      vboard::OutputFile& log = *outputs.log;
      const bool on_terminal_stream = request.log_file.empty();
      // A trace that shares standard error goes out up to here first, so the two keep their order there.
      vboard::OutputFile* trace =
          on_terminal_stream && outputs.trace && request.trace_file.empty() ? &*outputs.trace : nullptr;
      // Standard error shows each line as it happens; a file is written in blocks.
      request.run.log_text = [&log, on_terminal_stream, trace](std::string_view text) {
        if (trace != nullptr) {
          trace->flush();
        }
        log.write(text);
        if (on_terminal_stream) {
          log.flush();
        }
      };
    }
    vboard::FirmwareRun run(image, request.run);
    if (request.load_state) {
      run.restore(vboard::read_board_state_file(*request.load_state));
    }
    vboard::RunReport report;
    if (request.gdb_port) {
      const bool reports = vboard::cli::asks_for_reports(request);
      const std::string how =
          vboard::debug::serve_run_to_gdb(run, {*request.gdb_port, request.gdb_attach, reports});
      if (!reports) {
        // Nothing to report: the trace GDB may have started gets its closing lines.
        const std::vector<std::string> lost = finish_outputs(outputs, run, report);
        for (const auto& line : lost) {
          std::cerr << "vboard: " << vboard::cli::terminal_safe(line) << "\n";
        }
        return lost.empty() ? 0 : exit_output;
      }
      report = run.debugger_report(how);
    } else {
      vboard::stop_runs_on_interrupt();
      report = run.run();
    }
    // Every output is written, or its failure known, before the report: the lines that say what was lost and
    // the warnings on the options come first, and the report, which still tells the run's outcome, after them.
    std::vector<std::string> lost = finish_outputs(outputs, run, report);
    if (report.vcd_failure) {
      lost.insert(lost.begin(), *report.vcd_failure);
    }
    for (const auto& line : lost) {
      std::cerr << "vboard: " << vboard::cli::terminal_safe(line) << "\n";
    }
    for (const auto& line : option_warnings(request, report)) {
      std::cerr << "vboard: warning: " << vboard::cli::terminal_safe(line) << "\n";
    }
    std::cerr.flush();
    // Names come from the image: bytes that are not UTF-8 are replaced in JSON, and the text report shows
    // them and any control character escaped, so a symbol cannot send escape sequences to the terminal.
    const std::string text =
        request.json ? vboard::cli::to_json(report).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n"
                     : vboard::cli::terminal_safe(vboard::cli::format_text(report));
    if (const std::string failure = write_stdout(text, stdout_closed); !failure.empty()) {
      return report_write_failure(failure);
    }
    return lost.empty() ? report.exit_code() : exit_output;
  } catch (const vboard::BadInput& error) {
    std::cerr << "vboard: "
              << vboard::cli::terminal_safe(vboard::cli::locate_in_scenario(scenario, scenario_values, error.what()))
              << "\n";
    return exit_usage;
  } catch (const std::exception& error) {
    std::cerr << "vboard: internal error (a bug of the board; please report it with the command line): "
              << vboard::cli::terminal_safe(error.what()) << "\n";
    return exit_internal;
  }
}

}  // namespace vboard::cli
