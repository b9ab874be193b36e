#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/board_log.hpp"
#include "base/state_stream.hpp"

namespace vboard {

// The SDRAM chip on FMC SDRAM bank 1 and what the controller has told it. See sdram_device.cpp.
class SdramDevice {
 public:
  // What a never-written location of the device holds, as every word: on a real board an unstarted or
  // never-written SDRAM reads as noise; a fixed pattern makes that visible and repeatable.
  static constexpr uint32_t unwritten_pattern = 0xA5A5A5A5U;
  static constexpr uint32_t bank_base = 0xC0000000U;
  static constexpr uint32_t bank_window = 0x10000000U;  // 256 MB of address space for bank 1

  // SDCMR MODE values (RM0385 "SDRAM Command Mode register").
  enum class Command {
    normal = 0,
    clock_enable = 1,
    precharge_all = 2,
    auto_refresh = 3,
    load_mode = 4,
    self_refresh = 5,
    power_down = 6
  };

  explicit SdramDevice(BoardLog& log) : log_(log) {}

  // The controller's SDCR1 and SDTR1 for bank 1, whenever they change.
  void configure(uint32_t sdcr, uint32_t sdtr) {
    sdcr_ = sdcr;
    sdtr_ = sdtr;
  }
  // A command sent to bank 1 through SDCMR; `mode_register` is MRD, `refreshes` NRFS + 1.
  void command(Command which, uint32_t mode_register, uint32_t refreshes);
  void reset();

  // The device size the controller's geometry fields give: columns x rows x internal banks x bus width.
  [[nodiscard]] uint64_t size_bytes() const;
  // Clock enabled, all banks precharged, auto-refreshed and the mode register loaded, in that order.
  [[nodiscard]] bool started() const { return started_; }
  [[nodiscard]] std::string state() const;
  [[nodiscard]] Command mode() const { return mode_; }
  [[nodiscard]] std::optional<uint32_t> mode_register() const { return mode_register_; }
  [[nodiscard]] uint32_t sdcr() const { return sdcr_; }
  [[nodiscard]] uint32_t sdtr() const { return sdtr_; }

  // An access by a bus master (`master` names it: "CPU", "LTDC layer 1", "DMA2D") at `offset` into bank 1.
  // False beyond the configured geometry, where the controller answers with an AHB error and nothing is read
  // or written. An access while the device is not started is carried out and recorded as a warning.
  bool read(const std::string& master, uint32_t offset, unsigned size, uint32_t& value);
  bool write(const std::string& master, uint32_t offset, unsigned size, uint32_t value);
  // The same without warnings, for the board's own views (a debugger's read, the screenshot).
  [[nodiscard]] uint32_t peek(uint32_t offset, unsigned size) const;
  [[nodiscard]] bool in_range(uint32_t offset, unsigned size) const { return offset + uint64_t{size} <= size_bytes(); }

  // What the controller told it and the written pages, in address order.
  void save_state(StateWriter& out) const;
  void load_state(StateReader& in);

 private:
  static constexpr uint32_t page_bytes = 4096;
  using Page = std::array<uint8_t, page_bytes>;

  bool check(const std::string& master, uint32_t offset, unsigned size, bool is_write);
  [[nodiscard]] uint8_t byte_at(uint32_t offset) const;

  BoardLog& log_;
  uint32_t sdcr_ = 0x000002D0U;
  uint32_t sdtr_ = 0x0FFFFFFFU;
  // Start-up sequence seen so far: 0 nothing, 1 clock enabled, 2 precharged, 3 refreshed, 4 mode loaded.
  int step_ = 0;
  bool started_ = false;
  Command mode_ = Command::normal;
  std::optional<uint32_t> mode_register_;
  // Written pages only; the rest reads as the pattern.
  std::unordered_map<uint32_t, std::unique_ptr<Page>> pages_;
};

}  // namespace vboard
