/*
 * Turns model names and shard settings into the list of faults a process runs, the same list for
 * the same plan. parse_models yields the models, plan_faults lists their faults, in window order
 * for exhaustive models and by seeded draws for sampled ones, and shard_faults cuts out one
 * process's part. A fault stores its model's index and a shard picks by position, so the order of
 * models and of draws must agree between the processes of one campaign. Malformed text ends in
 * BadInput.
 */
#include "campaign/fault_space.hpp"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <optional>
#include <set>

#include "base/error.hpp"

namespace vboard::campaign {
namespace {

struct NamedModel {
  const char* name;
  FaultKind kind;
  MemoryRegion region;
};

// Row order is the order "all" adds the models in, and so the order of their faults in the plan. A
// name also seeds its model's draws, so renaming a row changes its sample.
constexpr NamedModel sampled_models[] = {
    {"reg-flip", FaultKind::reg_flip, MemoryRegion::input},
    {"fpu-flip", FaultKind::fpu_flip, MemoryRegion::input},
    {"reg-zero", FaultKind::reg_zero, MemoryRegion::input},
    {"reg-ones", FaultKind::reg_ones, MemoryRegion::input},
    {"fpu-zero", FaultKind::fpu_zero, MemoryRegion::input},
    {"fpu-ones", FaultKind::fpu_ones, MemoryRegion::input},
    {"mem-input", FaultKind::mem_flip, MemoryRegion::input},
    {"mem-magnitudes", FaultKind::mem_flip, MemoryRegion::magnitudes},
    {"mem-stack", FaultKind::mem_flip, MemoryRegion::stack},
    {"mem-handles", FaultKind::mem_flip, MemoryRegion::handles},
    {"fetch-flip", FaultKind::fetch_flip, MemoryRegion::input},
};

constexpr unsigned max_skip = 64;

std::vector<FaultModel> skips(unsigned longest) {
  std::vector<FaultModel> models;
  for (unsigned length = 1; length <= longest; ++length) {
    models.push_back(FaultModel{"skip-" + std::to_string(length), FaultKind::skip, length, MemoryRegion::input, true});
  }
  return models;
}

// SplitMix64: small, fast and the same on every platform (the standard library's distributions are not).
struct Generator {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, bound) by rejection, so no value is favoured.
  uint64_t below(uint64_t bound) {
    // The cut-off is a multiple of `bound`, so the values kept fall evenly on the remainders. For
    // bound 10, UINT64_MAX ends in 5, the limit ends in 0 and the top six values are drawn again.
    // `bound` must not be 0; plan_faults checks the window and the target count before it calls.
    const uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    for (;;) {
      const uint64_t value = next();
      if (value < limit) {
        return value % bound;
      }
    }
  }
};

uint64_t name_hash(const std::string& name) {
  uint64_t hash = 0xCBF29CE484222325ULL;  // FNV-1a
  for (const char c : name) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
  }
  return hash;
}

uint32_t parse_count(const std::string& text, const std::string& what) {
  size_t used = 0;
  unsigned long value = 0;
  try {
    value = std::stoul(text, &used, 10);
  } catch (const std::exception&) {
    // stoul throws on text with no number or one too large; a zero `used` then fails the length
    // check below, as does trailing text: "12x" uses 2 of 3 characters.
    used = 0;
  }
  // Empty text needs its own test since `used` and the size are both 0, and a minus sign does too,
  // since stoul takes "-1" and wraps it round.
  if (used != text.size() || text.empty() || text[0] == '-' || value > UINT32_MAX) {
    throw BadInput(what + ": '" + text + "' is not a whole number");
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

std::string model_usage() {
  std::string names = "skip[:K]";
  for (const auto& model : sampled_models) {
    names += std::string(", ") + model.name;
  }
  return "Fault models, comma-separated (default all): " + names +
         "; skip:K runs skips of 1 to K instructions, each over every point of the window";
}

std::vector<FaultModel> parse_models(const std::vector<std::string>& names) {
  std::vector<FaultModel> models;
  // A model named twice is kept once, at its first place: skip:2 followed by skip:3 gives skip-1,
  // skip-2, skip-3. A second copy would draw the very same sample, as the draws depend on the seed
  // and the name.
  auto add = [&models](FaultModel model) {
    const bool known = std::any_of(models.begin(), models.end(), [&](const FaultModel& m) { return m.name == model.name; });
    if (!known) {
      models.push_back(std::move(model));
    }
  };
  const std::vector<std::string> all{"all"};
  for (const auto& name : names.empty() ? all : names) {
    if (name == "all") {
      for (auto& skip : skips(1)) {
        add(skip);
      }
      for (const auto& model : sampled_models) {
        add(FaultModel{model.name, model.kind, 1, model.region, false});
      }
      continue;
    }
    if (name == "skip" || name.rfind("skip:", 0) == 0) {
      const unsigned longest = name == "skip" ? 1 : parse_count(name.substr(5), "--model " + name);
      if (longest == 0 || longest > max_skip) {
        throw BadInput("--model " + name + ": skip length must be 1 to " + std::to_string(max_skip));
      }
      for (auto& skip : skips(longest)) {
        add(skip);
      }
      continue;
    }
    const auto* found = std::find_if(std::begin(sampled_models), std::end(sampled_models),
                                     [&](const NamedModel& model) { return name == model.name; });
    if (found == std::end(sampled_models)) {
      throw BadInput("--model " + name + ": unknown fault model. " + model_usage());
    }
    add(FaultModel{found->name, found->kind, 1, found->region, false});
  }
  return models;
}

const std::vector<RegisterTarget>& core_registers() {
  static const std::vector<RegisterTarget> registers{
      {UC_ARM_REG_R0, "R0"},   {UC_ARM_REG_R1, "R1"},   {UC_ARM_REG_R2, "R2"}, {UC_ARM_REG_R3, "R3"},
      {UC_ARM_REG_R4, "R4"},   {UC_ARM_REG_R5, "R5"},   {UC_ARM_REG_R6, "R6"}, {UC_ARM_REG_R7, "R7"},
      {UC_ARM_REG_R8, "R8"},   {UC_ARM_REG_R9, "R9"},   {UC_ARM_REG_R10, "R10"}, {UC_ARM_REG_R11, "R11"},
      {UC_ARM_REG_R12, "R12"}, {UC_ARM_REG_SP, "SP"},   {UC_ARM_REG_LR, "LR"}};
  return registers;
}

const std::vector<RegisterTarget>& fpu_registers() {
  static const std::vector<RegisterTarget> registers = [] {
    static const char* const names[32] = {"S0",  "S1",  "S2",  "S3",  "S4",  "S5",  "S6",  "S7",
                                          "S8",  "S9",  "S10", "S11", "S12", "S13", "S14", "S15",
                                          "S16", "S17", "S18", "S19", "S20", "S21", "S22", "S23",
                                          "S24", "S25", "S26", "S27", "S28", "S29", "S30", "S31"};
    std::vector<RegisterTarget> list;
    for (int i = 0; i < 32; ++i) {
      // Relies on Unicorn numbering S0 to S31 consecutively; the names are string literals, so the
      // string_views stay valid.
      list.push_back({UC_ARM_REG_S0 + i, names[i]});
    }
    return list;
  }();
  return registers;
}

// Size of the range plan_faults draws `choice` from: reg_flip has 15 * 32 + 9 = 489 targets,
// fpu_flip 32 * 32 + 15 = 1039, reg_zero 15 and fpu_zero 32. The 0 for other kinds tells
// plan_faults to draw raw 32-bit fractions instead.
uint64_t register_targets(FaultKind kind) {
  switch (kind) {
    case FaultKind::reg_flip:
      return core_registers().size() * 32 + std::size(xpsr_flag_bits);
    case FaultKind::fpu_flip:
      return fpu_registers().size() * 32 + std::size(fpscr_bits);
    case FaultKind::reg_zero:
    case FaultKind::reg_ones:
      return core_registers().size();
    case FaultKind::fpu_zero:
    case FaultKind::fpu_ones:
      return fpu_registers().size();
    default:
      return 0;
  }
}

std::vector<Fault> plan_faults(const FaultPlan& plan) {
  std::vector<Fault> faults;
  for (uint32_t m = 0; m < plan.models.size(); ++m) {
    const FaultModel& model = plan.models[m];
    if (model.exhaustive) {
      for (uint64_t point = 0; point < plan.window; ++point) {
        faults.push_back(Fault{m, point, 0, 0});
      }
      continue;
    }
    // No point exists to draw, and below(0) would divide by zero.
    if (plan.window == 0) {
      continue;
    }
    const uint64_t targets = register_targets(model.kind);
    const uint64_t population = m < plan.population.size() ? plan.population[m] : UINT64_MAX;
    // Capping at the population lets the loop end: with a window of 2, reg-zero has 2 * 15 = 30
    // faults, so 1000 samples become 30. A model without a population entry is taken as unlimited.
    const uint64_t wanted = std::min(plan.samples, population);
    Generator generator{plan.seed ^ name_hash(model.name)};
    // The set finds repeats, while `order` keeps the sequence of the draws, so a larger sample
    // begins with the faults of a smaller one.
    std::set<Fault> drawn;
    std::vector<Fault> order;
    // A register model's population is small enough to be used up; the others are drawn until `wanted` differ.
    while (order.size() < wanted) {
      Fault fault{m, generator.below(plan.window), 0, 0};
      if (targets != 0) {
        fault.choice = static_cast<uint32_t>(generator.below(targets));
      } else {
        fault.choice = static_cast<uint32_t>(generator.next());
        fault.bit_choice = static_cast<uint32_t>(generator.next());
      }
      if (drawn.insert(fault).second) {
        order.push_back(fault);
      }
    }
    faults.insert(faults.end(), order.begin(), order.end());
  }
  return faults;
}

// Index 1 of 3 over 8 faults takes 1, 4 and 7; the shards of one count are disjoint and together
// cover the list. `count` must not be 0, or the loop would not advance.
std::vector<Fault> shard_faults(const std::vector<Fault>& faults, Shard shard) {
  std::vector<Fault> mine;
  for (size_t i = shard.index; i < faults.size(); i += shard.count) {
    mine.push_back(faults[i]);
  }
  return mine;
}

Shard parse_shard(const std::string& text) {
  const auto slash = text.find('/');
  const std::string fix = "; write K/N with 0 <= K < N, e.g. --shard 0/4 for the first of four";
  if (slash == std::string::npos) {
    throw BadInput("--shard " + text + ": no '/'" + fix);
  }
  Shard shard;
  try {
    shard.index = parse_count(text.substr(0, slash), "--shard " + text);
    shard.count = parse_count(text.substr(slash + 1), "--shard " + text);
  } catch (const BadInput&) {
    throw BadInput("--shard " + text + ": not two whole numbers" + fix);
  }
  if (shard.count == 0 || shard.index >= shard.count) {
    throw BadInput("--shard " + text + ": index out of range" + fix);
  }
  return shard;
}

Shard shard_from_environment(const std::function<const char*(const char*)>& getenv) {
  const auto read = [&](const char* name) -> std::optional<uint32_t> {
    const char* value = getenv(name);
    if (value == nullptr || *value == '\0') {
      return std::nullopt;
    }
    return parse_count(value, std::string("environment variable ") + name);
  };
  const auto check = [](uint32_t index, uint32_t count, const std::string& names) {
    if (count == 0 || index >= count) {
      throw BadInput(names + " give shard " + std::to_string(index) + " of " + std::to_string(count) +
                     ": the index must be below the count; fix the job's settings or pass --shard K/N");
    }
    return Shard{index, count};
  };
  if (const auto id = read("SLURM_ARRAY_TASK_ID"); id) {
    const auto count = read("SLURM_ARRAY_TASK_COUNT");
    // Half a setting is refused: falling back to the whole plan would make each array task run
    // every fault.
    if (!count) {
      throw BadInput("SLURM_ARRAY_TASK_ID is set but SLURM_ARRAY_TASK_COUNT is not; pass --shard K/N");
    }
    // Array ids need not start at 0: for ids 5 to 8, task 7 has min 5 and count 4 and becomes
    // shard 2/4. The test on the next lines keeps the unsigned subtraction from wrapping.
    const uint32_t min = read("SLURM_ARRAY_TASK_MIN").value_or(0);
    if (*id < min) {
      throw BadInput("SLURM_ARRAY_TASK_ID is below SLURM_ARRAY_TASK_MIN; pass --shard K/N");
    }
    return check(*id - min, *count, "SLURM_ARRAY_TASK_ID and SLURM_ARRAY_TASK_COUNT");
  }
  // Reached only without a Slurm task id, so Slurm wins when both are set.
  if (const auto index = read("GTEST_SHARD_INDEX"); index) {
    const auto count = read("GTEST_TOTAL_SHARDS");
    if (!count) {
      throw BadInput("GTEST_SHARD_INDEX is set but GTEST_TOTAL_SHARDS is not; pass --shard K/N");
    }
    return check(*index, *count, "GTEST_SHARD_INDEX and GTEST_TOTAL_SHARDS");
  }
  return Shard{};
}

}  // namespace vboard::campaign
