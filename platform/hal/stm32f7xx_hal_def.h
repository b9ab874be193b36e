#pragma once
// Types every HAL module shares.

#include <cstdint>

extern "C" {

// Result of a HAL call.
enum HAL_StatusTypeDef : uint8_t {
  HAL_OK = 0x00,
  HAL_ERROR = 0x01,
  HAL_BUSY = 0x02,
  HAL_TIMEOUT = 0x03,
};

// A handle's lock against re-entry from an interrupt handler.
enum HAL_LockTypeDef : uint8_t {
  HAL_UNLOCKED = 0x00,
  HAL_LOCKED = 0x01,
};

}  // extern "C"

// A time-out of this many ticks never runs out.
inline constexpr uint32_t HAL_MAX_DELAY = 0xFFFFFFFFu;
