// EXTI model (RM0385 "Extended interrupts and events controller"): lines 0-15 from the GPIO pins SYSCFG selects,
// lines 16-23 from internal sources (not connected yet).
//
// Modelled: IMR, EMR, RTSR, FTSR, SWIER, PR; edge detection on each line's level as the fabric reports it; a
// selected edge (or a SWIER bit written from 0 to 1) sends an event to the core when the line's EMR bit is set
// (counted, see `events`) and sets the line's PR bit when its IMR bit is set. PR is the latched request the
// NVIC interrupt follows as a level: the interrupt (EXTI0-4 one each, 5-9 and 10-15 shared, the OR of their
// PR bits) stays high until software clears every PR bit behind it, so an edge pends the interrupt once, and a
// handler that returns without clearing PR is entered again at once. PR is write-1-to-clear; clearing a PR bit
// also clears its SWIER bit.
// Decided: an edge on a line whose IMR bit is clear leaves PR alone. The reference manual's block diagram puts
// the interrupt mask in front of the pending register, so a masked line never becomes pending and cannot fire
// later when it is unmasked; by the same diagram PR feeds the NVIC directly, so clearing IMR after PR was set
// leaves the interrupt high until PR is cleared.
// Not modelled: the core's event register (WFE wake-up) beyond the count; the internal lines' sources.

#include "periph/gpio/exti.hpp"

namespace vboard {
namespace {

constexpr uint32_t line_bits = (1U << exti_line_count) - 1U;

}  // namespace

std::vector<RegisterRow> Exti::register_table(Exti* self) {
  // RM0385 field names: one per line (MR, TR, SWIER and PR followed by the line number).
  return with_fields(
      {
          {.name = "IMR", .offset = 0x00, .writable = line_bits},
          {.name = "EMR", .offset = 0x04, .writable = line_bits},
          {.name = "RTSR", .offset = 0x08, .writable = line_bits},
          {.name = "FTSR", .offset = 0x0C, .writable = line_bits},
          {.name = "SWIER",
           .offset = 0x10,
           .writable = line_bits,
           .post_write =
               [self](RegisterBlock&, uint32_t old_value, uint32_t new_value) {
                 const uint32_t raised = new_value & ~old_value;
                 for (int line = 0; line < exti_line_count; ++line) {
                   if ((raised & (1U << line)) != 0) {
                     self->request(line);
                   }
                 }
               }},
          {.name = "PR",
           .offset = 0x14,
           .writable = 0,
           .w1c = line_bits,
           .post_write =
               [](RegisterBlock& block, uint32_t old_value, uint32_t new_value) {
                 const uint32_t cleared = old_value & ~new_value;
                 block.set_value("SWIER", block.value("SWIER") & ~cleared);
               }},
      },
      {{"IMR", field_array("MR", 0, exti_line_count, 1)},
       {"EMR", field_array("MR", 0, exti_line_count, 1)},
       {"RTSR", field_array("TR", 0, exti_line_count, 1)},
       {"FTSR", field_array("TR", 0, exti_line_count, 1)},
       {"SWIER", field_array("SWIER", 0, exti_line_count, 1)},
       {"PR", field_array("PR", 0, exti_line_count, 1)}});
}

Exti::Exti(BoardContext& context, GpioFabric& fabric)
    : RegisterPeripheral("EXTI", register_table(this), context.log), context_(context), fabric_(fabric) {
  fabric_.attach_exti(*this);
}

std::unique_ptr<Peripheral> make_exti(BoardContext& context) {
  return std::make_unique<Exti>(context, gpio_fabric(context));
}

int Exti::irq_of_line(int line) {
  // RM0385 vector table: EXTI0-4 at 6-10, EXTI9_5 at 23, EXTI15_10 at 40; then PVD, RTC alarm, OTG FS wake-up,
  // Ethernet wake-up, OTG HS wake-up, tamper and time-stamp, RTC wake-up, LPTIM1.
  static constexpr std::array<int, 8> internal{1, 41, 42, 62, 76, 2, 3, 93};
  if (line <= 4) {
    return 6 + line;
  }
  if (line <= 9) {
    return 23;
  }
  if (line <= 15) {
    return 40;
  }
  return internal.at(static_cast<size_t>(line - 16));
}

void Exti::reset(ResetKind kind) {
  RegisterPeripheral::reset(kind);
  events_.fill(0);
  for (int line = 0; line < 16; ++line) {
    levels_.at(static_cast<size_t>(line)) = fabric_.exti_input(line);
  }
}

void Exti::line_input(int line, bool level) {
  bool& last = levels_.at(static_cast<size_t>(line));
  if (last == level) {
    return;
  }
  last = level;
  const uint32_t triggers = regs_.value(level ? "RTSR" : "FTSR");
  if ((triggers & (1U << line)) != 0) {
    request(line);
  }
}

void Exti::request(int line) {
  const uint32_t bit = 1U << line;
  if ((regs_.value("EMR") & bit) != 0) {
    ++events_.at(static_cast<size_t>(line));
  }
  if ((regs_.value("IMR") & bit) != 0) {
    regs_.set_value("PR", regs_.value("PR") | bit);
  }
  update_irq();
}

void Exti::update_irq() {
  const uint32_t pending = regs_.value("PR");
  // Every line's interrupt, low first; then each set PR bit drives its own high (lines 5-9 and 10-15 share one).
  std::array<bool, device_irq_count> high{};
  for (int line = 0; line < exti_line_count; ++line) {
    if ((pending & (1U << line)) != 0) {
      high.at(static_cast<size_t>(irq_of_line(line))) = true;
    }
  }
  for (int line = 0; line < exti_line_count; ++line) {
    const int irq = irq_of_line(line);
    context_.set_irq_line(irq, high.at(static_cast<size_t>(irq)), this);
  }
}

void Exti::save_state(StateWriter& out) const {
  RegisterPeripheral::save_state(out);
  out.values(levels_);
  out.values(events_);
}

void Exti::load_state(StateReader& in) {
  RegisterPeripheral::load_state(in);
  in.values_into(levels_);
  in.values_into(events_);
}

}  // namespace vboard
