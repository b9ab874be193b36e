#pragma once

#include <cstdint>
#include <functional>

namespace vboard {

// What the board must look at before a Thumb instruction executes, because the engine (Unicorn 2.0.1, QEMU 5)
// does not: the usage faults ARMv7-M defines for divide by zero, unaligned accesses and a coprocessor without
// access, and SEV, whose event register the engine does not keep. The run loop classifies each instruction once,
// when it first sees its block, and checks only the classified ones as they execute.
//
// Decided: the checks follow ARMv7-M. An instruction whose IT condition fails executes as a NOP and takes no
// fault. SP-based LDM/STM/LDRD/STRD/VLDM/VSTM/PUSH/POP and PC-relative literal loads are never checked for
// alignment: SP is word-aligned by construction (SP[1:0] read as zero) and the literal base is word-aligned.
// Not checked: the exclusive byte forms (no alignment), TBB/TBH, PLD/PLI hints.
namespace instruction_check {
inline constexpr uint8_t sev = 1U << 0;              // SEV: sets the event register
inline constexpr uint8_t divide = 1U << 1;           // SDIV/UDIV: DIVBYZERO with CCR.DIV_0_TRP
inline constexpr uint8_t aligned_always = 1U << 2;   // LDM/STM, LDRD/STRD, LDREX/STREX, VLDR/VSTR/VLDM/VSTM
inline constexpr uint8_t aligned_on_trap = 1U << 3;  // LDR/STR/LDRH/STRH/LDRSH: UNALIGNED with CCR.UNALIGN_TRP
inline constexpr uint8_t floating_point = 1U << 4;   // CP10/CP11: NOCP unless CPACR grants access
inline constexpr uint8_t conditional = 1U << 5;      // inside an IT block (the condition is kept beside)
}  // namespace instruction_check

// The checks an instruction needs (instruction_check bits, 0 for none); `second` is ignored for a 16-bit one.
[[nodiscard]] uint8_t classify_instruction(uint16_t first, uint16_t second);

// What the checks of one instruction need from the core and the SCB.
struct CheckContext {
  std::function<uint32_t(unsigned)> reg;  // R0-R15; R15 reads the instruction's address
  uint32_t xpsr = 0;                      // for the IT condition (N, Z, C, V)
  uint32_t ccr = 0;                       // SCB CCR: DIV_0_TRP, UNALIGN_TRP
  uint32_t cpacr = 0;                     // SCB CPACR: CP10, CP11
  bool privileged = true;
};

// The UFSR bits (fault_status) the instruction at `address` raises, 0 when it executes normally. `condition` is
// its IT condition (0-14) when `checks` has instruction_check::conditional.
[[nodiscard]] uint32_t instruction_fault(uint32_t address, uint16_t first, uint16_t second, uint8_t checks,
                                         uint8_t condition, const CheckContext& context);

[[nodiscard]] bool condition_passed(uint8_t condition, uint32_t xpsr);

// Whether the Thumb instruction that starts with `first` can write memory: every store form (STR, STRB, STRH,
// STRD, STREX*, STM, PUSH, VSTR, VSTM, VPUSH, STC). It errs on the side of a store: whole encoding classes
// whose L bit is clear count, whatever they hold besides (MCRR, unallocated encodings), and so does an
// instruction whose IT condition may fail. Only what the core itself writes counts; exception stacking is the
// board's.
[[nodiscard]] bool may_write_memory(uint16_t first);

}  // namespace vboard
