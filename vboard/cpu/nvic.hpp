#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vboard {

class StateWriter;
class StateReader;

// Exception numbers of the ARMv7-M architecture; device interrupt n is exception 16 + n.
namespace exception_number {
inline constexpr int reset = 1;
inline constexpr int nmi = 2;
inline constexpr int hard_fault = 3;
inline constexpr int mem_manage = 4;
inline constexpr int bus_fault = 5;
inline constexpr int usage_fault = 6;
inline constexpr int svcall = 11;
inline constexpr int debug_monitor = 12;
inline constexpr int pendsv = 14;
inline constexpr int systick = 15;
inline constexpr int first_irq = 16;
}  // namespace exception_number

inline constexpr int device_irq_count = 98;  // STM32F746: interrupts 0 to 97
inline constexpr int exception_slots = exception_number::first_irq + device_irq_count;
inline constexpr int thread_priority = 256;  // execution priority with nothing active and no mask set

// Fault status bits the board sets (SCB CFSR, HFSR; ARMv7-M names).
namespace fault_status {
inline constexpr uint32_t iaccviol = 1U << 0;        // MMFSR: instruction fetch from an execute-never region
inline constexpr uint32_t ibuserr = 1U << 8;         // BFSR: instruction fetch bus error
inline constexpr uint32_t preciserr = 1U << 9;       // BFSR: data bus error, BFAR valid
inline constexpr uint32_t unstkerr = 1U << 11;       // BFSR: bus error unstacking an exception frame
inline constexpr uint32_t stkerr = 1U << 12;         // BFSR: bus error stacking an exception frame
inline constexpr uint32_t bfarvalid = 1U << 15;      // BFSR
inline constexpr uint32_t undefinstr = 1U << 16;     // UFSR
inline constexpr uint32_t invstate = 1U << 17;       // UFSR: executed with EPSR.T clear
inline constexpr uint32_t invpc = 1U << 18;          // UFSR: bad EXC_RETURN
inline constexpr uint32_t nocp = 1U << 19;           // UFSR: coprocessor instruction with the coprocessor off
inline constexpr uint32_t unaligned = 1U << 24;      // UFSR
inline constexpr uint32_t divbyzero = 1U << 25;      // UFSR
inline constexpr uint32_t hfsr_vecttbl = 1U << 1;    // HFSR: bus error on a vector fetch
inline constexpr uint32_t hfsr_forced = 1U << 30;    // HFSR: escalated from a configurable fault
inline constexpr uint32_t hfsr_debugevt = 1U << 31;  // HFSR: debug event (BKPT without a debugger)
}  // namespace fault_status

// The architectural exception state the NVIC and the SCB hold: enable, pending and active bits, priorities with
// PRIGROUP grouping, the levels of the device interrupt lines, and the fault status registers. It knows nothing
// of the engine; the exception unit uses it to decide what to take, and the system control space model shows it
// as registers.
//
// Device interrupt lines are levels (ARMv7-M "NVIC operation", level-sensitive interrupts). A model drives each
// of its lines from its state; several models may drive one line (TIM1 update and TIM10 share interrupt 25), and
// the line is high while any of them drives it high. An interrupt is pending while its latch is set or while its
// line is high and it is not active: a rising line sets the latch (so a pulse, high then low, is remembered),
// ICPR and exception entry clear the latch, and so
//   - ICPR on an interrupt whose line is still high leaves it pending;
//   - an interrupt whose handler returns with its line still high is pending again at once (a handler that does
//     not clear its peripheral's flag is entered again and again, as on the chip);
//   - while the handler runs the level is not seen (the NVIC samples it on the return), but a new rising edge
//     during the handler makes it active and pending.
// Pending does not depend on the enable (ISER): a disabled interrupt with its line high reads pending in ISPR.
class ExceptionState {
 public:
  ExceptionState() { reset(); }
  void reset();

  [[nodiscard]] static bool valid(int exception) { return exception >= 1 && exception < exception_slots; }
  // Whether the exception has a programmable priority field: MemManage and above, less the numbers ARMv7-M
  // reserves (7-10 and 13), whose SHPR bytes are RAZ/WI.
  [[nodiscard]] static bool has_priority_field(int exception);

  [[nodiscard]] bool enabled(int exception) const;
  void set_enabled(int exception, bool on);
  // Pending as ISPR reads it: the latch, or a high line while the interrupt is not active.
  [[nodiscard]] bool pending(int exception) const {
    const auto index = static_cast<size_t>(exception);
    if (pending_.at(index)) {
      return true;
    }
    return exception >= exception_number::first_irq && line_[index - exception_number::first_irq] && !active_[index];
  }
  // Sets or clears the pending latch (ISPR, ICPR, STIR, ICSR, exception entry). Clearing leaves an interrupt
  // whose line is high pending.
  void set_pending(int exception, bool on) {
    if (on && sevonpend && !pending(exception)) {
      event_register = true;
    }
    pending_.at(static_cast<size_t>(exception)) = on;
    notify(exception);
  }

  // Device interrupt line `irq` (0-97) as `driver` drives it; the line is the OR of its drivers. Returns true
  // when the interrupt became pending by it (the line rose), so the caller can have the core look at it.
  bool drive_line(int irq, bool high, const void* driver);
  [[nodiscard]] bool line(int irq) const { return line_.at(static_cast<size_t>(irq)); }
  [[nodiscard]] bool active(int exception) const { return active_.at(static_cast<size_t>(exception)); }
  // Clearing the active bit of an interrupt whose line is still high makes it pending again.
  void set_active(int exception, bool on) {
    const bool was_pending = pending(exception);
    active_.at(static_cast<size_t>(exception)) = on;
    if (sevonpend && !was_pending && pending(exception)) {
      event_register = true;
    }
    notify(exception);
  }
  // Hears every change that may move an exception's pending or active state (the board's waveform dump);
  // nullptr: nobody listens.
  void set_observer(std::function<void(int exception)> observer) { observer_ = std::move(observer); }

  // The 8-bit priority field as software sees it (4 implemented bits, the low nibble reads zero). NMI and hard
  // fault have fixed priorities and read 0.
  [[nodiscard]] uint8_t priority_field(int exception) const { return priority_.at(static_cast<size_t>(exception)); }
  void set_priority_field(int exception, uint8_t value);

  [[nodiscard]] uint32_t prigroup() const { return prigroup_; }
  void set_prigroup(uint32_t value) { prigroup_ = value & 7U; }

  // Group (preemption) priority: -3 reset, -2 NMI, -1 hard fault, otherwise the field's bits above PRIGROUP.
  [[nodiscard]] int group_priority(int exception) const;
  [[nodiscard]] int sub_priority(int exception) const;

  // The current execution priority from the active exceptions and the PRIMASK/FAULTMASK/BASEPRI masks.
  [[nodiscard]] int execution_priority(uint32_t primask, uint32_t faultmask, uint32_t basepri) const;
  // The priority the masks alone raise execution to (thread_priority when none is set).
  [[nodiscard]] int mask_priority(uint32_t primask, uint32_t faultmask, uint32_t basepri) const;
  // The pending, enabled exception that would preempt at `current_priority`, if any: highest priority first
  // (group, then subpriority), and of equal priority the lowest exception number.
  [[nodiscard]] std::optional<int> preempting_exception(int current_priority) const;
  [[nodiscard]] int active_count() const;

  // Where a synchronous fault goes: itself when enabled and able to preempt, hard fault otherwise; nullopt
  // means lockup (a fault that not even hard fault can take).
  [[nodiscard]] std::optional<int> fault_target(int fault, int current_priority) const;

  // Every bit and field above, for a board state, the lines with each driver's level. A driver is saved by the
  // name `name_of` gives it (its board-table row) and restored to the one `driver_named` finds; a driver
  // without a name, or a name the board does not have, is a BoardError or BadState.
  void save_state(StateWriter& out, const std::function<std::string(const void*)>& name_of) const;
  void load_state(StateReader& in, const std::function<const void*(const std::string&)>& driver_named);

  // Fault status (SCB CFSR, HFSR, MMFAR, BFAR), set by the exception unit, cleared by software (W1C).
  uint32_t cfsr = 0;
  uint32_t hfsr = 0;
  uint32_t mmfar = 0;
  uint32_t bfar = 0;
  // SCB VTOR: where the core fetches vectors from (at reset the boot address, the flash's ITCM view: see
  // base/memory_map.hpp).
  uint32_t vtor = 0;
  // SCB CCR and CPACR as the core reads them (the trap enables, the FPU access), mirrored by the SCB model.
  uint32_t ccr = ccr_reset;
  uint32_t cpacr = 0;
  // SCR.SEVONPEND: an exception that becomes pending sets the event register.
  bool sevonpend = false;
  // The core's event register (ARMv7-M WFE): set by SEV, by exception entry and return, and with SEVONPEND by
  // an exception becoming pending; cleared by the WFE that consumes it.
  bool event_register = false;

  static constexpr uint32_t ccr_reset = 0x00040200;  // BP, STKALIGN

 private:
  void notify(int exception) const {
    if (observer_) {
      observer_(exception);
    }
  }
  std::function<void(int)> observer_;
  std::array<bool, exception_slots> enabled_{};
  std::array<bool, exception_slots> pending_{};
  std::array<bool, exception_slots> active_{};
  std::array<uint8_t, exception_slots> priority_{};
  uint32_t prigroup_ = 0;
  struct LineDriver {
    const void* driver;
    bool high;
  };
  std::array<bool, device_irq_count> line_{};
  std::array<std::vector<LineDriver>, device_irq_count> drivers_{};
};

}  // namespace vboard
