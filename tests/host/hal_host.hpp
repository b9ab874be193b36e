#pragma once
// What the HAL tests share in their one binary: the HAL's tick, and plain memory mapped at the chip's own register
// addresses so that a driver runs unchanged on the host.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

// HAL_GetTick's count (hal_host.cpp): one tick further on every call, so a wait for a flag that never comes runs
// into its time limit at once. A test that measures a wait sets it to 0 first.
extern uint32_t hal_host_tick;

// The register window of the suite that runs: mapped when the suite starts (SetUpTestSuite) and unmapped when it
// ends (TearDownTestSuite), since the windows of the drivers' suites overlap and all run in one process.
class RegisterWindow {
 public:
  // Plain memory at [base, base + size); false if the host already has something in that range.
  static bool map(uintptr_t base, size_t size) {
    void* const window = mmap(reinterpret_cast<void*>(base), size, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (window != reinterpret_cast<void*>(base)) {
      return false;
    }
    base_ = base;
    size_ = size;
    return true;
  }

  static void unmap() {
    if (size_ != 0) {
      munmap(reinterpret_cast<void*>(base_), size_);
    }
    base_ = 0;
    size_ = 0;
  }

 private:
  static inline uintptr_t base_ = 0;
  static inline size_t size_ = 0;
};
