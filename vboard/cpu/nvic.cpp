/*
 * Keeps the enable, pending, active and priority state of the exceptions and works out from it
 * which one may run next. Interrupt lines feed in through drive_line, which latches a rising edge
 * as pending; preempting_exception then picks the best pending, enabled candidate and compares it
 * with the priority its caller passes in. Both sides of that comparison use group priorities,
 * where a lower number is more urgent, so the masks, the active handlers and the candidates share
 * one scale. Arrays for exceptions are indexed by exception number, those for lines by interrupt
 * number, 16 lower.
 */
#include "cpu/nvic.hpp"

#include <algorithm>
#include <cstring>

#include "base/memory_map.hpp"
#include "base/state_stream.hpp"

namespace vboard {
namespace {

constexpr uint8_t implemented_priority_bits = 0xF0;  // the STM32F7 implements 4 priority bits

// Whether any flag of `flags` is set: one library scan, which the board's unoptimised test build runs as fast as
// the optimised one (the run loop asks before every slice).
template <size_t count>
bool any_set(const std::array<bool, count>& flags) {
  // The scan looks for a byte of value 1, so it holds only while a bool takes one byte.
  static_assert(sizeof(bool) == 1);
  return std::memchr(flags.data(), 1, count) != nullptr;
}

// For these exceptions the stored enable flag is ignored: set_enabled still writes it, but
// enabled() keeps returning true.
bool always_enabled(int exception) {
  using namespace exception_number;
  return exception == nmi || exception == hard_fault || exception == svcall || exception == pendsv ||
         exception == systick;
}

}  // namespace

// The observer stays installed and is not called for the bits cleared here.
void ExceptionState::reset() {
  enabled_.fill(false);
  pending_.fill(false);
  active_.fill(false);
  priority_.fill(0);
  prigroup_ = 0;
  // The drivers stay known; every line is low until its model drives it again.
  line_.fill(false);
  for (auto& drivers : drivers_) {
    for (auto& driver : drivers) {
      driver.high = false;
    }
  }
  cfsr = 0;
  hfsr = 0;
  mmfar = 0;
  bfar = 0;
  vtor = memory_map::boot_address;
  ccr = ccr_reset;
  cpacr = 0;
  sevonpend = false;
  event_register = false;
}

// Example: A and B both drive the line high, then A goes low. The line stays high through B, so
// nothing is latched and the result is false. Only the step from all drivers low to one high
// returns true, whether or not the interrupt is enabled.
bool ExceptionState::drive_line(int irq, bool high, const void* driver) {
  auto& drivers = drivers_.at(static_cast<size_t>(irq));
  auto found =
      std::find_if(drivers.begin(), drivers.end(), [driver](const LineDriver& d) { return d.driver == driver; });
  if (found == drivers.end()) {
    // A driver is registered by its first call, even one that drives low.
    drivers.push_back(LineDriver{driver, high});
  } else if (found->high == high) {
    return false;
  } else {
    found->high = high;
  }
  const bool was_high = line_[static_cast<size_t>(irq)];
  const bool now_high = std::any_of(drivers.begin(), drivers.end(), [](const LineDriver& d) { return d.high; });
  line_[static_cast<size_t>(irq)] = now_high;
  // A falling line leaves the latch alone, but it can end a pending state that rested on the
  // level, so the observer still hears of it.
  if (!now_high || was_high) {
    notify(exception_number::first_irq + irq);
    return false;
  }
  const int exception = exception_number::first_irq + irq;
  if (sevonpend && !pending(exception)) {
    event_register = true;
  }
  pending_[static_cast<size_t>(exception)] = true;
  notify(exception);
  return true;
}

bool ExceptionState::enabled(int exception) const {
  if (always_enabled(exception)) {
    return true;
  }
  return enabled_.at(static_cast<size_t>(exception));
}

void ExceptionState::set_enabled(int exception, bool on) {
  enabled_.at(static_cast<size_t>(exception)) = on;
}

bool ExceptionState::has_priority_field(int exception) {
  if (!valid(exception) || exception < exception_number::mem_manage) {
    return false;
  }
  return exception != 7 && exception != 8 && exception != 9 && exception != 10 && exception != 13;
}

void ExceptionState::set_priority_field(int exception, uint8_t value) {
  if (!has_priority_field(exception)) {
    return;
  }
  // Writing 0x5F stores 0x50.
  priority_.at(static_cast<size_t>(exception)) = value & implemented_priority_bits;
}

int ExceptionState::group_priority(int exception) const {
  switch (exception) {
    case exception_number::reset:
      return -3;
    case exception_number::nmi:
      return -2;
    case exception_number::hard_fault:
      return -1;
    default:
      break;
  }
  // With PRIGROUP 5, 2 << 5 is 64, so the low six bits are subpriority and the group mask is 0xC0:
  // a field of 0xB0 has group 0x80 and subpriority 0x30. With PRIGROUP 7 the mask is 0 and every
  // programmable exception falls in group 0.
  const uint32_t group_mask = ~((2U << prigroup_) - 1U) & 0xFFU;
  return static_cast<int>(priority_field(exception) & group_mask);
}

int ExceptionState::sub_priority(int exception) const {
  if (exception <= exception_number::hard_fault) {
    return 0;
  }
  const uint32_t sub_mask = (2U << prigroup_) - 1U;
  return static_cast<int>(priority_field(exception) & sub_mask);
}

int ExceptionState::execution_priority(uint32_t primask, uint32_t faultmask, uint32_t basepri) const {
  int priority = mask_priority(primask, faultmask, basepri);
  if (!any_set(active_)) {
    return priority;
  }
  // The active exceptions can only lower the number the masks gave; slot 0 is no exception and is
  // skipped.
  for (int exception = 1; exception < exception_slots; ++exception) {
    if (active(exception) && group_priority(exception) < priority) {
      priority = group_priority(exception);
    }
  }
  return priority;
}

int ExceptionState::mask_priority(uint32_t primask, uint32_t faultmask, uint32_t basepri) const {
  int priority = thread_priority;
  if ((basepri & 0xFFU) != 0) {
    const uint32_t group_mask = ~((2U << prigroup_) - 1U) & 0xFFU;
    // BASEPRI is cut to its group bits like any priority field: 0x50 under PRIGROUP 5 gives 0x40,
    // so groups 0x40 and above are held off.
    const int boosted = static_cast<int>(basepri & implemented_priority_bits & group_mask);
    priority = boosted < priority ? boosted : priority;
  }
  // The guards here and below keep a mask from weakening a stronger priority already reached.
  if ((primask & 1U) != 0 && priority > 0) {
    priority = 0;
  }
  if ((faultmask & 1U) != 0 && priority > -1) {
    priority = -1;
  }
  return priority;
}

std::optional<int> ExceptionState::preempting_exception(int current_priority) const {
  // Pending needs the latch or a high line.
  if (!any_set(pending_) && !any_set(line_)) {
    return std::nullopt;
  }
  std::optional<int> best;
  for (int exception = 1; exception < exception_slots; ++exception) {
    if (!pending(exception) || !enabled(exception)) {
      continue;
    }
    if (!best) {
      best = exception;
      continue;
    }
    const int group = group_priority(exception);
    const int best_group = group_priority(*best);
    // A strictly better priority wins; on a tie the lower number (already in `best`) stays.
    if (group < best_group || (group == best_group && sub_priority(exception) < sub_priority(*best))) {
      best = exception;
    }
  }
  // An equal group does not preempt, and subpriority plays no part here. At thread_priority, 256,
  // even a field of 0xF0 (240) gets through.
  if (!best || group_priority(*best) >= current_priority) {
    return std::nullopt;
  }
  return best;
}

int ExceptionState::active_count() const {
  if (!any_set(active_)) {
    return 0;
  }
  int count = 0;
  for (int exception = 1; exception < exception_slots; ++exception) {
    count += active(exception) ? 1 : 0;
  }
  return count;
}

// A usage fault of group 0x40 raised at priority 0x40 cannot preempt and goes to hard fault;
// raised at -1, hard fault cannot preempt either and the result is empty.
std::optional<int> ExceptionState::fault_target(int fault, int current_priority) const {
  if (fault != exception_number::hard_fault && enabled(fault) && group_priority(fault) < current_priority) {
    return fault;
  }
  if (group_priority(exception_number::hard_fault) < current_priority) {
    return exception_number::hard_fault;
  }
  return std::nullopt;
}

void ExceptionState::save_state(StateWriter& out, const std::function<std::string(const void*)>& name_of) const {
  out.values(enabled_);
  out.values(pending_);
  out.values(active_);
  out.values(priority_);
  out.u32(prigroup_);
  out.u32(cfsr);
  out.u32(hfsr);
  out.u32(mmfar);
  out.u32(bfar);
  out.u32(vtor);
  out.u32(ccr);
  out.u32(cpacr);
  out.boolean(sevonpend);
  out.boolean(event_register);
  out.values(line_);
  for (const auto& drivers : drivers_) {
    out.u64(drivers.size());
    for (const auto& driver : drivers) {
      out.text(name_of(driver.driver));
      out.boolean(driver.high);
    }
  }
}

// Reads in exactly the order save_state writes, so the two must change together. The observer is
// not told of the restored state.
void ExceptionState::load_state(StateReader& in, const std::function<const void*(const std::string&)>& driver_named) {
  in.values_into(enabled_);
  in.values_into(pending_);
  in.values_into(active_);
  in.values_into(priority_);
  // Masked as in set_prigroup, so the shifts that build the group masks stay in range.
  prigroup_ = in.u32() & 7U;
  cfsr = in.u32();
  hfsr = in.u32();
  mmfar = in.u32();
  bfar = in.u32();
  vtor = in.u32();
  ccr = in.u32();
  cpacr = in.u32();
  sevonpend = in.boolean();
  event_register = in.boolean();
  in.values_into(line_);
  for (auto& drivers : drivers_) {
    // The saved list replaces the current one, and each slot is overwritten below.
    drivers.resize(in.count(9));
    for (auto& driver : drivers) {
      const std::string name = in.text();
      driver.driver = driver_named(name);
      if (driver.driver == nullptr) {
        in.fail("an interrupt line is driven by '" + name + "', which this board does not have");
      }
      driver.high = in.boolean();
    }
  }
}

}  // namespace vboard
