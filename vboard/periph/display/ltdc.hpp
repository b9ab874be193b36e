#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cpu/event_queue.hpp"
#include "periph/board_context.hpp"
#include "periph/register_block.hpp"
#include "periph/timers/timer_clock.hpp"

namespace vboard {

// One layer as the controller scans it (its active, reloaded registers), in the report's terms.
struct LtdcLayerFigures {
  int number = 1;  // 1 or 2, as the reference manual counts layers
  bool enabled = false;
  // The window in the controller's counts from the start of the sync pulse, first and last inclusive.
  uint32_t x_start = 0, x_stop = 0, y_start = 0, y_stop = 0;
  std::string format;
  uint32_t constant_alpha = 0;
  std::string blending;  // "pixel alpha x constant alpha" or "constant alpha"
  uint32_t frame_buffer = 0;
  uint32_t pitch_bytes = 0;
  uint32_t line_bytes = 0;  // CFBLL - 3
  uint32_t lines = 0;
  uint32_t default_colour = 0;  // DCCR, ARGB
};

struct LtdcFigures {
  bool enabled = false;
  uint64_t pixel_clock_hz = 0;
  uint32_t total_width = 0, total_height = 0;    // clocks per line, lines per frame
  uint32_t active_width = 0, active_height = 0;  // pixels, lines
  uint32_t active_x0 = 0, active_y0 = 0;         // first active column and line, counted from 0
  double frames_per_second = 0;
  uint64_t frames_scanned = 0;
  uint32_t background = 0;  // BCCR, RGB
  std::vector<LtdcLayerFigures> layers;
};

// The LCD-TFT display controller (RM0385 "LCD-TFT display controller"). See ltdc.cpp.
class Ltdc : public RegisterPeripheral {
 public:
  explicit Ltdc(BoardContext& context);

  void reset(ResetKind kind) override;
  void update_irq() override;

  [[nodiscard]] LtdcFigures scan() const;
  [[nodiscard]] std::vector<Figure> figures() const override;
  void on_event(uint32_t kind, uint64_t argument) override;
  void save_state(StateWriter& out) const override;
  void load_state(StateReader& in) override;
  // The panel's picture now: active width x height pixels, 0xRRGGBB each, row by row.
  [[nodiscard]] std::vector<uint32_t> render() const;
  // The scan position now: pixel clocks into the line, lines into the frame.
  void position(uint32_t& x, uint32_t& y) const;

 private:
  static constexpr size_t layer_registers = 12;
  enum EventKind : uint32_t { line_kind, blanking_kind };
  static std::vector<RegisterRow> register_table(Ltdc* self);
  static uint32_t layer_offset(int layer, size_t reg);

  [[nodiscard]] bool running() const;
  [[nodiscard]] uint64_t frame_clocks() const;
  [[nodiscard]] uint64_t clocks_now() const;
  // Copies the written layer registers to the active ones; `flag` sets RRIF (a reload the software asked for).
  void reload_shadows(bool flag);
  void on_enable_change();
  void on_clock_change();
  void schedule();
  void on_line_event();
  void on_blanking_event();
  // Reads each enabled layer's frame buffer as a frame's fetch does; TERRIF where no memory answers.
  void fetch_layers();
  [[nodiscard]] uint32_t active(int layer, size_t reg) const { return active_[static_cast<size_t>(layer)][reg]; }
  [[nodiscard]] uint32_t pixel_at(int layer, uint32_t x, uint32_t y, bool& from_memory) const;

  BoardContext& context_;
  CycleCounter clock_;
  uint64_t clocks_before_anchor_ = 0;  // pixel clocks counted up to the anchor since the controller was enabled
  std::array<std::array<uint32_t, layer_registers>, 2> active_{};
  EventQueue::Id line_event_ = 0;
  EventQueue::Id blanking_event_ = 0;
};

std::unique_ptr<Peripheral> make_ltdc(BoardContext& context);

}  // namespace vboard
