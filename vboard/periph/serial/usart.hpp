#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "cpu/event_queue.hpp"
#include "periph/board_context.hpp"
#include "periph/register_block.hpp"

namespace vboard {

// One frame the transmitter sent: its data bits (without parity) and when its start bit began and its last
// stop bit ended.
struct UartFrame {
  uint16_t value = 0;
  Picoseconds start = 0;
  Picoseconds end = 0;
};

// The rate BRR and OVER8 give at a kernel clock, in baud (0 when it cannot run).
double usart_baud(uint32_t brr, bool over8, uint64_t kernel_hz);
// The receiver's tolerance to a rate error, in percent (RM0385 "Tolerance of the USART receiver to clock
// deviation"), for the word length (7, 8 or 9 bits), oversampling, one-bit sampling and BRR's fraction.
double usart_tolerance_percent(int word_bits, bool over8, bool onebit, bool fraction_zero);

// A USART or UART, USART1 to UART8, in asynchronous mode (RM0385 "USART registers"). See usart.cpp.
class Usart : public RegisterPeripheral {
 public:
  Usart(const char* name, int irq, BoardContext& context);

  void reset(ResetKind kind) override;
  void update_irq() override;
  [[nodiscard]] std::vector<Figure> figures() const override;
  // usart-no-teack (every USART) and <instance>-no-teack: the transmitter never acknowledges its enable.
  static FaultList faults(std::string_view instance);
  void inject_fault(std::string_view name) override;
  void on_event(uint32_t kind, uint64_t argument) override;
  void save_state(StateWriter& out) const override;
  void load_state(StateReader& in) override;

  [[nodiscard]] uint64_t kernel_hz() const;
  // The rate the registers give now, in baud; 0 when the USART cannot run.
  [[nodiscard]] double baud() const;
  [[nodiscard]] bool enabled() const;
  // The receiver's tolerance for the current frame format and BRR, in percent.
  [[nodiscard]] double tolerance_percent() const;

  // How many frames the transmitter has sent since reset, and a sink told of each frame as it ends (the model
  // keeps no frames: whoever wants them keeps what it needs).
  [[nodiscard]] uint64_t frames_sent() const { return frames_sent_; }
  void set_sink(std::function<void(const UartFrame&)> sink) { sink_ = std::move(sink); }
  // Board side: a frame arrives on RX now. False when the receiver is off (the frame is lost); a frame while RDR
  // is still full sets ORE and is lost too, unless overrun detection is off (then it replaces RDR).
  bool receive(uint16_t value);

 private:
  enum EventKind : uint32_t { teack_kind, reack_kind, frame_kind };
  static std::vector<RegisterRow> register_table(Usart* self);
  uint32_t guard_enabled(const char* reg, uint32_t old_value, uint32_t value, uint32_t locked);
  void on_cr1(uint32_t old_value, uint32_t new_value);
  void write_tdr(uint32_t value);
  // A frame starting at `at` (an event's own time), or now.
  void start_frame(uint16_t value, std::optional<Picoseconds> at = {});
  // The idle frame (a frame of ones) that setting TE sends before the first data.
  void start_idle_frame(std::optional<Picoseconds> at = {});
  void end_frame(Picoseconds at);
  void set_isr(uint32_t bits, bool on);
  void cancel(EventQueue::Id& id);
  // Picoseconds of `half_bits` half bit times at the current rate; nullopt when the USART cannot run.
  [[nodiscard]] std::optional<Picoseconds> half_bits_time(uint64_t half_bits) const;
  [[nodiscard]] int word_bits() const;
  [[nodiscard]] uint64_t frame_half_bits() const;

  BoardContext& context_;
  int irq_;
  bool no_teack_ = false;  // injected fault
  EventQueue::Id teack_event_ = 0;
  EventQueue::Id reack_event_ = 0;
  EventQueue::Id frame_event_ = 0;
  bool shifting_ = false;
  bool idle_frame_ = false;   // the shift register holds the idle frame, not data
  bool idle_queued_ = false;  // TE was set again during a frame: an idle frame follows it
  Picoseconds frame_start_ = 0;
  uint16_t shift_value_ = 0;
  uint64_t frames_sent_ = 0;
  std::function<void(const UartFrame&)> sink_;
};

std::unique_ptr<Peripheral> make_usart1(BoardContext& context);
std::unique_ptr<Peripheral> make_usart2(BoardContext& context);
std::unique_ptr<Peripheral> make_usart3(BoardContext& context);
std::unique_ptr<Peripheral> make_uart4(BoardContext& context);
std::unique_ptr<Peripheral> make_uart5(BoardContext& context);
std::unique_ptr<Peripheral> make_usart6(BoardContext& context);
std::unique_ptr<Peripheral> make_uart7(BoardContext& context);
std::unique_ptr<Peripheral> make_uart8(BoardContext& context);

}  // namespace vboard
