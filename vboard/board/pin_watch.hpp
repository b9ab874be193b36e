#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/machine.hpp"
#include "image/symbols.hpp"

namespace vboard {

// Connects the pin ledger to a loaded image: who made a change, and which pins a configuration call names.
// When the image has the HAL's GPIO services (HAL_GPIO_Init, HAL_GPIO_WritePin), a hook at their entry notes
// the calling function (from LR) and, for HAL_GPIO_Init, claims the pins of the record's Pin mask for it, so a
// call that leaves every register as it was (an input without pull at reset state) still names its owner.
// A write from inside those services is the caller's; any other write belongs to the function holding the PC.
// The hooks only read registers and memory: the run is the same with or without them.
class PinWatch {
 public:
  PinWatch(Machine& machine, const SymbolTable& symbols);
  PinWatch(const PinWatch&) = delete;
  PinWatch& operator=(const PinWatch&) = delete;
  // The HAL caller last seen (the writer of the pins the HAL's services change).
  void save_state(StateWriter& out) const { out.text(hal_caller_); }
  void load_state(StateReader& in) { hal_caller_ = in.text(); }

 private:
  struct Service {
    uint32_t begin;
    uint32_t end;
    bool claims;  // HAL_GPIO_Init: the record's Pin mask names the pins it configures
  };
  static void on_entry(uc_engine* uc, uint64_t address, uint32_t size, void* context);
  void entered(uint32_t address);
  [[nodiscard]] std::string writer() const;
  [[nodiscard]] std::string function_name(uint32_t address) const;

  Machine& machine_;
  const SymbolTable& symbols_;
  std::vector<Service> services_;
  std::string hal_caller_ = "?";
};

// The board side of a pin: drive `level` onto it at virtual time `at` (nullopt: release it to its pull).
struct PinDrive {
  int port = 0;
  int pin = 0;
  std::optional<bool> level;
  Picoseconds at = 0;
  std::string text;  // as typed ("PD6=1@2ms"), for messages; empty when made otherwise
};

// Parses "PD6=1@2ms": pin, level 0, 1 or z (released), optional time with unit ns, us, ms or s (a 0 needs none;
// default: at once). Throws BadInput naming the fix, with the closest pin names for an unknown pin.
PinDrive parse_pin_drive(const std::string& text);
// Puts the drives on the board's event queue (after a reset, as the queue is cleared by one).
void schedule_pin_drives(Machine& machine, const std::vector<PinDrive>& drives);

}  // namespace vboard
