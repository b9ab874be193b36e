// vboard: boots a firmware image on the virtual board and reports the outcome. Exit codes: 0 idle or until,
// 1 self-test or allocation failure, 2 error handler, default handler, other spin or timeout, 64 bad usage.
// `vboard faults IMAGE`: 0 when every fault ended in a controlled stop, 1 when one did not.

#include <iostream>

#include "base/error.hpp"
#include "board/firmware_run.hpp"
#include "cli/options.hpp"
#include "cli/report.hpp"
#include "cli/report_faults.hpp"
#include "debug/board_gdb.hpp"
#include "image/elf_image.hpp"

namespace {
constexpr int exit_usage = 64;
}

int main(int argc, char** argv) {
  try {
    const auto request = vboard::cli::parse_command_line(argc, argv);
    if (request.help_shown) {
      return 0;
    }
    const auto image = vboard::ElfImage::load(request.image);
    if (request.fault_campaign) {
      return vboard::cli::run_fault_campaign_command(image, request);
    }
    if (request.gdb_port) {
      return vboard::debug::serve_board_to_gdb(image, *request.gdb_port);
    }
    vboard::FirmwareRun run(image, request.run);
    const auto report = run.run();
    if (report.trace) {
      vboard::cli::write_trace(*report.trace, request.trace_file);
    }
    if (request.json) {
      std::cout << vboard::cli::to_json(report).dump(2) << "\n";
    } else {
      std::cout << vboard::cli::format_text(report);
    }
    return report.exit_code();
  } catch (const vboard::BadInput& error) {
    std::cerr << "vboard: " << error.what() << "\n";
    return exit_usage;
  } catch (const std::exception& error) {
    std::cerr << "vboard: internal error: " << error.what() << "\n";
    return 70;
  }
}
