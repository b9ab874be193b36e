/*
 * Runs a fault campaign on an image and reports how each fault ended, as an aligned table or as
 * JSON. run_fault_campaign_command sets the options, runs the campaign, and sends the result to
 * standard output; progress and the baseline message go to standard error, so redirected output
 * holds only the report. A run without any fault, the baseline, comes first in both forms, because
 * the other stops mean something only if that one reaches idle.
 */
#include "cli/report_faults.hpp"

#include <unistd.h>

#include <cstdio>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "board/board_table.hpp"
#include "cli/report.hpp"

namespace vboard::cli {
namespace {

std::string location_text(const std::optional<SourceLocation>& location) {
  return location ? location->file + ":" + std::to_string(location->line) : std::string("?");
}

std::string stop_text(const FaultOutcome& out) {
  return out.stop_function + " (" + location_text(out.stop_line) + ")";
}

// The location is that of the failed call, not of the routine itself, and is left off when no
// failed call is known. An empty routine prints as "-".
std::string routine_text(const FaultOutcome& out) {
  if (out.routine.empty()) {
    return "-";
  }
  return out.failed_call ? out.routine + " (" + location_text(out.failed_call) + ")" : out.routine;
}

// Three decimals of a millisecond show each microsecond: 1234567 gives "1234.567 ms".
std::string time_text(uint64_t us) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(3) << static_cast<double>(us) / 1000.0 << " ms";
  return text.str();
}

nlohmann::json location_json(const std::optional<SourceLocation>& location) {
  if (!location) {
    return nullptr;
  }
  return {{"file", location->file}, {"line", location->line}};
}

}  // namespace

// Builds all the cells before printing any, since a column's width depends on its longest cell in
// the whole table.
std::string format_fault_table(const FaultCampaign& campaign) {
  const std::vector<FaultOutcome>& outcomes = campaign.outcomes;
  const std::vector<std::string> headings{"fault",      "outcome",   "stopped in", "bring-up routine",
                                          "board time", "controlled"};
  std::vector<std::vector<std::string>> rows;
  const FaultOutcome& base = campaign.baseline;
  rows.push_back({"(none)", base.outcome, stop_text(base), routine_text(base), time_text(base.stop_time_us),
                  campaign.baseline_idle() ? "baseline" : "NO: " + base.verdict});
  for (const auto& out : outcomes) {
    // The last column has three forms: "yes", "yes, " with the verdict when the fault counts as
    // controlled although controlled_outcome does not accept its outcome name, and "NO: " with the
    // verdict.
    rows.push_back(
        {out.fault, out.outcome, stop_text(out), routine_text(out), time_text(out.stop_time_us),
         out.controlled ? (controlled_outcome(out.outcome) ? "yes" : "yes, " + out.verdict) : "NO: " + out.verdict});
  }
  std::vector<size_t> widths;
  for (const auto& heading : headings) {
    widths.push_back(heading.size());
  }
  for (const auto& row : rows) {
    // A row's cells index `widths`, which has one entry per heading, so a new column needs a
    // heading and a cell in both row lists above.
    for (size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], row[i].size());
    }
  }
  std::ostringstream table;
  const auto line = [&](const std::vector<std::string>& cells) {
    for (size_t i = 0; i < cells.size(); ++i) {
      // The last column gets width 0, which prints the cell in full without padding and so leaves
      // no trailing spaces.
      table << (i == 0 ? "" : "  ") << std::left << std::setw(i + 1 == cells.size() ? 0 : static_cast<int>(widths[i]))
            << cells[i];
    }
    table << "\n";
  };
  line(headings);
  for (const auto& row : rows) {
    line(row);
  }
  // Counts the faults alone; the baseline row is in the table but not in this total.
  size_t controlled = 0;
  for (const auto& out : outcomes) {
    controlled += out.controlled ? 1 : 0;
  }
  table << controlled << " of " << outcomes.size() << " faults ended in a controlled stop\n";
  if (!campaign.baseline_idle()) {
    table << "the campaign fails: without any fault the image ends " << base.outcome << " in " << stop_text(base)
          << ", not in its idle loop, so no fault's stop can be told from the image's own; make it reach idle"
          << " first (vboard run IMAGE shows why it does not)\n";
  }
  return table.str();
}

nlohmann::json fault_table_json(const FaultCampaign& campaign) {
  // One lambda serves the baseline and the faults, so both have the same keys. Its return type is
  // spelled out because a braced list cannot be deduced.
  const auto row = [](const FaultOutcome& fault) -> nlohmann::json {
    return {{"fault", fault.fault},
            {"effect", fault.effect},
            {"outcome", fault.outcome},
            {"stop_function", fault.stop_function},
            {"stop_line", location_json(fault.stop_line)},
            {"routine", fault.routine.empty() ? nlohmann::json(nullptr) : nlohmann::json(fault.routine)},
            {"failed_call", location_json(fault.failed_call)},
            {"stop_time_us", fault.stop_time_us},
            {"controlled", fault.controlled},
            {"verdict", fault.verdict}};
  };
  nlohmann::json out;
  out["baseline"] = row(campaign.baseline);
  out["baseline_idle"] = campaign.baseline_idle();
  out["faults"] = nlohmann::json::array();
  for (const auto& fault : campaign.outcomes) {
    out["faults"].push_back(row(fault));
  }
  out["all_controlled"] = campaign.passed();
  return out;
}

// Returns 0 when the campaign passed and 1 otherwise, whichever output form was asked for.
int run_fault_campaign_command(const ElfImage& image, const CliRequest& request) {
  const SourceLines lines = SourceLines::open(image.path);
  // Standard error is tested, not standard output, because that is where the progress goes.
  const bool terminal = ::isatty(STDERR_FILENO) != 0;
  CampaignOptions options;
  options.time_limit_ms = request.run.time_limit_ms;
  options.jobs = request.jobs;
  // On a terminal each update returns to the line's start and clears it, so a shorter fault name
  // leaves no remains of a longer one. The newline waits until done equals total, which keeps the
  // last update on screen.
  options.progress = [terminal](size_t done, size_t total, const std::string& fault) {
    // One line that updates in place on a terminal; a line per boot in a log.
    std::fprintf(stderr, "%sfaults: %zu of %zu boots done (last: %s)%s", terminal ? "\r\033[K" : "", done, total,
                 fault.c_str(), terminal && done < total ? "" : "\n");
    std::fflush(stderr);
  };
  const auto campaign = run_fault_campaign(image, lines, board_faults(), options);
  if (request.json) {
    // The replace handler turns invalid UTF-8 in names into U+FFFD, where the default would throw
    // and lose the whole report.
    std::cout << fault_table_json(campaign).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  } else {
    std::cout << terminal_safe(format_fault_table(campaign));
  }
  if (!campaign.baseline_idle()) {
    std::cerr << "vboard: faults: without any fault the image ends " << campaign.baseline.outcome
              << ", not idle: the campaign fails" << std::endl;
  }
  return campaign.passed() ? 0 : 1;
}

}  // namespace vboard::cli
