#include "cpu/instruction_checks.hpp"

#include "cpu/nvic.hpp"

namespace vboard {
namespace {

using namespace instruction_check;

constexpr unsigned sp = 13;
constexpr unsigned pc = 15;
constexpr uint32_t ccr_unalign_trp = 1U << 3;
constexpr uint32_t ccr_div_0_trp = 1U << 4;

bool is_32bit(uint16_t first) {
  return (first >> 11) >= 0x1D;
}

bool is_coprocessor_fp(uint16_t first, uint16_t second) {
  // 111x 11xx xxxx xxxx : xxxx 101x xxxx xxxx (CP10 and CP11: the FPU)
  return (first & 0xEC00U) == 0xEC00U && (second & 0x0E00U) == 0x0A00U;
}

// 16-bit LDR/STR/LDRH/STRH/LDRSH with a register base (the SP-relative and literal forms are word-aligned).
bool is_narrow_single(uint16_t first) {
  const unsigned top = first >> 12;
  if (top == 0x6 || top == 0x8) {
    return true;
  }
  if (top == 0x5) {
    const unsigned op = (first >> 9) & 7U;
    return op == 0 || op == 1 || op == 4 || op == 5 || op == 7;
  }
  return false;
}

// 32-bit LDR/STR of a halfword or word: 1111 100x xxxx xxxx with size 01 or 10.
bool is_wide_single(uint16_t first, uint16_t second) {
  if ((first & 0xFE00U) != 0xF800U) {
    return false;
  }
  const unsigned size = (first >> 5) & 3U;
  if (size != 1 && size != 2) {
    return false;
  }
  const bool load = (first & (1U << 4)) != 0;
  const unsigned rt = second >> 12;
  return !(load && size == 1 && rt == pc);  // memory hints
}

}  // namespace

uint8_t classify_instruction(uint16_t first, uint16_t second) {
  if (!is_32bit(first)) {
    if (first == 0xBF40U) {
      return sev;
    }
    if ((first & 0xF000U) == 0xC000U) {
      return aligned_always;  // LDM/STM T1, base r0-r7
    }
    return is_narrow_single(first) ? aligned_on_trap : 0;
  }
  if (first == 0xF3AFU && second == 0x8004U) {
    return sev;
  }
  if (((first & 0xFFF0U) == 0xFB90U || (first & 0xFFF0U) == 0xFBB0U) && (second & 0xF0F0U) == 0xF0F0U) {
    return divide;
  }
  const unsigned rn = first & 0xFU;
  if ((first & 0xFE40U) == 0xE800U) {  // LDM/STM T2: op 01 (IA) or 10 (DB)
    const unsigned op = (first >> 7) & 3U;
    return (op == 1 || op == 2) && rn != sp ? aligned_always : 0;
  }
  if ((first & 0xFE40U) == 0xE840U) {  // load/store dual or exclusive, table branch
    const unsigned op1 = (first >> 7) & 3U;
    const unsigned op2 = (first >> 4) & 3U;
    if (op1 == 1 && (op2 == 0 || op2 == 1)) {
      const unsigned op3 = (second >> 4) & 0xFU;
      return op3 == 5 ? aligned_always : 0;  // LDREXH/STREXH; the byte forms and TBB/TBH need no alignment
    }
    return rn != sp && rn != pc ? aligned_always : 0;  // LDREX/STREX, LDRD/STRD
  }
  if (is_coprocessor_fp(first, second)) {
    // VLDR/VSTR/VLDM/VSTM: 1110 110x with P, U, W not all zero (those are the 64-bit register moves).
    const bool load_store = (first & 0xEE00U) == 0xEC00U && (first & 0x01A0U) != 0 && (first & 0xFFE0U) != 0xEC40U;
    return static_cast<uint8_t>(floating_point | (load_store && rn != sp && rn != pc ? aligned_always : 0));
  }
  return is_wide_single(first, second) ? aligned_on_trap : 0;
}

bool condition_passed(uint8_t condition, uint32_t xpsr) {
  const bool n = (xpsr & (1U << 31)) != 0;
  const bool z = (xpsr & (1U << 30)) != 0;
  const bool c = (xpsr & (1U << 29)) != 0;
  const bool v = (xpsr & (1U << 28)) != 0;
  bool result = true;
  switch (condition >> 1) {
    case 0:
      result = z;
      break;
    case 1:
      result = c;
      break;
    case 2:
      result = n;
      break;
    case 3:
      result = v;
      break;
    case 4:
      result = c && !z;
      break;
    case 5:
      result = n == v;
      break;
    case 6:
      result = !z && n == v;
      break;
    default:
      return true;  // AL
  }
  return (condition & 1U) != 0 ? !result : result;
}

namespace {

// The address of a halfword or word single load or store and its size in bytes.
struct Access {
  uint32_t address;
  uint32_t size;
};

Access narrow_single(uint16_t first, const CheckContext& context) {
  const uint32_t rn = context.reg((first >> 3) & 7U);
  const unsigned top = first >> 12;
  if (top == 0x6) {
    return {rn + ((first >> 6) & 0x1FU) * 4U, 4};
  }
  if (top == 0x8) {
    return {rn + ((first >> 6) & 0x1FU) * 2U, 2};
  }
  const unsigned op = (first >> 9) & 7U;
  const uint32_t address = rn + context.reg((first >> 6) & 7U);
  return {address, op == 0 || op == 4 ? 4U : 2U};
}

Access wide_single(uint32_t at, uint16_t first, uint16_t second, const CheckContext& context) {
  const uint32_t size = ((first >> 5) & 3U) == 2 ? 4U : 2U;
  const unsigned rn = first & 0xFU;
  if (rn == pc) {
    const uint32_t base = (at + 4U) & ~3U;
    const uint32_t offset = second & 0xFFFU;
    return {(first & (1U << 7)) != 0 ? base + offset : base - offset, size};
  }
  const uint32_t base = context.reg(rn);
  if ((first & (1U << 7)) != 0) {
    return {base + (second & 0xFFFU), size};
  }
  if ((second & (1U << 11)) != 0) {
    const uint32_t offset = second & 0xFFU;
    const bool index = (second & (1U << 10)) != 0;
    const bool add = (second & (1U << 9)) != 0;
    return {index ? (add ? base + offset : base - offset) : base, size};
  }
  if ((second & 0x0FC0U) == 0) {
    return {base + (context.reg(second & 0xFU) << ((second >> 4) & 3U)), size};
  }
  return {0, 1};  // not a form with an address to check
}

// CPACR CP10 (bits 21:20): 01 privileged access, 11 full access; 00 and the reserved 10 deny.
bool fpu_accessible(const CheckContext& context) {
  const uint32_t cp10 = (context.cpacr >> 20) & 3U;
  return cp10 == 3 || (cp10 == 1 && context.privileged);
}

}  // namespace

uint32_t instruction_fault(uint32_t address, uint16_t first, uint16_t second, uint8_t checks, uint8_t condition,
                           const CheckContext& context) {
  if ((checks & conditional) != 0 && !condition_passed(condition, context.xpsr)) {
    return 0;
  }
  if ((checks & floating_point) != 0 && !fpu_accessible(context)) {
    return fault_status::nocp;
  }
  if ((checks & divide) != 0) {
    return (context.ccr & ccr_div_0_trp) != 0 && context.reg(second & 0xFU) == 0 ? fault_status::divbyzero : 0;
  }
  if ((checks & aligned_always) != 0) {
    uint32_t mask = 3;
    if ((first & 0xFE40U) == 0xE840U && ((first >> 7) & 3U) == 1) {
      mask = 1;  // LDREXH/STREXH
    }
    const uint32_t base = is_32bit(first) ? context.reg(first & 0xFU) : context.reg((first >> 8) & 7U);
    return (base & mask) != 0 ? fault_status::unaligned : 0;
  }
  if ((checks & aligned_on_trap) != 0 && (context.ccr & ccr_unalign_trp) != 0) {
    const Access access =
        is_32bit(first) ? wide_single(address, first, second, context) : narrow_single(first, context);
    return (access.address & (access.size - 1U)) != 0 ? fault_status::unaligned : 0;
  }
  return 0;
}

bool may_write_memory(uint16_t first) {
  if (!is_32bit(first)) {
    const unsigned top5 = first >> 11;
    // 0101 0xx: STR, STRH, STRB (register; LDRSB with them); 0110 0, 0111 0, 1000 0: STR, STRB, STRH
    // (immediate); 1001 0: STR (SP-relative); 1100 0: STM; 1011 010x: PUSH
    return top5 == 0x0A || top5 == 0x0C || top5 == 0x0E || top5 == 0x10 || top5 == 0x12 || top5 == 0x18 ||
           (first & 0xFE00U) == 0xB400U;
  }
  const bool load = (first & (1U << 4)) != 0;  // L (bit 20 of the instruction)
  // 1110 100x: STM, STMDB, PUSH.W, STRD, STREX, STREXB, STREXH; 1111 100x: STR, STRB, STRH (and STRT);
  // 111x 110x: STC, VSTR, VSTM, VPUSH
  return !load && ((first & 0xFE00U) == 0xE800U || (first & 0xFE00U) == 0xF800U || (first & 0xEE00U) == 0xEC00U);
}

}  // namespace vboard
