#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vboard::campaign {

// What a fault does, at one executed instruction of the window (the n-th, counted from the window's first).
enum class FaultKind {
  skip,        // the instruction and the length-1 after it in memory order are not executed
  reg_flip,    // one bit of R0-R12, SP, LR or an xPSR flag (N Z C V Q GE[3:0]) inverted
  fpu_flip,    // one bit of S0-S31 or of a defined FPSCR field inverted
  reg_zero,    // one of R0-R12, SP, LR set to 0
  reg_ones,    // ... set to 0xFFFFFFFF
  fpu_zero,    // one of S0-S31 set to 0
  fpu_ones,    // ... set to 0xFFFFFFFF (a NaN)
  mem_flip,    // one bit of a word of a memory region inverted
  fetch_flip,  // one bit of the instruction as fetched inverted, for that one execution
};

// The memory regions a memory fault can hit; what each is in the image, the target says.
enum class MemoryRegion { input, magnitudes, stack, handles };

// One fault model of a campaign: "skip-1", "reg-flip", "mem-stack", ...
struct FaultModel {
  std::string name;
  FaultKind kind = FaultKind::skip;
  unsigned length = 1;                        // skip: instructions skipped
  MemoryRegion region = MemoryRegion::input;  // mem_flip
  bool exhaustive = false;                    // every point (and target) of the window, not a sample
};

// The model names `--model` takes: skip[:K] (skips of 1 to K instructions, each its own model, exhaustive),
// reg-flip, fpu-flip, reg-zero, reg-ones, fpu-zero, fpu-ones, mem-input, mem-magnitudes, mem-stack,
// mem-handles, fetch-flip. "all" (the default) is every one of them with skips of one instruction.
std::vector<FaultModel> parse_models(const std::vector<std::string>& names);
std::string model_usage();

// The core registers of the register models, by Unicorn id and name.
struct RegisterTarget {
  int id;
  std::string_view name;
};
const std::vector<RegisterTarget>& core_registers();  // R0-R12, SP, LR
const std::vector<RegisterTarget>& fpu_registers();   // S0-S31
inline constexpr uint32_t xpsr_flag_bits[] = {31, 30, 29, 28, 27, 19, 18, 17, 16};  // N Z C V Q GE3..GE0
// FPSCR fields of the Cortex-M7 FPU: N Z C V, AHP, DN, FZ, RMode, IDC and the cumulative exception flags.
inline constexpr uint32_t fpscr_bits[] = {31, 30, 29, 28, 26, 25, 24, 23, 22, 7, 4, 3, 2, 1, 0};

// One fault of a campaign. `choice` picks the target and bit: for the register models an index into the
// (register, bit) pairs of the model; for memory and fetch faults a 32-bit fraction resolved on the board
// at the fault point (the stack's extent and an instruction's width are known only there), word first, then
// bit from `bit_choice`.
struct Fault {
  uint32_t model = 0;  // index into the campaign's models
  uint64_t point = 0;  // window instruction, 0-based
  uint32_t choice = 0;
  uint32_t bit_choice = 0;
  bool operator==(const Fault&) const = default;
  auto operator<=>(const Fault&) const = default;
};

// Targets per point of a register model (register-bit pairs, or registers for zero and ones); 0 for the others.
uint64_t register_targets(FaultKind kind);

// What a campaign's fault list is drawn from.
struct FaultPlan {
  std::vector<FaultModel> models;
  uint64_t window = 0;           // instructions in the window
  uint64_t samples = 0;          // per sampled model
  uint64_t seed = 1;
  std::vector<uint64_t> population;  // per model: faults in the population (points x targets)
};

// Every fault of the plan in one order that depends on nothing but the plan: the exhaustive models' points in
// window order, then each sampled model's draws (without replacement, from a generator seeded by the seed and
// the model's name, so adding a model changes no other model's sample).
std::vector<Fault> plan_faults(const FaultPlan& plan);

// A shard: the faults whose index in the plan's order is `index` modulo `count` (interleaved, so every shard
// gets early and late points alike).
struct Shard {
  uint32_t index = 0;
  uint32_t count = 1;
};
std::vector<Fault> shard_faults(const std::vector<Fault>& faults, Shard shard);

// "K/N" with 0 <= K < N.
Shard parse_shard(const std::string& text);
// The shard the job system gives the process when no --shard is given: Slurm's array task (SLURM_ARRAY_TASK_ID
// less SLURM_ARRAY_TASK_MIN, of SLURM_ARRAY_TASK_COUNT), else GoogleTest's GTEST_SHARD_INDEX of
// GTEST_TOTAL_SHARDS, else the whole plan. `getenv` is the environment lookup (tests pass their own).
Shard shard_from_environment(const std::function<const char*(const char*)>& getenv);

}  // namespace vboard::campaign
