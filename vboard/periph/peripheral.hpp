#pragma once

#include <cstdint>
#include <string>

namespace vboard {

enum class ResetKind {
  power_on,  // everything to its reset value, the backup domain included
  system,    // warm reset (NRST, SYSRESETREQ): the backup domain keeps its contents
};

// A memory-mapped model as the bus sees it. Offsets are from the peripheral's base address; `size` is the
// access width in bytes (1, 2 or 4) and values are right-aligned.
class Peripheral {
 public:
  virtual ~Peripheral() = default;

  [[nodiscard]] virtual std::string name() const = 0;
  virtual uint32_t read(uint32_t offset, unsigned size) = 0;
  virtual void write(uint32_t offset, unsigned size, uint32_t value) = 0;
  // What a debugger's read shows: the same value as `read`, without its side effects.
  [[nodiscard]] virtual uint32_t peek(uint32_t offset, unsigned size) const = 0;
  virtual void reset(ResetKind kind) = 0;
  // True when a guest read at `offset` changes nothing and a second read returns the same value as long as no
  // write and no scheduled event comes between. The run loop skips a polling loop's repeats only then, so a
  // model that cannot tell says false.
  [[nodiscard]] virtual bool read_is_repeatable(uint32_t /*offset*/) const { return false; }
  // Recomputes the model's interrupt lines from its state; every model calls it after each state change.
  virtual void update_irq() {}
};

}  // namespace vboard
