#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "board/machine.hpp"

namespace vboard::testing {

// Thumb encodings used by the hand-assembled programs.
namespace thumb {
inline constexpr uint16_t branch_to_self = 0xE7FE;  // b .
inline constexpr uint16_t bx_lr = 0x4770;
inline constexpr uint16_t lsls_r4_r4_4 = 0x0124;
inline constexpr uint16_t ldr_r0_r1 = 0x6808;  // ldr r0, [r1]
inline constexpr uint16_t str_r0_r1 = 0x6008;  // str r0, [r1]
inline constexpr uint16_t cmp_r0_0 = 0x2800;
inline constexpr uint16_t svc_0 = 0xDF00;
inline constexpr uint16_t udf_0 = 0xDE00;
constexpr uint16_t movs_r4(uint8_t value) {
  return static_cast<uint16_t>(0x2400 | value);
}
constexpr uint16_t adds_r4(uint8_t value) {
  return static_cast<uint16_t>(0x3400 | value);
}
}  // namespace thumb

// A board whose program lives in SRAM: vector table at `vectors` (VTOR points there), thread code at `thread`,
// one handler slot per exception at handler(n), the main stack below 0x20040000.
class ThumbFixture : public ::testing::Test {
 protected:
  static constexpr uint32_t vectors = 0x20000000;
  static constexpr uint32_t thread = 0x20001000;
  static constexpr uint32_t stack_top = 0x20040000;
  static constexpr uint32_t handler(int exception) { return 0x20002000 + 0x40 * static_cast<uint32_t>(exception); }

  ThumbFixture() {
    for (int exception = 1; exception < exception_slots; ++exception) {
      board.engine().write_u32(vectors + 4U * static_cast<uint32_t>(exception), handler(exception) | 1U);
      code(handler(exception), {thumb::branch_to_self});
    }
    board.debug_write(0xE000ED08, 4, vectors);  // VTOR, through the model
    board.engine().set_reg(UC_ARM_REG_MSP, stack_top);
    board.engine().set_reg(UC_ARM_REG_PC, thread);
  }

  void code(uint32_t address, std::initializer_list<uint16_t> halfwords) {
    std::vector<uint8_t> bytes;
    for (const uint16_t halfword : halfwords) {
      bytes.push_back(static_cast<uint8_t>(halfword));
      bytes.push_back(static_cast<uint8_t>(halfword >> 8));
    }
    board.engine().write_memory(address, bytes);
  }

  void pend_irq(int irq) {
    board.exceptions().set_enabled(exception_number::first_irq + irq, true);
    board.exceptions().set_pending(exception_number::first_irq + irq, true);
  }

  StopInfo run(uint64_t instructions = 10000) { return board.run(RunLimits{.instructions = instructions}); }

  uint32_t reg(int id) { return board.engine().reg(id); }
  uint32_t word(uint32_t address) { return board.engine().read_u32(address); }

  Machine board;
};

inline uint32_t float_bits(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace vboard::testing
