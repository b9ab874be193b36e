// Boots the firmware image N times on the virtual board and prints what the run costs: instructions of the
// three DSP steps, total instructions, simulated time, host time and simulated instructions per host second.
// Usage: vboard_bench [IMAGE] [RUNS]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "core/elf_image.hpp"
#include "core/error.hpp"
#include "core/firmware_run.hpp"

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
      executed += firmware.machine().instructions() - firmware.machine().idle_cycles();
    }
    std::printf("image:                 %s\n", path.c_str());
    std::printf("runs:                  %d, outcome %s (spins in %s)\n", runs, last.outcome.c_str(),
                last.spin_symbol.c_str());
    uint64_t dsp = 0;
    for (const auto& [name, count] : last.profile) {
      std::printf("  %-20s %llu instructions\n", name.c_str(), static_cast<unsigned long long>(count));
      dsp += count;
    }
    std::printf("DSP steps together:    %llu instructions\n", static_cast<unsigned long long>(dsp));
    std::printf("instructions per run:  %llu (of which %llu executed, the rest idle cycles skipped)\n",
                static_cast<unsigned long long>(last.instructions),
                static_cast<unsigned long long>(executed / static_cast<uint64_t>(runs)));
    std::printf("simulated time:        %llu us per run\n", static_cast<unsigned long long>(last.sim_time_us));
    std::printf("host time:             %.3f ms per run (board set-up and load included), %.3f ms running\n",
                1000.0 * host_seconds / runs, 1000.0 * run_seconds / runs);
    std::printf("speed:                 %.1f M executed instructions per host second of running\n",
                static_cast<double>(executed) / run_seconds / 1e6);
    return 0;
  } catch (const vboard::BadInput& error) {
    std::fprintf(stderr, "vboard_bench: %s\n", error.what());
    return 64;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vboard_bench: %s\n", error.what());
    return 70;
  }
}
