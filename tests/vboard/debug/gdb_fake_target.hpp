#pragma once
// A debug target small enough to reason about in a protocol test: two memory regions, a register file, and a
// "program" in which every instruction is 2 bytes long and the instruction at a listed address stores a byte
// to a listed address. The protocol layer cannot tell it from the board.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "debug/debug_target.hpp"

namespace vboard::debug::testing {

class FakeTarget : public DebugTarget {
 public:
  static constexpr uint32_t flash_base = 0x08000000;
  static constexpr uint32_t ram_base = 0x20000000;
  static constexpr uint32_t region_size = 0x1000;

  FakeTarget() : flash(region_size, 0xFF), ram(region_size, 0) { registers[15] = flash_base; }

  uint32_t read_register(CoreRegister reg) override { return registers.at(static_cast<size_t>(reg)); }
  void write_register(CoreRegister reg, uint32_t value) override { registers.at(static_cast<size_t>(reg)) = value; }

  size_t read_memory(uint32_t address, std::span<uint8_t> out) override {
    size_t done = 0;
    for (; done < out.size(); ++done) {
      uint8_t* byte = locate(address + static_cast<uint32_t>(done));
      if (byte == nullptr) {
        break;
      }
      out[done] = *byte;
    }
    return done;
  }

  size_t write_memory(uint32_t address, std::span<const uint8_t> data) override {
    for (size_t done = 0; done < data.size(); ++done) {
      if (locate(address + static_cast<uint32_t>(done)) == nullptr) {
        return 0;  // all or nothing, as the board writes
      }
    }
    for (size_t done = 0; done < data.size(); ++done) {
      *locate(address + static_cast<uint32_t>(done)) = data[done];
    }
    return data.size();
  }

  bool set_breakpoint(uint32_t address) override {
    breakpoints.insert(address);
    return true;
  }
  bool clear_breakpoint(uint32_t address) override {
    breakpoints.erase(address);
    return true;
  }
  bool set_watchpoint(WatchKind kind, uint32_t address, uint32_t length) override {
    watchpoints.insert({kind, address, length});
    return true;
  }
  bool clear_watchpoint(WatchKind kind, uint32_t address, uint32_t length) override {
    watchpoints.erase({kind, address, length});
    return true;
  }

  StopEvent step() override {
    ++steps;
    return execute_one().value_or(StopEvent{StopReason::step, WatchKind::write, 0});
  }

  StopEvent resume(StopPoll& poll) override {
    ++resumes;
    bool first = true;
    for (;;) {
      if (!first && breakpoints.contains(pc())) {
        return StopEvent{StopReason::breakpoint, WatchKind::write, 0};
      }
      first = false;
      if (poll.stop_requested()) {
        return StopEvent{StopReason::interrupt, WatchKind::write, 0};
      }
      if (const auto watch = execute_one()) {
        return *watch;
      }
    }
  }

  std::optional<std::string> monitor(std::string_view command) override {
    if (command == "reset") {
      ++resets;
      return std::string{};
    }
    if (command == "help") {
      return std::string("reset\n");
    }
    return std::nullopt;
  }

  // The memory map the target offers (empty: none); flash is erased in blocks of flash_block.
  static constexpr uint32_t flash_block = 0x400;
  [[nodiscard]] std::string memory_map_xml() const override { return map_xml; }
  FlashResult flash_erase(uint32_t address, uint32_t length) override {
    erases.emplace_back(address, length);
    if (address < flash_base || address - flash_base >= region_size || length > region_size - (address - flash_base)) {
      return FlashResult::not_flash;
    }
    if (address % flash_block != 0 || length % flash_block != 0) {
      return FlashResult::not_block_aligned;
    }
    std::fill_n(flash.begin() + (address - flash_base), length, 0xFF);
    return FlashResult::done;
  }
  FlashResult flash_write(uint32_t address, std::span<const uint8_t> data) override {
    writes.emplace_back(address, std::vector<uint8_t>(data.begin(), data.end()));
    if (address < flash_base || address - flash_base >= region_size ||
        data.size() > region_size - (address - flash_base)) {
      return FlashResult::not_flash;
    }
    std::copy(data.begin(), data.end(), flash.begin() + (address - flash_base));
    return FlashResult::done;
  }
  void flash_done() override { ++flash_groups; }

  uint32_t pc() const { return registers[15]; }

  std::array<uint32_t, core_register_count> registers{};
  std::vector<uint8_t> flash;
  std::vector<uint8_t> ram;
  std::map<uint32_t, uint32_t> stores;  // instruction address -> address of the byte it stores to
  std::set<uint32_t> breakpoints;
  std::set<std::tuple<WatchKind, uint32_t, uint32_t>> watchpoints;
  int steps = 0;
  int resumes = 0;
  int resets = 0;
  std::string map_xml;
  std::vector<std::pair<uint32_t, uint32_t>> erases;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> writes;
  int flash_groups = 0;

 private:
  uint8_t* locate(uint32_t address) {
    if (address >= flash_base && address - flash_base < region_size) {
      return &flash[address - flash_base];
    }
    if (address >= ram_base && address - ram_base < region_size) {
      return &ram[address - ram_base];
    }
    return nullptr;
  }

  // Runs the instruction at pc; a watch hit is reported after it, as the hardware does.
  std::optional<StopEvent> execute_one() {
    const auto store = stores.find(pc());
    registers[15] += 2;
    if (store == stores.end()) {
      return std::nullopt;
    }
    if (uint8_t* byte = locate(store->second)) {
      ++*byte;
    }
    for (const auto& [kind, address, length] : watchpoints) {
      if (kind != WatchKind::read && store->second >= address && store->second - address < length) {
        return StopEvent{StopReason::watchpoint, kind, store->second};
      }
    }
    return std::nullopt;
  }
};

// A poll that asks to stop after a given number of questions.
class CountingPoll : public StopPoll {
 public:
  explicit CountingPoll(int allowed) : allowed_(allowed) {}
  bool stop_requested() override { return asked_++ >= allowed_; }

 private:
  int allowed_;
  int asked_ = 0;
};

}  // namespace vboard::debug::testing
