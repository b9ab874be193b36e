// System control space model (ARMv7-M ARM "System Control Space", Cortex-M7 TRM, PM0253): the NVIC, SCB, SysTick
// and FPU registers as views of the board's exception state, so software and the exception unit see one truth.
//
// Modelled: ISER/ICER/ISPR/ICPR/IABR/IPR and STIR for the 98 device interrupts; ICSR (pend set/clear for NMI,
// PendSV and SysTick, VECTACTIVE, VECTPENDING, RETTOBASE, ISRPENDING); VTOR; AIRCR with its VECTKEY (a write
// without 0x05FA is dropped and logged) for PRIGROUP and SYSRESETREQ; SHPR1-3; SHCSR fault enables with the
// active/pending bits read from the state; CFSR/HFSR as write-1-to-clear; MMFAR/BFAR; CPACR, CCR, SCR, FPCCR,
// FPCAR, FPDSCR, DEMCR as plain registers; SysTick CTRL/LOAD/VAL/CALIB as a register file (COUNTFLAG cleared by
// a read, VAL cleared by any write), counting in virtual time (systick.cpp).
// The identification block reads what the STM32F746's core reports (Cortex-M7 TRM "Identification registers",
// ARMv7-M ARM "CPUID scheme"): CPUID 0x410FC271, the r0p1 core this chip carries; ID_PFR0/1, ID_DFR0, ID_AFR0,
// ID_MMFR0-3, ID_ISAR0-4; CLIDR (separate instruction and data caches at level 1), CTR (8-word lines), CCSIDR
// as selected by CSSELR.InD (4 KB data cache, 4 ways; 4 KB instruction cache, 2 ways; 32-byte lines) and
// MVFR0-2 of the single-precision FPv5 unit (fpv5-sp-d16: single precision only, 16 double registers, square
// root, divide, FMA, the v5 conversions). All read-only but CSSELR.
// Not modelled: cache and branch-predictor
// maintenance, the MPU, CPACR enforcement (Unicorn's M7 runs VFP
// whatever CPACR says, so a missing CPACR write is not caught here).
// Decided: SYST_CSR resets to 0 (CLKSOURCE reads 0 until written; the HAL always writes it); SYST_CALIB reads
// 0x40000000 (no exact 10 ms value, SKEW set) since the STM32F7 leaves TENMS implementation-defined.

#include "periph/system/scs.hpp"

#include <string>

#include "base/hex.hpp"

namespace vboard {
namespace {

using namespace exception_number;

// ICSR bit positions, used in both directions: a write of a set bit pends the exception, and a
// read shows the same bit while it is pending. The clear bits act on writes alone and read as 0.
// NMI has a set bit here but no clear bit.
constexpr uint32_t icsr_nmipendset = 1U << 31;
constexpr uint32_t icsr_pendsvset = 1U << 28;
constexpr uint32_t icsr_pendsvclr = 1U << 27;
constexpr uint32_t icsr_pendstset = 1U << 26;
constexpr uint32_t icsr_pendstclr = 1U << 25;
constexpr uint32_t icsr_isrpending = 1U << 22;
constexpr uint32_t icsr_rettobase = 1U << 11;

// Bit n of word w stands for device interrupt 32 * w + n, moved up by first_irq to index the
// exception state. Word 1, bit 5 is interrupt 37, so exception first_irq + 37.
int irq_exception(uint32_t word, uint32_t bit) {
  return first_irq + static_cast<int>(word * 32 + bit);
}

// The upper bound is the one that matters to callers in this file: four 32-bit words cover 128
// interrupts and STIR can name 512, both more than the 98 there are. Each caller tests this before
// it touches the exception state.
bool irq_exists(int exception) {
  return exception >= first_irq && exception < exception_slots;
}

// A register whose 32 bits are one state bit per interrupt (ISER, ISPR, ...), read through `get`.
template <typename Get>
uint32_t gather_bits(uint32_t word, Get get) {
  uint32_t bits = 0;
  for (uint32_t bit = 0; bit < 32; ++bit) {
    const int exception = irq_exception(word, bit);
    // The existence test comes first so that `get` is not asked about a slot past the end. With 98
    // interrupts, word 3 yields just bits 0 and 1 (interrupts 96 and 97); its other bits read 0.
    if (irq_exists(exception) && get(exception)) {
      bits |= 1U << bit;
    }
  }
  return bits;
}

// The write side of gather_bits: calls `set` once for each 1 bit that names an existing interrupt,
// from bit 0 up. Zero bits cause no call, which is what lets separate set and clear registers
// change one interrupt without disturbing its neighbours.
template <typename Set>
void scatter_bits(uint32_t word, uint32_t ones, Set set) {
  for (uint32_t bit = 0; bit < 32; ++bit) {
    const int exception = irq_exception(word, bit);
    if ((ones & (1U << bit)) != 0 && irq_exists(exception)) {
      set(exception);
    }
  }
}

// Builds the register rows that SystemControlSpace hands to its base class. Plain registers are
// described by reset values and masks, while the rest forward writes to ctx_.exceptions and
// compute reads from it, so no second copy can drift from what the exception unit uses. The
// builder is a temporary that dies once build() returns, so row callbacks capture the context or
// the exception state, never `this`; both must outlive the rows.
class ScsTable {
 public:
  ScsTable(BoardContext& context, SysTickTimer& systick) : ctx_(context), systick_(systick) {}

  // Offsets count from the base of the system control space at 0xE000E000, so 0xD04 is address
  // 0xE000ED04. Rows with `.writable = 0` and a pre_write callback are still writable by software:
  // the callback does the work on the exception state and returns 0, leaving nothing to store in
  // the row.
  std::vector<RegisterRow> build() {
    std::vector<RegisterRow> table;
    // A value of 3 means four words of interrupt lines (3 + 1), in step with the four NVIC banks
    // added below; change both together.
    table.push_back({.name = "ICTR", .offset = 0x004, .reset = 0x3, .writable = 0});
    table.push_back({.name = "ACTLR", .offset = 0x008, .reset = 0, .writable = 0x00003E07});
    add_systick(table);
    for (uint32_t word = 0; word < 4; ++word) {
      add_nvic_bank(table, word);
    }
    // Four interrupts to a word: 25 words hold 100 fields, enough for 98 interrupts. IPR24 starts
    // at interrupt 96, so its upper two fields have no interrupt behind them and rely on the
    // valid() test in add_priority_word.
    for (uint32_t word = 0; word < 25; ++word) {
      add_priority_word(table, "IPR" + std::to_string(word), 0x400 + 4 * word, first_irq + static_cast<int>(4 * word));
    }
    table.push_back(stir());
    table.push_back({.name = "CPUID", .offset = 0xD00, .reset = 0x410FC271, .writable = 0});
    table.push_back(icsr());
    // VTOR keeps its value in the row and copies it to the exception state after each write. The
    // mask drops the low seven bits, so the table base is a multiple of 128: a write of 0x08000123
    // gives 0x08000100.
    table.push_back(
        {.name = "VTOR",
         .offset = 0xD08,
         .writable = 0xFFFFFF80,
         .post_write = [ctx = &ctx_](RegisterBlock&, uint32_t, uint32_t now) { ctx->exceptions.vtor = now; }});
    table.push_back(aircr());
    table.push_back({.name = "SCR", .offset = 0xD10, .writable = 0x16});
    table.push_back({.name = "CCR", .offset = 0xD14, .reset = 0x00040200, .writable = 0x0007031B});
    add_priority_word(table, "SHPR1", 0xD18, mem_manage);
    // The literals 8 and 12 are exception numbers, like mem_manage above. The top byte of SHPR2 is
    // therefore SVCall (11), and the upper two bytes of SHPR3 are PendSV (14) and SysTick (15).
    add_priority_word(table, "SHPR2", 0xD1C, 8);
    add_priority_word(table, "SHPR3", 0xD20, 12);
    table.push_back(shcsr());
    // The pointer to member picks the field, so CFSR and HFSR share one write-1-to-clear builder
    // and MMFAR and BFAR share one plain-store builder.
    table.push_back(fault_status_register("CFSR", 0xD28, &ExceptionState::cfsr));
    table.push_back(fault_status_register("HFSR", 0xD2C, &ExceptionState::hfsr));
    table.push_back({.name = "DFSR", .offset = 0xD30, .writable = 0, .w1c = 0x1F});
    table.push_back(fault_address_register("MMFAR", 0xD34, &ExceptionState::mmfar));
    table.push_back(fault_address_register("BFAR", 0xD38, &ExceptionState::bfar));
    table.push_back({.name = "AFSR", .offset = 0xD3C, .writable = 0, .w1c = 0xFFFFFFFF});
    add_identification(table);
    table.push_back({.name = "CPACR", .offset = 0xD88, .writable = 0x00F00000});
    table.push_back({.name = "DEMCR", .offset = 0xDFC, .writable = 0x010F07F1});
    table.push_back({.name = "FPCCR", .offset = 0xF34, .reset = 0xC0000000, .writable = 0xC0000000});
    table.push_back({.name = "FPCAR", .offset = 0xF38, .writable = 0xFFFFFFF8});
    table.push_back({.name = "FPDSCR", .offset = 0xF3C, .writable = 0x07C00000});
    table.push_back({.name = "MVFR0", .offset = 0xF40, .reset = 0x10110021, .writable = 0});
    table.push_back({.name = "MVFR1", .offset = 0xF44, .reset = 0x11000011, .writable = 0});
    table.push_back({.name = "MVFR2", .offset = 0xF48, .reset = 0x00000040, .writable = 0});
    return table;
  }

 private:
  static void add_identification(std::vector<RegisterRow>& table) {
    struct Id {
      const char* name;
      uint32_t offset;
      uint32_t value;
    };
    static constexpr Id ids[] = {
        {"ID_PFR0", 0xD40, 0x00000030},  {"ID_PFR1", 0xD44, 0x00000200},  {"ID_DFR0", 0xD48, 0x00100000},
        {"ID_AFR0", 0xD4C, 0x00000000},  {"ID_MMFR0", 0xD50, 0x00101030}, {"ID_MMFR1", 0xD54, 0x00000000},
        {"ID_MMFR2", 0xD58, 0x01000000}, {"ID_MMFR3", 0xD5C, 0x00000000}, {"ID_ISAR0", 0xD60, 0x01101110},
        {"ID_ISAR1", 0xD64, 0x02112000}, {"ID_ISAR2", 0xD68, 0x20232231}, {"ID_ISAR3", 0xD6C, 0x01111131},
        {"ID_ISAR4", 0xD70, 0x01310132}, {"CLIDR", 0xD78, 0x09000003},    {"CTR", 0xD7C, 0x8303C003},
    };
    // These rows have no callbacks: the reset value is the whole register, and the zero write mask
    // keeps it constant.
    for (const auto& id : ids) {
      table.push_back({.name = id.name, .offset = id.offset, .reset = id.value, .writable = 0});
    }
    // CSSELR.InD picks the cache CCSIDR describes; Level reads 0, the only level there is.
    table.push_back(
        {.name = "CCSIDR", .offset = 0xD80, .writable = 0, .read_value = [](const RegisterBlock& block, uint32_t) {
           // The set and way fields hold the count minus one: 0x1F from bit 13 up is 32 sets and 3
           // from bit 3 up is 4 ways, and 32 * 4 * 32 bytes gives 4 KB. The instruction cache
           // value holds 63 and 1, and 64 * 2 * 32 bytes is 4 KB as well.
           constexpr uint32_t data_cache = 0xF003E019;         // 32 sets, 4 ways, 8 words a line
           constexpr uint32_t instruction_cache = 0xF007E009;  // 64 sets, 2 ways, 8 words a line
           // CSSELR is looked up by name at each read, so the row below must keep that name.
           // Software has to write CSSELR before it reads CCSIDR, or it gets the geometry of
           // whichever cache was selected last.
           return (block.value("CSSELR") & 1U) != 0 ? instruction_cache : data_cache;
         }});
    table.push_back({.name = "CSSELR", .offset = 0xD84, .writable = 0x1});
  }

  // The timer describes its own registers; they are moved into this table so that SysTick is
  // decoded in the same block as the NVIC and SCB.
  void add_systick(std::vector<RegisterRow>& table) {
    for (auto& row : systick_.registers()) {
      table.push_back(std::move(row));
    }
  }

  // Adds the five registers that cover one group of 32 interrupts. Set and clear registers are two
  // ways to write the same state, so ISER and ICER share one read callback and ISPR and ICPR share
  // the other: after 0x6 to ISER0 and 0x2 to ICER0, both read bit 2 set and bit 1 clear.
  void add_nvic_bank(std::vector<RegisterRow>& table, uint32_t word) {
    auto& state = ctx_.exceptions;
    const auto index = std::to_string(word);
    auto enabled = [&state, word](const RegisterBlock&, uint32_t) {
      return gather_bits(word, [&state](int e) { return state.enabled(e); });
    };
    auto pending = [&state, word](const RegisterBlock&, uint32_t) {
      return gather_bits(word, [&state](int e) { return state.pending(e); });
    };
    table.push_back({.name = "ISER" + index,
                     .offset = 0x100 + 4 * word,
                     .writable = 0,
                     .pre_write = action(word, [&state](int e) { state.set_enabled(e, true); }),
                     .read_value = enabled});
    table.push_back({.name = "ICER" + index,
                     .offset = 0x180 + 4 * word,
                     .writable = 0,
                     .pre_write = action(word, [&state](int e) { state.set_enabled(e, false); }),
                     .read_value = enabled});
    table.push_back({.name = "ISPR" + index,
                     .offset = 0x200 + 4 * word,
                     .writable = 0,
                     .pre_write = action(word, [&state](int e) { state.set_pending(e, true); }),
                     .read_value = pending});
    table.push_back({.name = "ICPR" + index,
                     .offset = 0x280 + 4 * word,
                     .writable = 0,
                     .pre_write = action(word, [&state](int e) { state.set_pending(e, false); }),
                     .read_value = pending});
    // No pre_write here: the active state follows exception entry and return, and software can
    // only look at it.
    table.push_back({.name = "IABR" + index,
                     .offset = 0x300 + 4 * word,
                     .writable = 0,
                     .read_value = [&state, word](const RegisterBlock&, uint32_t) {
                       return gather_bits(word, [&state](int e) { return state.active(e); });
                     }});
  }

  // Makes the write callback for a set or clear register: applies `change` to each interrupt whose
  // bit is 1, then reports once for the whole word through exceptions_changed(). `change` and
  // `word` are captured by value because the callback outlives this call.
  template <typename Change>
  std::function<uint32_t(RegisterBlock&, uint32_t, uint32_t)> action(uint32_t word, Change change) {
    return [ctx = &ctx_, word, change](RegisterBlock&, uint32_t value, uint32_t) {
      scatter_bits(word, value, change);
      ctx->exceptions_changed();
      return 0U;
    };
  }

  // Four 8-bit priority fields, for exceptions first..first+3.
  void add_priority_word(std::vector<RegisterRow>& table, std::string name, uint32_t offset, int first) {
    auto& state = ctx_.exceptions;
    table.push_back({.name = std::move(name),
                     .offset = offset,
                     .writable = 0,
                     .pre_write =
                         [ctx = &ctx_, &state, first](RegisterBlock&, uint32_t value, uint32_t lanes) {
                           for (int byte = 0; byte < 4; ++byte) {
                             const int exception = first + byte;
                             // `lanes` marks the bytes the access really wrote. A byte store to
                             // the second byte of IPR1 has lanes 0x0000FF00, so only exception
                             // first_irq + 5 changes; without this test the three neighbours would
                             // take priorities from bytes the guest never wrote. Fields with no
                             // valid exception are passed over too, and read as 0 below.
                             if ((lanes & (0xFFU << (8 * byte))) == 0 || !ExceptionState::valid(exception)) {
                               continue;
                             }
                             state.set_priority_field(exception, static_cast<uint8_t>(value >> (8 * byte)));
                           }
                           // A new priority can change which pending exception comes first, so it
                           // is reported just like a new pending bit.
                           ctx->exceptions_changed();
                           return 0U;
                         },
                     .read_value =
                         [&state, first](const RegisterBlock&, uint32_t) {
                           uint32_t word = 0;
                           for (int byte = 0; byte < 4; ++byte) {
                             const int exception = first + byte;
                             if (ExceptionState::valid(exception)) {
                               word |= static_cast<uint32_t>(state.priority_field(exception)) << (8 * byte);
                             }
                           }
                           return word;
                         }});
  }

  // STIR pends one interrupt by number rather than by bit: writing 37 has the same effect as
  // writing bit 5 of ISPR1. Numbers beyond the last interrupt are dropped without a report.
  RegisterRow stir() {
    return {.name = "STIR",
            .offset = 0xF00,
            .writable = 0,
            .pre_write =
                [ctx = &ctx_](RegisterBlock&, uint32_t value, uint32_t) {
                  const int exception = first_irq + static_cast<int>(value & 0x1FFU);
                  if (irq_exists(exception)) {
                    ctx->exceptions.set_pending(exception, true);
                    ctx->exceptions_changed();
                  }
                  return 0U;
                },
            .read_value = [](const RegisterBlock&, uint32_t) { return 0U; }};
  }

  RegisterRow icsr() {
    auto& state = ctx_.exceptions;
    return {.name = "ICSR",
            .offset = 0xD04,
            .writable = 0,
            .pre_write =
                [ctx = &ctx_, &state](RegisterBlock&, uint32_t value, uint32_t) {
                  if ((value & icsr_nmipendset) != 0) {
                    state.set_pending(nmi, true);
                  }
                  // When a write carries both the set and the clear bit, set wins. The same rule
                  // holds for SysTick below, where `systick` is the exception number and not the
                  // timer. A write with none of these bits leaves all pending state as it was.
                  if ((value & icsr_pendsvset) != 0) {
                    state.set_pending(pendsv, true);
                  } else if ((value & icsr_pendsvclr) != 0) {
                    state.set_pending(pendsv, false);
                  }
                  if ((value & icsr_pendstset) != 0) {
                    state.set_pending(systick, true);
                  } else if ((value & icsr_pendstclr) != 0) {
                    state.set_pending(systick, false);
                  }
                  ctx->exceptions_changed();
                  return 0U;
                },
            .read_value =
                [&state](const RegisterBlock&, uint32_t) {
                  uint32_t value = 0;
                  int active_count = 0;
                  int vect_active = 0;
                  // The scan starts at 1 because exception 0 does not exist, which leaves 0 free
                  // to mean that nothing is active (thread mode). The second scan uses 0 in the
                  // same way for nothing pending.
                  for (int e = 1; e < exception_slots; ++e) {
                    if (state.active(e)) {
                      ++active_count;
                      vect_active = e;  // the highest-numbered active stands in for the current one
                    }
                  }
                  value |= static_cast<uint32_t>(vect_active);
                  // Set with no active exception as well as with exactly one: in both cases no
                  // other handler is waiting underneath. Two nested handlers clear it.
                  if (active_count <= 1) {
                    value |= icsr_rettobase;
                  }
                  int highest_pending = 0;
                  bool irq_pending = false;
                  for (int e = 1; e < exception_slots; ++e) {
                    if (!state.pending(e)) {
                      continue;
                    }
                    // Counts device interrupts alone: a pending SysTick or PendSV shows in its own
                    // bit and leaves ISRPENDING at 0.
                    irq_pending = irq_pending || e >= first_irq;
                    if (highest_pending == 0 || state.group_priority(e) < state.group_priority(highest_pending)) {
                      highest_pending = e;
                    }
                  }
                  value |= static_cast<uint32_t>(highest_pending) << 12;
                  value |= irq_pending ? icsr_isrpending : 0U;
                  value |= state.pending(nmi) ? icsr_nmipendset : 0U;
                  value |= state.pending(pendsv) ? icsr_pendsvset : 0U;
                  value |= state.pending(systick) ? icsr_pendstset : 0U;
                  return value;
                }};
  }

  RegisterRow aircr() {
    auto& state = ctx_.exceptions;
    return {
        .name = "AIRCR",
        .offset = 0xD0C,
        .writable = 0,
        .pre_write =
            [ctx = &ctx_, &state](RegisterBlock& block, uint32_t value, uint32_t lanes) {
              // The key must arrive in the same 32-bit access, so byte and halfword writes are
              // refused whatever they hold. The register reads back 0xFA05 in its upper half, not
              // the key, so a read-modify-write that fails to replace those bits is dropped as
              // well.
              if (lanes != 0xFFFFFFFFU || (value >> 16) != 0x05FAU) {
                block.log().guest_error("SCS.AIRCR: write of " + hex32(value) + " without VECTKEY 0x05FA is ignored");
                return 0U;
              }
              // PRIGROUP is taken from every accepted write, including one meant only to request a
              // reset: 0x05FA0004 sets it to 0 before the reset, while 0x05FA0300 sets it to 3 and
              // then reads back as 0xFA050300.
              state.set_prigroup((value >> 8) & 7U);
              ctx->exceptions_changed();
              if ((value & (1U << 2)) != 0) {
                ctx->system_reset();
              }
              return 0U;
            },
        .read_value = [&state](const RegisterBlock&, uint32_t) { return 0xFA050000U | (state.prigroup() << 8); }};
  }

  RegisterRow shcsr() {
    auto& state = ctx_.exceptions;
    return {.name = "SHCSR",
            .offset = 0xD24,
            .writable = 0,
            .pre_write =
                [ctx = &ctx_, &state](RegisterBlock&, uint32_t value, uint32_t lanes) {
                  // The three enables share byte 2, so they change only when the access covers it;
                  // a byte store elsewhere in SHCSR would otherwise switch them off. Writing
                  // 0x00070000 enables all three. The active and pending bits in a written value
                  // are ignored.
                  if ((lanes & 0x00FF0000U) != 0) {
                    state.set_enabled(mem_manage, (value & (1U << 16)) != 0);
                    state.set_enabled(bus_fault, (value & (1U << 17)) != 0);
                    state.set_enabled(usage_fault, (value & (1U << 18)) != 0);
                  }
                  ctx->exceptions_changed();
                  return 0U;
                },
            .read_value =
                [&state](const RegisterBlock&, uint32_t) {
                  uint32_t value = 0;
                  const auto bit = [&value](bool on, int position) { value |= on ? (1U << position) : 0U; };
                  bit(state.active(mem_manage), 0);
                  bit(state.active(bus_fault), 1);
                  bit(state.active(usage_fault), 3);
                  bit(state.active(svcall), 7);
                  bit(state.active(debug_monitor), 8);
                  bit(state.active(pendsv), 10);
                  bit(state.active(systick), 11);
                  // The pending bits run in a different order from the active and enable bits:
                  // usage fault comes before memory management and bus fault. Keep the positions
                  // explicit rather than deriving them from exception numbers.
                  bit(state.pending(usage_fault), 12);
                  bit(state.pending(mem_manage), 13);
                  bit(state.pending(bus_fault), 14);
                  bit(state.pending(svcall), 15);
                  bit(state.enabled(mem_manage), 16);
                  bit(state.enabled(bus_fault), 17);
                  bit(state.enabled(usage_fault), 18);
                  return value;
                }};
  }

  RegisterRow fault_status_register(std::string name, uint32_t offset, uint32_t ExceptionState::*field) {
    auto& state = ctx_.exceptions;
    return {.name = std::move(name),
            .offset = offset,
            .writable = 0,
            .pre_write =
                [&state, field](RegisterBlock&, uint32_t value, uint32_t) {
                  // With 0x8200 in the field, writing 0x0200 leaves 0x8000, and writing back the
                  // value just read clears every bit that was seen. Clearing status does not
                  // unpend the fault, so there is no call to exceptions_changed().
                  state.*field &= ~value;  // write-1-to-clear
                  return 0U;
                },
            .read_value = [&state, field](const RegisterBlock&, uint32_t) { return state.*field; }};
  }

  RegisterRow fault_address_register(std::string name, uint32_t offset, uint32_t ExceptionState::*field) {
    auto& state = ctx_.exceptions;
    return {.name = std::move(name),
            .offset = offset,
            .writable = 0,
            .pre_write =
                [&state, field](RegisterBlock&, uint32_t value, uint32_t) {
                  state.*field = value;
                  return 0U;
                },
            .read_value = [&state, field](const RegisterBlock&, uint32_t) { return state.*field; }};
  }

  BoardContext& ctx_;
  SysTickTimer& systick_;
};

}  // namespace

// Creates the timer first and delegates, because the register table passed to the base class needs
// a live SysTickTimer before any member of this class exists.
SystemControlSpace::SystemControlSpace(BoardContext& context)
    : SystemControlSpace(context, std::make_unique<SysTickTimer>(context)) {}

// The base class is initialised before the members, so `*systick` is still valid while the table
// is built and is moved into systick_ only afterwards. Moving the unique_ptr leaves the timer at
// the same address, so references to it stay good.
SystemControlSpace::SystemControlSpace(BoardContext& context, std::unique_ptr<SysTickTimer> systick)
    : RegisterPeripheral("SCS", ScsTable(context, *systick).build(), context.log),
      context_(context),
      systick_(std::move(systick)) {}

void SystemControlSpace::reset(ResetKind kind) {
  // The exception state itself is reset by the board with the core; here only the plain registers.
  RegisterPeripheral::reset(kind);
  // The timer has state of its own outside the register block, which resetting the rows does not
  // reach.
  systick_->reset();
}

}  // namespace vboard
