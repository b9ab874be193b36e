#include "base/host_interrupt.hpp"

#include <atomic>
#include <csignal>

namespace vboard {
namespace {

// Lock-free, so the handler's store is async-signal-safe.
std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_interrupt(int /*signal*/) {
  requested.store(true, std::memory_order_relaxed);
}

}  // namespace

void stop_runs_on_interrupt() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND: the second Ctrl-C finds the default action again.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

bool interrupt_requested() {
  return requested.load(std::memory_order_relaxed);
}

}  // namespace vboard
