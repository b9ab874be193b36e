// The fault campaign on the real image: every fault the board table declares is booted once and ends in a
// controlled stop, named by function, source line, bring-up routine and the failing call; a campaign that
// cannot finish in time says so in its table and its exit code.

#include "board/fault_campaign.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "board/board_table.hpp"
#include "board_run.hpp"
#include "cli/report_faults.hpp"
#include "cli_run.hpp"

namespace vboard::testing {
namespace {

const SourceLines& lines() {
  static const SourceLines source = SourceLines::open(FIRMWARE_ELF);
  return source;
}

// One campaign for the checks below, run once per process.
const FaultCampaign& whole_campaign() {
  static const FaultCampaign whole = run_fault_campaign(firmware(), lines(), board_faults(), {});
  EXPECT_TRUE(whole.baseline_idle()) << whole.baseline.outcome << " in " << whole.baseline.stop_function;
  EXPECT_EQ(whole.baseline.stop_function, "main");
  return whole;
}

const std::vector<FaultOutcome>& campaign() { return whole_campaign().outcomes; }

// The block README.md marks as the sample of `vboard faults` (the line after the marker opens it).
std::string readme_fault_table() {
  std::ifstream readme(std::string(SOURCE_DIR) + "/README.md");
  std::string line;
  while (std::getline(readme, line) && line != "<!-- sample: vboard faults build/target/firmware.elf -->") {
  }
  std::string block;
  if (!std::getline(readme, line) || line.rfind("```", 0) != 0) {
    return block;
  }
  while (std::getline(readme, line) && line.rfind("```", 0) != 0) {
    block += line + "\n";
  }
  return block;
}

std::string source_line(const SourceLocation& location) {
  std::ifstream file(std::string(SOURCE_DIR) + "/" + location.file);
  std::string text;
  for (int line = 1; line <= location.line && std::getline(file, text); ++line) {
  }
  return text;
}

struct KnownFault {
  const char* fault;
  const char* routine;
  const char* call;  // the HAL call on the failing line
};

// Every fault of the table ends in a controlled stop; the known ones name their routine and failing call, for
// routines the compiler kept out of line as well as ones it inlined into main.
TEST(FaultCampaign, EveryDeclaredFaultEndsInAControlledStop) {
  const FaultList faults = board_faults();
  ASSERT_EQ(campaign().size(), faults.size());
  for (size_t i = 0; i < faults.size(); ++i) {
    const FaultOutcome& out = campaign()[i];
    SCOPED_TRACE(out.fault);
    EXPECT_EQ(out.fault, faults[i].name);
    EXPECT_EQ(out.effect, faults[i].effect);
    EXPECT_TRUE(out.controlled) << out.outcome << ": " << out.verdict;
    EXPECT_GT(out.stop_time_us, 0U);
    EXPECT_LT(out.stop_time_us, CampaignOptions{}.time_limit_ms * 1000U);
    ASSERT_TRUE(out.stop_line.has_value());
    EXPECT_GT(out.stop_line->line, 0);
    if (out.outcome == "idle") {
      EXPECT_NE(out.verdict.find("never switches on the clock of"), std::string::npos) << out.verdict;
    }
    if (out.outcome == "error_handler") {
      EXPECT_EQ(out.stop_function, "_Error_Handler");
      EXPECT_EQ(out.stop_line->file, "Src/main.cpp");
      ASSERT_TRUE(out.failed_call.has_value());
      EXPECT_NE(source_line(*out.failed_call).find("check_hal("), std::string::npos)
          << out.failed_call->file << ":" << out.failed_call->line << " is not a checked HAL call";
    }
  }

  const KnownFault known[] = {
      {"no-hse", "SystemClock_Config", "HAL_RCC_OscConfig"},
      {"pll-no-lock", "SystemClock_Config", "HAL_RCC_OscConfig"},
      {"overdrive-stuck", "SystemClock_Config", "HAL_PWREx_EnableOverDrive"},
      {"usb-hs-reset-stuck", "MX_USB_OTG_HS_HCD_Init", "HAL_HCD_Init"},
      {"usb-fs-reset-stuck", "MX_USB_OTG_FS_HCD_Init", "HAL_HCD_Init"},
      {"qspi-busy", "MX_QUADSPI_Init", "HAL_QSPI_Init"},
  };
  for (const auto& param : known) {
    SCOPED_TRACE(param.fault);
    const auto it = std::find_if(campaign().begin(), campaign().end(),
                                 [&](const FaultOutcome& out) { return out.fault == param.fault; });
    ASSERT_NE(it, campaign().end()) << param.fault << " is not in the board table";
    EXPECT_EQ(it->outcome, "error_handler");
    EXPECT_EQ(it->routine, param.routine);
    ASSERT_TRUE(it->failed_call.has_value());
    EXPECT_NE(source_line(*it->failed_call).find(param.call), std::string::npos) << source_line(*it->failed_call);
  }

  // README.md shows this campaign's table as `vboard faults` prints it; checked here, where the campaign runs
  // anyway, rather than by booting every fault again with the other samples.
  EXPECT_EQ(readme_fault_table(), cli::format_fault_table(whole_campaign()))
      << "README.md's sample of vboard faults (after <!-- sample: vboard faults build/target/firmware.elf -->) is "
         "not what the campaign prints: paste the table above over it";
}

const std::string image = std::string(" ") + FIRMWARE_ELF;

// With no time to reach any stop every boot is a hang: the JSON lists every fault as one, the text table says
// so, and the exit code is 1.
TEST(FaultCampaignCli, AHangIsNotAControlledStop) {
  const FaultList faults = board_faults();
  const auto json = vboard("faults" + image + " --json --jobs 4 --time-limit 1");
  EXPECT_EQ(json.exit_code, 1) << json.err;
  const auto table = nlohmann::json::parse(json.out);
  EXPECT_EQ(table.at("all_controlled"), false);
  ASSERT_EQ(table.at("faults").size(), faults.size());
  for (size_t i = 0; i < faults.size(); ++i) {
    const auto& row = table.at("faults").at(i);
    EXPECT_EQ(row.at("fault"), faults[i].name);
    EXPECT_EQ(row.at("outcome"), "timeout");
    EXPECT_EQ(row.at("controlled"), false);
    EXPECT_EQ(row.at("stop_time_us"), 1000);
  }
  // One boot per fault and the baseline without a fault.
  const std::string boots = std::to_string(faults.size() + 1);
  const std::string done = boots + " of " + boots + " boots done";
  EXPECT_NE(json.err.find(done), std::string::npos) << json.err;

  const auto text = vboard("faults" + image + " --time-limit 1");
  EXPECT_EQ(text.exit_code, 1) << text.err;
  EXPECT_NE(text.out.find("NO: a hang: still running at the time limit"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("0 of " + std::to_string(faults.size()) + " faults ended in a controlled stop"),
            std::string::npos)
      << text.out;
}

// An image that does not reach idle without any fault (here: a time limit too short for its bring-up) fails
// the campaign, saying so, and none of the faults counts as a controlled stop, not even those that end in
// _Error_Handler within the limit.
TEST(FaultCampaignCli, ABaselineThatIsNotIdleFailsTheCampaign) {
  const auto json = vboard("faults" + image + " --json --jobs 4 --time-limit 100");
  EXPECT_EQ(json.exit_code, 1) << json.err;
  const auto table = nlohmann::json::parse(json.out);
  EXPECT_EQ(table.at("baseline").at("fault"), "");
  EXPECT_EQ(table.at("baseline").at("outcome"), "timeout");
  EXPECT_EQ(table.at("baseline_idle"), false);
  EXPECT_EQ(table.at("all_controlled"), false);
  size_t stopped_in_error_handler = 0;
  for (const auto& row : table.at("faults")) {
    EXPECT_EQ(row.at("controlled"), false) << row.at("fault");
    if (row.at("outcome") == "error_handler") {
      ++stopped_in_error_handler;
      EXPECT_EQ(row.at("verdict"), "not judged: without any fault the image ends timeout, not idle");
    }
  }
  EXPECT_GT(stopped_in_error_handler, 0U) << "no fault stops within 100 ms: the case shows nothing";
  EXPECT_NE(json.err.find("without any fault the image ends timeout, not idle: the campaign fails"), std::string::npos)
      << json.err;
}

// The stop is named by DWARF only where its subprogram is the function the symbol table names there; code with
// no subprogram of its own (the start-up's assembler), or debug information naming another function, gets the
// symbol, as `vboard run` names it.
TEST(FaultCampaignNames, TheStopIsNamedByDwarfOnlyWhereItAgreesWithTheSymbol) {
  struct Case {
    std::vector<SourceScope> scopes;
    std::string symbol;
    std::string named;
  };
  const SourceScope main_scope{"main", false, std::nullopt};
  const SourceScope inlined{"MX_GPIO_Init", true, SourceLocation{"Src/main.cpp", 90}};
  const Case cases[] = {
      {{}, "main", "main"},
      {{SourceScope{"Reset_Handler", false, std::nullopt}}, "main", "main"},
      {{main_scope}, "main", "main"},
      {{inlined, main_scope}, "main", "MX_GPIO_Init"},
      {{SourceScope{"configure_hse", false, std::nullopt}}, "(anonymous namespace)::configure_hse", "configure_hse"},
      {{SourceScope{"configure_hse", false, std::nullopt}}, "main", "main"},
  };
  for (const auto& param : cases) {
    EXPECT_EQ(stop_function_name(param.scopes, param.symbol), param.named) << param.symbol;
  }
}

TEST(FaultCampaignOutcome, OnlyTheFirmwaresOwnStopsAreControlled) {
  for (const char* outcome : {"error_handler", "selftest_failed", "alloc_failed"}) {
    EXPECT_TRUE(controlled_outcome(outcome)) << outcome;
  }
  for (const char* outcome : {"idle", "timeout", "default_handler", "spin", "error"}) {
    EXPECT_FALSE(controlled_outcome(outcome)) << outcome;
  }
}

}  // namespace
}  // namespace vboard::testing
