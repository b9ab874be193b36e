// Campaigns over a hand-assembled window in SRAM, small enough that every fault's outcome is known by hand:
// a clamp (compare, branch, move), a push and pop, a count-down loop, a store of the result and a check that
// reads it back, then idle or the failure loop.

#include <gtest/gtest.h>

#include <cstring>

#include "base/error.hpp"
#include "campaign/campaign.hpp"
#include "campaign/report.hpp"
#include "campaign/window_run.hpp"
#include "thumb_fixture.hpp"

namespace vboard::campaign {
namespace {

constexpr uint32_t vectors = 0x20000000;
constexpr uint32_t code = 0x20001000;
constexpr uint32_t handlers = 0x20002000;
constexpr uint32_t stack_top = 0x20040000;
constexpr uint32_t result_word = 0x20030000;
constexpr uint32_t idle_loop = code + 0x1E;
constexpr uint32_t fail_loop = code + 0x20;

// Window instructions in golden order, for the expectations below.
enum Point : uint64_t {
  load_input = 0,   // movs r0, #12
  clamp_compare,    // cmp r0, #10
  clamp_branch,     // bls keep
  clamp_move,       // movs r0, #10
  push,             // push {r4, lr}
  load_count,       // movs r3, #3
  first_decrement,  // subs r3, #1
  pop = 12,         // pop {r4, r5}
  store_result,     // str r0, [r1]
  load_back,        // ldr r2, [r1]
  check_high,       // cmp r2, #20
  branch_high,      // bhi fail
  check_zero,       // cmp r2, #0
  branch_zero,      // beq fail
  window_length
};

const std::vector<uint16_t> program{
    0x200C,  // 00 movs r0, #12          the input
    0x280A,  // 02 cmp r0, #10           clamp it to 10
    0xD900,  // 04 bls keep
    0x200A,  // 06 movs r0, #10
    0xB510,  // 08 keep: push {r4, lr}
    0x2303,  // 0A movs r3, #3
    0x3B01,  // 0C loop: subs r3, #1
    0xD1FD,  // 0E bne loop
    0xBC30,  // 10 pop {r4, r5}
    0x6008,  // 12 str r0, [r1]         the result
    0x680A,  // 14 ldr r2, [r1]         the check reads it back: 1 to 20 passes
    0x2A14,  // 16 cmp r2, #20
    0xD802,  // 18 bhi fail
    0x2A00,  // 1A cmp r2, #0
    0xD000,  // 1C beq fail
    0xE7FE,  // 1E idle: b .
    0xE7FE,  // 20 fail: b .
};

class HandTarget : public CampaignTarget {
 public:
  [[nodiscard]] std::unique_ptr<Machine> board_at_start() const override {
    auto board = std::make_unique<Machine>();
    for (int exception = 1; exception < exception_slots; ++exception) {
      const uint32_t handler = handlers + 0x40 * static_cast<uint32_t>(exception);
      board->engine().write_u32(vectors + 4U * static_cast<uint32_t>(exception), handler | 1U);
      board->engine().write_memory(handler, std::vector<uint8_t>{0xFE, 0xE7});
    }
    board->debug_write(0xE000ED08, 4, vectors);  // VTOR
    std::vector<uint8_t> bytes;
    for (const uint16_t halfword : program) {
      bytes.push_back(static_cast<uint8_t>(halfword));
      bytes.push_back(static_cast<uint8_t>(halfword >> 8));
    }
    board->engine().write_memory(code, bytes);
    board->engine().set_reg(UC_ARM_REG_MSP, stack_top);
    board->engine().set_reg(UC_ARM_REG_R1, result_word);
    board->engine().set_reg(UC_ARM_REG_PC, code);
    return board;
  }
  [[nodiscard]] uint32_t window_end(Machine& /*start*/) const override { return idle_loop; }
  [[nodiscard]] SpinMeaning spin_meaning(uint32_t pc) const override {
    if (pc == idle_loop) {
      return SpinMeaning::idle;
    }
    if (pc == fail_loop) {
      return SpinMeaning::detected;
    }
    return pc >= handlers && pc < handlers + 0x40 * exception_slots ? SpinMeaning::crash : SpinMeaning::other;
  }
  [[nodiscard]] std::string stop_name(uint32_t pc) const override {
    return pc == idle_loop ? "idle" : pc == fail_loop ? "fail" : "elsewhere";
  }
  [[nodiscard]] std::vector<uint32_t> result(Machine& board) const override {
    return {board.debug_read(result_word, 4)};
  }
  [[nodiscard]] WordRegion region(MemoryRegion region, Machine& /*board*/) const override {
    if (region == MemoryRegion::input) {
      return {WordSpan{result_word, 1}};
    }
    return {};
  }
};

class HandWindow : public ::testing::Test {
 protected:
  // Checkpoints every five instructions: most faults replay from one inside the window, not from its start.
  HandWindow() : settings(spaced()), checkpoints(target), golden(record_golden(target, checkpoints, settings)) {}
  static RunSettings spaced() {
    RunSettings settings;
    settings.checkpoint_spacing = 5;
    return settings;
  }
  FaultResult run(const std::string& model_name, uint64_t point, uint32_t choice = 0, uint32_t bit_choice = 0) {
    const std::vector<FaultModel> models = parse_models({model_name});
    FaultRunner runner(target, checkpoints, golden, models, settings);
    return runner.run(Fault{0, point, choice, bit_choice});
  }
  HandTarget target;
  RunSettings settings;
  Checkpoints checkpoints;
  GoldenRun golden;
};

TEST_F(HandWindow, GoldenRunCountsTheWindowAndEndsIdleWithTheClampedResult) {
  EXPECT_EQ(golden.length, window_length);
  ASSERT_EQ(golden.pcs.size(), window_length);
  EXPECT_EQ(golden.pcs[clamp_compare], code + 2);
  EXPECT_EQ(golden.pcs[first_decrement + 2], code + 0x0C);  // the loop's second pass: the n-th executed, not the n-th in memory
  EXPECT_EQ(golden.pcs[store_result], code + 0x12);
  EXPECT_EQ(golden.verdict.outcome, Outcome::masked);
  EXPECT_EQ(golden.result, std::vector<uint32_t>{10});
  EXPECT_EQ(golden.core[0], 10U);  // R0
  EXPECT_EQ(checkpoints.positions(), (std::vector<uint64_t>{0, 5, 10, 15}));
}

TEST_F(HandWindow, EverySkipEndsInTheOutcomeWorkedOutByHand) {
  struct Case {
    uint64_t point;
    Outcome outcome;
    const char* why;
  };
  const Case cases[] = {
      {load_input, Outcome::detected, "r0 stays 0, the result 0 fails the check"},
      {clamp_compare, Outcome::silent, "bls sees the flags of movs (C clear): the clamp is skipped, 12 passes"},
      {clamp_branch, Outcome::masked, "falls into the clamp, which the golden run takes too"},
      {clamp_move, Outcome::silent, "12 instead of 10 passes the check"},
      {load_count, Outcome::hang, "the loop counts down from 0: four billion passes"},
      {first_decrement, Outcome::masked, "one more pass of the loop, nothing else"},
      {store_result, Outcome::detected, "the check reads the old 0"},
      {load_back, Outcome::detected, "r2 keeps 0"},
      {check_high, Outcome::masked, "the flags of the last subs do not take bhi"},
      {check_zero, Outcome::masked, "the flags of cmp #20 do not take beq"},
  };
  for (const auto& c : cases) {
    const FaultResult result = run("skip", c.point);
    EXPECT_EQ(outcome_name(result.outcome), outcome_name(c.outcome)) << "skip at " << c.point << ": " << c.why;
  }
  EXPECT_TRUE(run("skip", clamp_compare).wrong_result);
  // Two instructions at once, the store and the load back: the check compares r2, never loaded.
  EXPECT_EQ(run("skip:2", store_result).outcome, Outcome::detected);
}

TEST_F(HandWindow, RegisterMemoryAndFetchFaultsLandOnTheirTarget) {
  // SP bit 28 flipped before the push: the stack lies in unmapped space, the push faults and so does stacking.
  EXPECT_EQ(run("reg-flip", push, 13 * 32 + 28).outcome, Outcome::crash);
  // R0 bit 0 before the store: 11 is stored and passes.
  EXPECT_EQ(run("reg-flip", store_result, 0 * 32 + 0).outcome, Outcome::silent);
  // R2 set to all ones before the high check: 0xFFFFFFFF > 20.
  EXPECT_EQ(run("reg-ones", check_high, 2).outcome, Outcome::detected);
  // R3 zeroed before its first decrement: the loop wraps round.
  EXPECT_EQ(run("reg-zero", first_decrement, 3).outcome, Outcome::hang);
  // The Z flag set before beq: the check fails.
  EXPECT_EQ(run("reg-flip", branch_zero, 15 * 32 + 1).outcome, Outcome::detected);
  // The stored result's bit 3 flipped before the check reads it: 2 passes (silent); bit 4: 26 fails.
  EXPECT_EQ(run("mem-input", load_back, 0, 3U << 27).outcome, Outcome::silent);
  EXPECT_EQ(run("mem-input", load_back, 0, 4U << 27).outcome, Outcome::detected);
  // The fetched `movs r0, #10` with bit 0 flipped executes as `movs r0, #11`, once: the code is whole again after.
  EXPECT_EQ(run("fetch-flip", clamp_move, 0, 0).outcome, Outcome::silent);
  EXPECT_EQ(run("skip", clamp_branch).outcome, Outcome::masked);
}

TEST_F(HandWindow, ThePerFaultRunIsThatOfAFreshBoard) {
  // The same faults, one runner in turn: nothing a run did (the flipped fetch above all) carries to the next.
  const std::vector<FaultModel> models = parse_models({"fetch-flip", "skip"});
  FaultRunner runner(target, checkpoints, golden, models, settings);
  EXPECT_EQ(runner.run(Fault{0, clamp_move, 0, 0}).outcome, Outcome::silent);
  EXPECT_EQ(runner.run(Fault{1, clamp_branch, 0, 0}).outcome, Outcome::masked);
  EXPECT_EQ(runner.run(Fault{0, clamp_move, 0, 0}).outcome, Outcome::silent);
}

CampaignOptions skip_campaign(Shard shard) {
  CampaignOptions options;
  options.models = parse_models({"skip:2", "reg-flip"});
  options.samples = 60;
  options.seed = 5;
  options.jobs = 2;
  options.shard = shard;
  return options;
}

TEST(HandCampaign, TalliesEveryClassAndShardsMergeIntoTheSingleRun) {
  const HandTarget target;
  const CampaignIdentity identity{"hand", "0", "window"};
  const CampaignReport whole = run_campaign(target, identity, skip_campaign(Shard{}));
  ASSERT_EQ(whole.models.size(), 3U);
  const Tally& skips = whole.models[0].tally;
  EXPECT_EQ(skips.total(), window_length);
  for (const Outcome outcome : {Outcome::masked, Outcome::detected, Outcome::silent, Outcome::hang}) {
    EXPECT_GT(skips[outcome], 0U) << outcome_name(outcome);
  }
  EXPECT_EQ(whole.models[2].tally.total(), 60U);
  const AddressReport& compare = whole.addresses.at(code + 2);
  EXPECT_EQ(compare.silent_by_model.at("skip-1"), 1U);
  EXPECT_GE(compare.tally[Outcome::silent], 1U);

  std::vector<CampaignReport> shards;
  for (uint32_t k = 0; k < 3; ++k) {
    // Through JSON, as the shards of a cluster would come back.
    const CampaignReport shard = run_campaign(target, identity, skip_campaign(Shard{k, 3}));
    shards.push_back(report_from_json(to_json(shard), "shard"));
  }
  std::swap(shards[0], shards[2]);  // the order the files come in does not matter
  nlohmann::json merged = to_json(merge_reports(shards));
  nlohmann::json single = to_json(whole);
  merged.erase("timing");
  single.erase("timing");
  EXPECT_EQ(merged.dump(1), single.dump(1));

  EXPECT_THROW((void)merge_reports({shards[0], shards[1]}), BadInput);             // one missing
  EXPECT_THROW((void)merge_reports({shards[0], shards[1], shards[1]}), BadInput);  // one twice
  auto other = shards[2];
  other.seed = 6;
  EXPECT_THROW((void)merge_reports({shards[0], shards[1], other}), BadInput);
  EXPECT_THROW((void)report_from_json(nlohmann::json{{"format", "something else"}}, "x.json"), BadInput);
}

TEST(HandCampaign, AWindowThatNeverEndsIsRefused) {
  class Endless : public HandTarget {
   public:
    [[nodiscard]] uint32_t window_end(Machine& /*start*/) const override { return code + 0x40; }
  };
  const Endless target;
  Checkpoints checkpoints(target);
  EXPECT_THROW((void)record_golden(target, checkpoints, RunSettings{}), BadInput);
  // A window longer than the golden run may record is refused too, not recorded without end.
  const HandTarget hand;
  Checkpoints again(hand);
  RunSettings short_trace;
  short_trace.max_window = window_length - 1;
  EXPECT_THROW((void)record_golden(hand, again, short_trace), BadInput);
  short_trace.max_window = window_length;
  EXPECT_EQ(record_golden(hand, again, short_trace).length, window_length);
}

}  // namespace
}  // namespace vboard::campaign

namespace vboard::campaign {
namespace {

CampaignReport shard_report(uint32_t index, uint64_t silent, uint64_t masked) {
  CampaignReport report;
  report.identity = {"image.elf", "0x1234", "Fft_process"};
  report.window_length = 100;
  report.margin = 0.02;
  report.confidence = 0.95;
  report.seed = 1;
  report.golden_result = {213};
  report.shard = Shard{index, 2};
  ModelReport model;
  model.name = "skip-1";
  model.exhaustive = true;
  model.population = 100;
  model.planned = 100;
  model.tally.outcomes[static_cast<size_t>(Outcome::silent)] = silent;
  model.tally.outcomes[static_cast<size_t>(Outcome::masked)] = masked;
  model.tally.wrong_result = 1;
  report.models.push_back(model);
  AddressReport& address = report.addresses[0x08000100];
  address.info = {"Fft_process", "Fft_process", "Src/fft.cpp", 33, "cmp r2, r3"};
  address.tally = model.tally;
  address.silent_by_model["skip-1"] = silent;
  report.seconds = 2;
  report.core_seconds = 3;
  report.runs = silent + masked;
  return report;
}

TEST(MergeReports, SumsEveryCountOfEveryShard) {
  const CampaignReport merged =
      merge_reports({report_from_json(to_json(shard_report(1, 3, 40)), "b"), shard_report(0, 2, 55)});
  EXPECT_FALSE(merged.shard);
  ASSERT_EQ(merged.models.size(), 1U);
  EXPECT_EQ(merged.models[0].tally[Outcome::silent], 5U);
  EXPECT_EQ(merged.models[0].tally[Outcome::masked], 95U);
  EXPECT_EQ(merged.models[0].tally.wrong_result, 2U);
  const AddressReport& address = merged.addresses.at(0x08000100);
  EXPECT_EQ(address.tally[Outcome::silent], 5U);
  EXPECT_EQ(address.silent_by_model.at("skip-1"), 5U);
  EXPECT_EQ(address.info.line, 33);
  EXPECT_EQ(merged.runs, 100U);
  EXPECT_DOUBLE_EQ(merged.core_seconds, 6.0);
  // All of the window run: the rates are exact, not intervals.
  const nlohmann::json json = to_json(merged);
  EXPECT_DOUBLE_EQ(json.at("models")[0].at("rates").at("silent").at("low").get<double>(), 0.05);
  EXPECT_DOUBLE_EQ(json.at("models")[0].at("coverage").at("rate").get<double>(), 0.0);
}

}  // namespace
}  // namespace vboard::campaign
