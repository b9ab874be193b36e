// Boots the firmware image N times on the virtual board and prints what the run costs: instructions of the
// three DSP steps, total instructions, simulated time, host time and simulated instructions per host second;
// then the polling-heavy over-drive fault, with and without skipping quiet loops; then a debugger's run from
// reset to Fft_init with 0 to 4096 breakpoints set, which must not grow with their number.
// Usage: vboard_bench [IMAGE] [RUNS]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "board/board_state.hpp"
#include "board/firmware_run.hpp"
#include "debug/board_target.hpp"
#include "image/elf_image.hpp"

namespace {

// Boot to the verdict: from reset to the return of Fft_process (the self-test's verdict), the whole bring-up
// included. Returns the virtual time and the host time it took, in seconds.
std::pair<double, double> boot_to_verdict(const vboard::ElfImage& image) {
  const auto start = std::chrono::steady_clock::now();
  vboard::RunOptions options;
  options.until = "Fft_process";
  vboard::FirmwareRun firmware(image, options);
  if (firmware.run().outcome != "until") {
    throw std::runtime_error("the image never reached Fft_process");
  }
  vboard::Machine& machine = firmware.machine();
  const uint32_t verdict = machine.engine().reg(UC_ARM_REG_LR) & ~1U;
  machine.add_breakpoint(verdict);
  for (;;) {
    const auto stop = machine.run(vboard::RunLimits{.instructions = 100'000'000});
    if (stop.kind == vboard::StopKind::breakpoint && stop.pc == verdict) {
      break;
    }
    if (stop.kind != vboard::StopKind::spin || stop.spin == vboard::SpinKind::self_branch) {
      throw std::runtime_error("Fft_process did not return");
    }
  }
  const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {static_cast<double>(machine.now()) / 1e12, host};
}

// The USB bring-up: from the entry of MX_USB_OTG_HS_HCD_Init to that of Fft_init, both controllers' waits for
// host mode (50 ms each) and for port power (200 ms each) included. Returns virtual and host seconds.
std::pair<double, double> usb_bring_up(const vboard::ElfImage& image) {
  vboard::RunOptions options;
  options.until.emplace("MX_USB_OTG_HS_HCD_Init");  // GCC 12 at -O3 takes an assignment for a read of the empty one
  vboard::FirmwareRun firmware(image, options);
  if (firmware.run().outcome != "until") {
    throw std::runtime_error("the image never reached MX_USB_OTG_HS_HCD_Init");
  }
  vboard::Machine& machine = firmware.machine();
  const vboard::Picoseconds begin = machine.now();
  const auto start = std::chrono::steady_clock::now();
  const auto fft_init = image.symbols.find("Fft_init");
  if (!fft_init) {
    throw std::runtime_error("the image has no Fft_init");
  }
  machine.add_breakpoint(fft_init->address);
  for (;;) {
    const auto stop = machine.run(vboard::RunLimits{.instructions = 100'000'000});
    if (stop.kind == vboard::StopKind::breakpoint && stop.pc == (fft_init->address & ~1U)) {
      break;
    }
    if (stop.kind != vboard::StopKind::spin || stop.spin == vboard::SpinKind::self_branch) {
      throw std::runtime_error("the USB bring-up did not reach Fft_init");
    }
  }
  const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {static_cast<double>(machine.now() - begin) / 1e12, host};
}

// The full boot as `vboard run` does it, with the bring-up timeline recorded: board (virtual) time to the end of
// the last bring-up routine and to the final idle verdict, against the host time of the whole run; and the host
// time of the same run without the timeline, which is what following the routines costs.
void full_boot(const vboard::ElfImage& image, int runs) {
  double with_timeline = 0;
  double without_timeline = 0;
  vboard::RunReport report;
  for (int run = 0; run < runs; ++run) {
    for (const bool timeline : {true, false}) {
      const auto start = std::chrono::steady_clock::now();
      vboard::RunOptions options;
      options.timeline = timeline;
      vboard::FirmwareRun firmware(image, options);
      vboard::RunReport ran = firmware.run();
      const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      (timeline ? with_timeline : without_timeline) += host;
      if (timeline) {
        report = std::move(ran);
      }
    }
  }
  if (report.outcome != "idle" || report.timeline.empty()) {
    throw std::runtime_error("the full boot did not end idle with a timeline");
  }
  const auto& last = report.timeline.back();
  const double bring_up = static_cast<double>(last.start + last.duration) / 1e12;
  std::printf("full boot:             %zu bring-up routines done at %.3f ms virtual, idle verdict at %.3f ms\n",
              report.timeline.size(), 1000.0 * bring_up, static_cast<double>(report.sim_time_us) / 1000.0);
  std::printf("                       %.3f ms host per run with the timeline, %.3f ms without\n",
              1000.0 * with_timeline / runs, 1000.0 * without_timeline / runs);
  for (const auto& step : report.timeline) {
    std::printf("  %-24s %10.3f us from %10.3f us\n", step.routine.c_str(), static_cast<double>(step.duration) / 1e6,
                static_cast<double>(step.start) / 1e6);
  }
}

struct PollingFigures {
  double host_seconds;
  uint64_t instructions;
  uint64_t executed;
};

// The polling-heavy case: the over-drive never gets ready, so the HAL's ready-wait polls PWR.CSR1 and uwTick
// for its 2 s time-out. With fast-forward off every iteration executes, as the board did before it skipped.
PollingFigures overdrive_stuck(const vboard::ElfImage& image, bool fast_forward) {
  const auto start = std::chrono::steady_clock::now();
  vboard::RunOptions options;
  options.faults = {"overdrive-stuck"};
  vboard::FirmwareRun firmware(image, options);
  firmware.machine().set_fast_forward(fast_forward);
  if (firmware.run().outcome != "error_handler") {
    throw std::runtime_error("the over-drive fault did not end in _Error_Handler");
  }
  const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const vboard::Machine& machine = firmware.machine();
  return {host, machine.instructions(), machine.instructions() - machine.idle_cycles() - machine.fast_forward_cycles()};
}

void print_polling(const char* label, const PollingFigures& figures) {
  std::printf("  %-24s %.3f s host, %llu instructions (%llu executed), %.1f M instructions per host second\n", label,
              figures.host_seconds, static_cast<unsigned long long>(figures.instructions),
              static_cast<unsigned long long>(figures.executed),
              static_cast<double>(figures.instructions) / figures.host_seconds / 1e6);
}

// Never asks to stop: the debugger's run ends at its breakpoint.
class NeverStop : public vboard::debug::StopPoll {
 public:
  bool stop_requested() override { return false; }
};

// A GDB session's continue from the reset vector to Fft_init, with `count` breakpoints set besides the one at
// Fft_init, on halfwords of flash the firmware never runs (above its code), every one a lookup for the engine.
// Returns host seconds.
double debugger_run_to_fft_init(const vboard::ElfImage& image, uint32_t count) {
  const auto fft_init = image.symbols.find("Fft_init");
  if (!fft_init) {
    throw std::runtime_error("the image has no Fft_init");
  }
  vboard::Machine machine;
  machine.load(image);
  machine.reset(vboard::ResetKind::power_on);
  vboard::debug::BoardTarget target(machine);
  const auto start = std::chrono::steady_clock::now();
  constexpr uint32_t unused_flash = 0x08080000;
  for (uint32_t i = 0; i < count; ++i) {
    target.set_breakpoint(unused_flash + 2 * i);
  }
  target.set_breakpoint(fft_init->address);
  NeverStop poll;
  const auto stop = target.resume(poll);
  if (stop.reason != vboard::debug::StopReason::breakpoint || machine.pc() != (fft_init->address & ~1U)) {
    throw std::runtime_error("the debugger's run did not stop at Fft_init");
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Board states: what snapshot() and restore() cost on the booted board (idle, the bring-up done, the flight
// recorder following the bring-up as the vboard command has it), the board alone as a fault campaign restores
// it per run, a restore into a fresh board, and the state as a file: its size and the time to write and read it.
void board_states(const vboard::ElfImage& image, int runs) {
  vboard::RunOptions options;
  options.timeline = true;
  vboard::FirmwareRun firmware(image, options);
  if (firmware.run().outcome != "idle") {
    throw std::runtime_error("the board did not boot to idle");
  }
  const int rounds = 20 * runs;
  const auto per_round_us = [rounds](std::chrono::steady_clock::time_point start) {
    return 1e6 * std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
  };
  vboard::BoardState state;
  auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < rounds; ++round) {
    state = firmware.snapshot();
  }
  const double snapshot_us = per_round_us(start);
  start = std::chrono::steady_clock::now();
  for (int round = 0; round < rounds; ++round) {
    firmware.restore(state);
  }
  const double restore_us = per_round_us(start);
  vboard::Machine& machine = firmware.machine();
  vboard::BoardState board;
  start = std::chrono::steady_clock::now();
  for (int round = 0; round < rounds; ++round) {
    board = machine.snapshot();
  }
  const double machine_snapshot_us = per_round_us(start);
  start = std::chrono::steady_clock::now();
  for (int round = 0; round < rounds; ++round) {
    machine.restore(board);
  }
  const double machine_restore_us = per_round_us(start);
  start = std::chrono::steady_clock::now();
  vboard::FirmwareRun fresh(image, options);
  const double construct_us = 1e6 * std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  start = std::chrono::steady_clock::now();
  fresh.restore(state);
  const double fresh_restore_us = 1e6 * std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const std::string path = "/tmp/vboard_bench_" + std::to_string(::getpid()) + ".state";
  start = std::chrono::steady_clock::now();
  vboard::write_board_state_file(path, state);
  const double write_us = 1e6 * std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  start = std::chrono::steady_clock::now();
  const vboard::BoardState read = vboard::read_board_state_file(path);
  const double read_us = 1e6 * std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::remove(path.c_str());
  size_t bytes = 0;
  for (const auto& section : read.sections) {
    bytes += section.bytes.size();
  }
  const size_t file_bytes = vboard::encode_board_state(state).size();
  std::printf("board state (idle):    snapshot() %.1f us, restore() %.1f us (the board alone: %.1f us, %.1f us)\n",
              snapshot_us, restore_us, machine_snapshot_us, machine_restore_us);
  std::printf("                       a fresh board: %.1f us to make, %.1f us to restore into\n", construct_us,
              fresh_restore_us);
  std::printf(
      "                       file %zu bytes (%zu sections, %zu of content), written in %.1f us, read and "
      "checked in %.1f us\n",
      file_bytes, read.sections.size(), bytes, write_us, read_us);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : FIRMWARE_ELF;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
  if (runs <= 0) {
    std::fprintf(stderr, "vboard_bench: RUNS must be a positive number\n");
    return 64;
  }
  try {
    const auto image = vboard::ElfImage::load(path);
    double host_seconds = 0;
    double run_seconds = 0;
    uint64_t executed = 0;
    vboard::RunReport last;
    for (int run = 0; run < runs; ++run) {
      const auto start = std::chrono::steady_clock::now();
      vboard::FirmwareRun firmware(image, {});
      const auto booted = std::chrono::steady_clock::now();
      last = firmware.run();
      run_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - booted).count();
      host_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      executed += firmware.machine().instructions() - firmware.machine().idle_cycles() -
                  firmware.machine().fast_forward_cycles();
    }
    std::printf("image:                 %s\n", path.c_str());
    std::printf("runs:                  %d, outcome %s (spins in %s)\n", runs, last.outcome.c_str(),
                last.spin_symbol.c_str());
    uint64_t dsp = 0;
    for (const auto& [name, count] : last.profile) {
      std::printf("  %-20s %llu instructions\n", name.c_str(), static_cast<unsigned long long>(count));
      dsp += count;
    }
    // The chain as it stood with the radix-2 transform, for comparison.
    constexpr uint64_t kRadix2Chain = 172'436;
    std::printf("DSP chain total:       %llu instructions, %.3f of the radix-2 kit's %llu\n",
                static_cast<unsigned long long>(dsp), static_cast<double>(dsp) / kRadix2Chain,
                static_cast<unsigned long long>(kRadix2Chain));
    std::printf(
        "instructions per run:  %llu (of which %llu executed, the rest idle cycles and quiet loop iterations "
        "skipped)\n",
        static_cast<unsigned long long>(last.instructions),
        static_cast<unsigned long long>(executed / static_cast<uint64_t>(runs)));
    std::printf("simulated time:        %llu us per run\n", static_cast<unsigned long long>(last.sim_time_us));
    std::printf("host time:             %.3f ms per run (board set-up and load included), %.3f ms running\n",
                1000.0 * host_seconds / runs, 1000.0 * run_seconds / runs);
    std::printf("speed:                 %.1f M executed instructions per host second of running\n",
                static_cast<double>(executed) / run_seconds / 1e6);
    double verdict_virtual = 0;
    double verdict_host = 0;
    for (int run = 0; run < runs; ++run) {
      const auto [virtual_seconds, host_seconds_run] = boot_to_verdict(image);
      verdict_virtual = virtual_seconds;
      verdict_host += host_seconds_run;
    }
    verdict_host /= runs;
    std::printf("boot to the verdict:   %.3f ms virtual, %.3f ms host (%.2f x real time)\n", 1000.0 * verdict_virtual,
                1000.0 * verdict_host, verdict_virtual / verdict_host);
    const auto [usb_virtual, usb_host] = usb_bring_up(image);
    std::printf("USB bring-up (HS, FS): %.3f ms virtual, %.3f ms host\n", 1000.0 * usb_virtual, 1000.0 * usb_host);
    full_boot(image, runs);
    board_states(image, runs);
    std::printf("--fault overdrive-stuck (a 2 s HAL ready-wait):\n");
    print_polling("every iteration executed", overdrive_stuck(image, false));
    print_polling("quiet loops skipped", overdrive_stuck(image, true));
    std::printf("GDB continue from reset to Fft_init, host time by breakpoints set:\n");
    for (const uint32_t count : {0U, 100U, 1000U, 4095U}) {
      std::printf("  %4u breakpoints         %.3f s\n", count + 1, debugger_run_to_fft_init(image, count));
    }
    return 0;
  } catch (const vboard::BadInput& error) {
    std::fprintf(stderr, "vboard_bench: %s\n", error.what());
    return 64;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vboard_bench: %s\n", error.what());
    return 70;
  }
}
