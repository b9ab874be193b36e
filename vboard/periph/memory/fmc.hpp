#pragma once

#include <array>
#include <memory>
#include <string>

#include "periph/board_context.hpp"
#include "periph/memory/sdram_device.hpp"
#include "periph/register_block.hpp"

namespace vboard {

// Figures of SDRAM bank 1 as the FMC registers and HCLK give them.
struct SdramFigures {
  uint64_t clock_hz = 0;  // SDCLK: HCLK / 2 or / 3, 0 while off
  uint32_t cas_latency = 0;
  uint64_t size_bytes = 0;
  bool read_burst = false;
  uint32_t read_pipe_hclk = 0;
  bool write_protected = false;
  // TMRD, TXSR, TRAS, TRC, TWR, TRP, TRCD in SDRAM clock cycles.
  std::array<uint32_t, 7> timing_cycles{};
  std::string state;
};

inline constexpr std::array<const char*, 7> sdram_timing_names{"TMRD", "TXSR", "TRAS", "TRC", "TWR", "TRP", "TRCD"};

// The FMC's SDRAM controller registers (RM0385 "SDRAM controller"). See fmc.cpp.
class Fmc : public RegisterPeripheral {
 public:
  explicit Fmc(BoardContext& context);

  void reset(ResetKind kind) override;
  void update_irq() override;

  [[nodiscard]] SdramFigures sdram() const;
  [[nodiscard]] std::vector<Figure> figures() const override;
  [[nodiscard]] SdramDevice& device() { return *device_; }

 private:
  static std::vector<RegisterRow> register_table(Fmc* self);
  void command(uint32_t value);

  BoardContext& context_;
  std::shared_ptr<SdramDevice> device_;
};

// Bank 1's address window as the core sees it: every access goes to the SDRAM device.
class SdramWindow : public Peripheral {
 public:
  explicit SdramWindow(BoardContext& context);

  [[nodiscard]] std::string name() const override { return "SDRAM1"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, unsigned size, uint32_t value) override;
  [[nodiscard]] uint32_t peek(uint32_t offset, unsigned size) const override;
  void reset(ResetKind /*kind*/) override {}
  [[nodiscard]] bool read_is_repeatable(uint32_t /*offset*/) const override { return true; }
  // The device's contents are the board's own section of a state (the FMC registers and the window share it).
  void save_state(StateWriter& /*out*/) const override {}
  void load_state(StateReader& /*in*/) override {}

 private:
  std::shared_ptr<SdramDevice> device_;
};

// The device both share, made by the first of them.
std::shared_ptr<SdramDevice> sdram_device(BoardContext& context);

std::unique_ptr<Peripheral> make_fmc(BoardContext& context);
std::unique_ptr<Peripheral> make_sdram_bank1(BoardContext& context);

}  // namespace vboard
