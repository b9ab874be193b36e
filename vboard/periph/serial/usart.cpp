// USART model (USART1-UART8) in asynchronous mode: the register file with its reset values and enable rules,
// the enable acknowledges, and a transmitter that sends each byte at the rate BRR, OVER8 and the kernel clock
// the RCC model selects (DCKCFGR2 USARTxSEL) give, in virtual time.
//
// Modelled: CR1, CR2, CR3, BRR, GTPR, RTOR, RQR (RXFRQ, TXFRQ), ISR (reset TXE and TC), ICR (write 1 to clear),
// RDR (a read clears RXNE), TDR. The fields the manual lets change only while UE = 0 (CR1 M, OVER8, PCE, PS,
// WAKE, DEAT, DEDT; CR2 but RTOEN and LBDIE; CR3 IREN ... SCARCNT; BRR) keep their value on a write while UE is
// set, and the write is a guest error. Clearing UE stops everything and puts ISR back to its reset value.
// TEACK and REACK set two bit times after TE / RE are set with UE (the manual gives no figure; "a few bit
// times" of the transmitter's idle preamble). Setting TE (with UE) first sends an idle frame, a whole frame of
// ones, stop bits included (RM0385 "Character transmission procedure": setting TE "sends an idle frame as first
// transmission"); TE set again while a frame is going out queues the idle frame after it. An idle frame is no
// data: it is not kept as a sent frame and leaves TC alone, but it holds the shift register, so the first byte
// waits in TDR (TXE clear) until it has gone and its TC comes one idle frame later. A write to TDR clears TC
// (ISR TC: "cleared ... by a write to the USART_TDR register"). A byte written to TDR moves to the shift
// register when it is free (TXE stays set), or waits in TDR (TXE clear) until the frame before it ends; a frame
// lasts start bit, word (7, 8 or 9 bits, parity included), stop bits (0.5 to 2) at the bit time BRR / f_ck (16-times
// oversampling) or USARTDIV / (2 f_ck) (8-times, USARTDIV = BRR[15:4] << 4 | BRR[2:0] << 1). TC sets when the
// last frame ends with TDR empty. Each frame is kept with its start and end time for captures. A byte written
// to TDR while TXE is clear overwrites the waiting one (guest error, as it loses data); one written before TE
// waits until the transmitter is acknowledged. The receiver takes frames from the board side (`receive`).
// Enabling with BRR below 16 or without a kernel clock is a guest error: the USART cannot run.
// The interrupt line is TXE/TXEIE, TC/TCIE, RXNE or ORE with RXNEIE, IDLE/IDLEIE, PE/PEIE, level-sensitive.
// Not modelled: the pins' levels, synchronous, LIN, smartcard, IrDA, half-duplex, auto baud rate, modbus, DMA.
// Decided: a rate change (BRR or kernel clock) takes effect at the next frame.

#include "periph/serial/usart.hpp"

#include <array>

#include "base/hex.hpp"

namespace vboard {
namespace {

constexpr uint32_t cr1_ue = 1U << 0;
constexpr uint32_t cr1_re = 1U << 2;
constexpr uint32_t cr1_te = 1U << 3;
constexpr uint32_t cr1_idleie = 1U << 4;
constexpr uint32_t cr1_rxneie = 1U << 5;
constexpr uint32_t cr1_tcie = 1U << 6;
constexpr uint32_t cr1_txeie = 1U << 7;
constexpr uint32_t cr1_peie = 1U << 8;
constexpr uint32_t cr1_pce = 1U << 10;
constexpr uint32_t cr1_m0 = 1U << 12;
constexpr uint32_t cr1_over8 = 1U << 15;
constexpr uint32_t cr1_m1 = 1U << 28;
constexpr uint32_t cr1_locked = 0x13FF9E00;
constexpr uint32_t cr2_locked = 0xFF7FFF30;
constexpr uint32_t cr3_onebit = 1U << 11;
constexpr uint32_t cr3_ovrdis = 1U << 12;
constexpr uint32_t cr3_locked = 0x000EFB3E;
constexpr uint32_t isr_pe = 1U << 0;
constexpr uint32_t isr_ore = 1U << 3;
constexpr uint32_t isr_idle = 1U << 4;
constexpr uint32_t isr_rxne = 1U << 5;
constexpr uint32_t isr_tc = 1U << 6;
constexpr uint32_t isr_txe = 1U << 7;
constexpr uint32_t isr_teack = 1U << 21;
constexpr uint32_t isr_reack = 1U << 22;
constexpr uint32_t isr_reset = isr_txe | isr_tc;
constexpr uint32_t icr_clearable = 0x00021B5F;
constexpr uint32_t rqr_rxfrq = 1U << 3;
constexpr uint32_t rqr_txfrq = 1U << 4;
constexpr uint64_t acknowledge_half_bits = 4;  // two bit times

// BRR as a count of kernel clocks per bit, doubled so that 8-times oversampling stays whole.
uint64_t bit_clocks_x2(uint32_t brr, bool over8) {
  if (!over8) {
    return 2ULL * brr;
  }
  return ((brr & 0xFFF0U) | ((brr & 0x7U) << 1));
}

bool divider_valid(uint32_t brr, bool over8) {
  return bit_clocks_x2(brr, over8) >= (over8 ? 16U : 32U);
}

}  // namespace

double usart_baud(uint32_t brr, bool over8, uint64_t kernel_hz) {
  if (kernel_hz == 0 || !divider_valid(brr, over8)) {
    return 0;
  }
  return 2.0 * static_cast<double>(kernel_hz) / static_cast<double>(bit_clocks_x2(brr, over8));
}

double usart_tolerance_percent(int word_bits, bool over8, bool onebit, bool fraction_zero) {
  // Rows: 8, 9, 7 data bits (M = 00, 01, 10); columns: OVER8 0 / ONEBIT 0, 0/1, 1/0, 1/1.
  static constexpr std::array<std::array<double, 4>, 3> whole{
      {{3.75, 4.375, 2.50, 3.75}, {3.41, 3.97, 2.27, 3.41}, {4.16, 4.86, 2.77, 4.16}}};
  static constexpr std::array<std::array<double, 4>, 3> fractional{
      {{3.33, 3.88, 2.00, 3.00}, {3.03, 3.53, 1.82, 2.73}, {3.7, 4.31, 2.22, 3.33}}};
  const size_t row = word_bits == 9 ? 1 : (word_bits == 7 ? 2 : 0);
  const size_t column = (over8 ? 2 : 0) + (onebit ? 1 : 0);
  return fraction_zero ? whole[row][column] : fractional[row][column];
}

namespace {

// RM0385 field names of the registers.
const FieldNames& usart_fields() {
  static const FieldNames names{
      {"CR1", {{"UE", 0},     {"RE", 2},       {"TE", 3},       {"IDLEIE", 4}, {"RXNEIE", 5}, {"TCIE", 6}, {"TXEIE", 7},
               {"PEIE", 8},   {"PS", 9},       {"PCE", 10},     {"WAKE", 11},  {"M0", 12},    {"MME", 13}, {"CMIE", 14},
               {"OVER8", 15}, {"DEDT", 16, 5}, {"DEAT", 21, 5}, {"RTOIE", 26}, {"EOBIE", 27}, {"M1", 28}}},
      {"CR2",
       {{"ADDM7", 4},
        {"LBDL", 5},
        {"LBDIE", 6},
        {"LBCL", 8},
        {"CPHA", 9},
        {"CPOL", 10},
        {"CLKEN", 11},
        {"STOP", 12, 2},
        {"LINEN", 14},
        {"SWAP", 15},
        {"RXINV", 16},
        {"TXINV", 17},
        {"DATAINV", 18},
        {"MSBFIRST", 19},
        {"ABREN", 20},
        {"ABRMOD", 21, 2},
        {"RTOEN", 23},
        {"ADD", 24, 8}}},
      {"CR3",
       {{"EIE", 0},
        {"IREN", 1},
        {"IRLP", 2},
        {"HDSEL", 3},
        {"NACK", 4},
        {"SCEN", 5},
        {"DMAR", 6},
        {"DMAT", 7},
        {"RTSE", 8},
        {"CTSE", 9},
        {"CTSIE", 10},
        {"ONEBIT", 11},
        {"OVRDIS", 12},
        {"DDRE", 13},
        {"DEM", 14},
        {"DEP", 15},
        {"SCARCNT", 17, 3}}},
      {"BRR", {{"BRR", 0, 16}}},
      {"GTPR", {{"PSC", 0, 8}, {"GT", 8, 8}}},
      {"RTOR", {{"RTO", 0, 24}, {"BLEN", 24, 8}}},
      {"RQR", {{"ABRRQ", 0}, {"SBKRQ", 1}, {"MMRQ", 2}, {"RXFRQ", 3}, {"TXFRQ", 4}}},
      {"ISR", {{"PE", 0},    {"FE", 1},    {"NF", 2},    {"ORE", 3},   {"IDLE", 4},  {"RXNE", 5},   {"TC", 6},
               {"TXE", 7},   {"LBDF", 8},  {"CTSIF", 9}, {"CTS", 10},  {"RTOF", 11}, {"EOBF", 12},  {"ABRE", 14},
               {"ABRF", 15}, {"BUSY", 16}, {"CMF", 17},  {"SBKF", 18}, {"RWU", 19},  {"TEACK", 21}, {"REACK", 22}}},
      {"ICR",
       {{"PECF", 0},
        {"FECF", 1},
        {"NCF", 2},
        {"ORECF", 3},
        {"IDLECF", 4},
        {"TCCF", 6},
        {"LBDCF", 8},
        {"CTSCF", 9},
        {"RTOCF", 11},
        {"EOBCF", 12},
        {"CMCF", 17}}},
      {"RDR", {{"RDR", 0, 9}}},
      {"TDR", {{"TDR", 0, 9}}},
  };
  return names;
}

}  // namespace

std::vector<RegisterRow> Usart::register_table(Usart* self) {
  // CR1 to BRR: the fields in `locked` keep their value while UE is set.
  const auto locked_while_enabled = [self](const char* name, uint32_t locked) {
    return [self, name, locked](RegisterBlock& block, uint32_t value, uint32_t) {
      const bool on = (block.value("CR1") & cr1_ue) != 0;
      return on ? self->guard_enabled(name, block.value(name), value, locked) : value;
    };
  };
  return {
      {.name = "CR1",
       .offset = 0x00,
       .writable = 0x1FFFFFFD,
       .pre_write = locked_while_enabled("CR1", cr1_locked),
       .post_write = [self](RegisterBlock&, uint32_t old_value,
                            uint32_t new_value) { self->on_cr1(old_value, new_value); }},
      {.name = "CR2", .offset = 0x04, .writable = 0xFFFFFF70, .pre_write = locked_while_enabled("CR2", cr2_locked)},
      {.name = "CR3", .offset = 0x08, .writable = 0x000EFFFF, .pre_write = locked_while_enabled("CR3", cr3_locked)},
      {.name = "BRR", .offset = 0x0C, .writable = 0x0000FFFF, .pre_write = locked_while_enabled("BRR", 0xFFFF)},
      {.name = "GTPR", .offset = 0x10, .writable = 0x0000FFFF},
      {.name = "RTOR", .offset = 0x14, .writable = 0xFFFFFFFF},
      {.name = "RQR",
       .offset = 0x18,
       .writable = 0,
       .pre_write =
           [self](RegisterBlock&, uint32_t value, uint32_t) {
             if ((value & rqr_rxfrq) != 0) {
               self->set_isr(isr_rxne, false);
             }
             if ((value & rqr_txfrq) != 0 && (self->regs_.value("ISR") & isr_txe) == 0) {
               self->set_isr(isr_txe, true);  // the byte waiting in TDR is dropped
             }
             return 0U;
           }},
      {.name = "ISR", .offset = 0x1C, .reset = isr_reset, .writable = 0},
      {.name = "ICR",
       .offset = 0x20,
       .writable = 0,
       .pre_write =
           [self](RegisterBlock&, uint32_t value, uint32_t) {
             self->set_isr(value & icr_clearable, false);
             return 0U;
           }},
      {.name = "RDR",
       .offset = 0x24,
       .writable = 0,
       .post_read = [self](RegisterBlock&, uint32_t) { self->set_isr(isr_rxne, false); }},
      {.name = "TDR",
       .offset = 0x28,
       .writable = 0x000001FF,
       .post_write = [self](RegisterBlock&, uint32_t, uint32_t new_value) { self->write_tdr(new_value); }},
  };
}

Usart::Usart(const char* name, int irq, BoardContext& context)
    : RegisterPeripheral(name, with_fields(register_table(this), usart_fields()), context.log),
      context_(context),
      irq_(irq) {}

FaultList Usart::faults(std::string_view instance) {
  struct Own {
    std::string_view instance;
    std::string_view name;
    std::string_view effect;
  };
  static constexpr std::array<Own, 8> own{{
      {"USART1", "usart1-no-teack", "USART1's transmitter never acknowledges its enable: ISR TEACK stays clear"},
      {"USART2", "usart2-no-teack", "USART2's transmitter never acknowledges its enable: ISR TEACK stays clear"},
      {"USART3", "usart3-no-teack", "USART3's transmitter never acknowledges its enable: ISR TEACK stays clear"},
      {"UART4", "uart4-no-teack", "UART4's transmitter never acknowledges its enable: ISR TEACK stays clear"},
      {"UART5", "uart5-no-teack", "UART5's transmitter never acknowledges its enable: ISR TEACK stays clear"},
      {"USART6", "usart6-no-teack", "USART6's transmitter never acknowledges its enable: ISR TEACK stays clear"},
      {"UART7", "uart7-no-teack", "UART7's transmitter never acknowledges its enable: ISR TEACK stays clear"},
      {"UART8", "uart8-no-teack", "UART8's transmitter never acknowledges its enable: ISR TEACK stays clear"},
  }};
  FaultList faults{{"usart-no-teack", "no USART's transmitter acknowledges its enable: ISR TEACK stays clear"}};
  for (const auto& entry : own) {
    if (entry.instance == instance) {
      faults.push_back({entry.name, entry.effect});
    }
  }
  return faults;
}

void Usart::inject_fault(std::string_view name) {
  if (name.size() > 9 && name.substr(name.size() - 9) == "-no-teack") {
    no_teack_ = true;
  }
}

void Usart::reset(ResetKind kind) {
  teack_event_ = reack_event_ = frame_event_ = 0;  // the board clears its event queue with every reset
  shifting_ = false;
  idle_frame_ = false;
  idle_queued_ = false;
  frames_sent_ = 0;
  RegisterPeripheral::reset(kind);
}

void Usart::update_irq() {
  const uint32_t isr = regs_.value("ISR");
  const uint32_t cr1 = regs_.value("CR1");
  const bool line =
      ((isr & isr_txe) != 0 && (cr1 & cr1_txeie) != 0) || ((isr & isr_tc) != 0 && (cr1 & cr1_tcie) != 0) ||
      ((isr & (isr_rxne | isr_ore)) != 0 && (cr1 & cr1_rxneie) != 0) ||
      ((isr & isr_idle) != 0 && (cr1 & cr1_idleie) != 0) || ((isr & isr_pe) != 0 && (cr1 & cr1_peie) != 0);
  context_.set_irq_line(irq_, line, this);
}

uint32_t Usart::guard_enabled(const char* reg, uint32_t old_value, uint32_t value, uint32_t locked) {
  if (((old_value ^ value) & locked) != 0) {
    context_.log.guest_error(name() + ": " + reg + " write of " + hex32(value) +
                             " changes bits that take a write only while the USART is disabled (UE); they keep "
                             "their value");
  }
  return (value & ~locked) | (old_value & locked);
}

uint64_t Usart::kernel_hz() const {
  const auto found = context_.clocks.tree.kernel_hz.find(name());
  return found == context_.clocks.tree.kernel_hz.end() ? 0 : found->second;
}

bool Usart::enabled() const {
  return (regs_.value("CR1") & cr1_ue) != 0;
}

double Usart::baud() const {
  return usart_baud(regs_.value("BRR"), (regs_.value("CR1") & cr1_over8) != 0, kernel_hz());
}

int Usart::word_bits() const {
  const uint32_t cr1 = regs_.value("CR1");
  if ((cr1 & cr1_m1) != 0) {
    return 7;
  }
  return (cr1 & cr1_m0) != 0 ? 9 : 8;
}

double Usart::tolerance_percent() const {
  const uint32_t cr1 = regs_.value("CR1");
  const uint32_t brr = regs_.value("BRR");
  return usart_tolerance_percent(word_bits(), (cr1 & cr1_over8) != 0, (regs_.value("CR3") & cr3_onebit) != 0,
                                 (brr & 0xFU) == 0);
}

uint64_t Usart::frame_half_bits() const {
  // CR2 STOP: 1, 0.5, 2, 1.5 stop bits.
  static constexpr std::array<uint64_t, 4> stop_half_bits{2, 1, 4, 3};
  const uint32_t stop = (regs_.value("CR2") >> 12) & 3U;
  return 2 * (1 + static_cast<uint64_t>(word_bits())) + stop_half_bits[stop];
}

std::optional<Picoseconds> Usart::half_bits_time(uint64_t half_bits) const {
  const bool over8 = (regs_.value("CR1") & cr1_over8) != 0;
  const uint32_t brr = regs_.value("BRR");
  const uint64_t hz = kernel_hz();
  if (hz == 0 || !divider_valid(brr, over8)) {
    return std::nullopt;
  }
  // half a bit is bit_clocks_x2 / 4 kernel clocks
  const unsigned __int128 scaled =
      static_cast<unsigned __int128>(half_bits) * bit_clocks_x2(brr, over8) * picoseconds_per_second;
  return static_cast<Picoseconds>(scaled / (4 * static_cast<unsigned __int128>(hz)));
}

void Usart::cancel(EventQueue::Id& id) {
  if (id != 0) {
    context_.events.cancel(id);
    id = 0;
  }
}

void Usart::set_isr(uint32_t bits, bool on) {
  const uint32_t isr = regs_.value("ISR");
  regs_.set_value("ISR", on ? (isr | bits) : (isr & ~bits));
  update_irq();
}

void Usart::on_cr1(uint32_t old_value, uint32_t new_value) {
  if ((new_value & cr1_ue) == 0) {
    if ((old_value & cr1_ue) != 0) {
      // UE cleared: operations stop at once and ISR returns to its reset value.
      cancel(teack_event_);
      cancel(reack_event_);
      cancel(frame_event_);
      shifting_ = false;
      idle_frame_ = false;
      idle_queued_ = false;
      regs_.set_value("ISR", isr_reset);
    }
    return;
  }
  if ((old_value & cr1_ue) == 0) {
    const uint32_t brr = regs_.value("BRR");
    if (kernel_hz() == 0) {
      context_.log.guest_error(name() + ": enabled (UE) without a kernel clock: it cannot run");
    } else if (!divider_valid(brr, (new_value & cr1_over8) != 0)) {
      context_.log.guest_error(name() + ": enabled (UE) with BRR " + hex32(brr) +
                               ", below the divider of 16 the baud-rate generator needs: it cannot run");
    }
  }
  const auto acknowledge = [this](uint32_t enable, uint32_t flag, EventQueue::Id& event, bool blocked, uint32_t was,
                                  uint32_t now) {
    const bool on = (now & (cr1_ue | enable)) == (cr1_ue | enable);
    const bool was_on = (was & (cr1_ue | enable)) == (cr1_ue | enable);
    if (!on) {
      cancel(event);
      set_isr(flag, false);
      return;
    }
    if (was_on || blocked) {
      return;
    }
    const auto delay = half_bits_time(acknowledge_half_bits);
    if (!delay) {
      return;
    }
    const Picoseconds when = context_.now() + *delay;
    event = context_.schedule(when, *this, flag == isr_teack ? teack_kind : reack_kind, when);
  };
  acknowledge(cr1_te, isr_teack, teack_event_, no_teack_, old_value, new_value);
  acknowledge(cr1_re, isr_reack, reack_event_, false, old_value, new_value);
  const auto transmitter_on = [](uint32_t cr1) { return (cr1 & (cr1_ue | cr1_te)) == (cr1_ue | cr1_te); };
  if (transmitter_on(new_value) && !transmitter_on(old_value)) {
    if (shifting_) {
      idle_queued_ = true;
    } else {
      start_idle_frame();
    }
  }
}

void Usart::write_tdr(uint32_t value) {
  const uint32_t cr1 = regs_.value("CR1");
  if ((cr1 & cr1_ue) != 0) {
    set_isr(isr_tc, false);
  }
  if ((cr1 & (cr1_ue | cr1_te)) != (cr1_ue | cr1_te)) {
    context_.log.guest_error(name() + ": TDR written while the transmitter is off (UE, TE): nothing is sent");
    return;
  }
  const uint32_t isr = regs_.value("ISR");
  if ((isr & isr_txe) == 0) {
    context_.log.guest_error(name() + ": TDR written while TXE is clear: the byte waiting in TDR is lost");
    return;
  }
  if (shifting_ || (isr & isr_teack) == 0) {
    set_isr(isr_txe, false);  // waits in TDR for the shift register (or the transmitter's acknowledge)
    return;
  }
  start_frame(static_cast<uint16_t>(value));
}

void Usart::start_idle_frame(std::optional<Picoseconds> at) {
  const auto duration = half_bits_time(frame_half_bits());
  shifting_ = true;
  idle_frame_ = true;
  frame_start_ = at.value_or(context_.now());
  if (!duration) {
    return;  // the USART cannot run (logged at enable)
  }
  const Picoseconds end = frame_start_ + *duration;
  frame_event_ = context_.schedule(end, *this, frame_kind, end);
}

void Usart::start_frame(uint16_t value, std::optional<Picoseconds> at) {
  const auto duration = half_bits_time(frame_half_bits());
  shifting_ = true;
  idle_frame_ = false;
  shift_value_ = value;
  frame_start_ = at.value_or(context_.now());
  set_isr(isr_tc, false);
  if (!duration) {
    return;  // the USART cannot run: the frame never ends (logged at enable)
  }
  const Picoseconds end = frame_start_ + *duration;
  frame_event_ = context_.schedule(end, *this, frame_kind, end);
}

// A frame's end (the idle frame's too) and the acknowledges, each with the time it was planned for.
void Usart::on_event(uint32_t kind, uint64_t argument) {
  if (kind == frame_kind) {
    frame_event_ = 0;
    end_frame(argument);
    return;
  }
  if (kind != teack_kind && kind != reack_kind) {
    RegisterPeripheral::on_event(kind, argument);
  }
  const uint32_t flag = kind == teack_kind ? isr_teack : isr_reack;
  (kind == teack_kind ? teack_event_ : reack_event_) = 0;
  set_isr(flag, true);
  if (flag == isr_teack && (regs_.value("ISR") & isr_txe) == 0 && !shifting_) {
    start_frame(static_cast<uint16_t>(regs_.value("TDR")), argument);
    set_isr(isr_txe, true);
  }
}

void Usart::save_state(StateWriter& out) const {
  RegisterPeripheral::save_state(out);
  out.boolean(no_teack_);
  out.u64(teack_event_);
  out.u64(reack_event_);
  out.u64(frame_event_);
  out.boolean(shifting_);
  out.boolean(idle_frame_);
  out.boolean(idle_queued_);
  out.u64(frame_start_);
  out.u16(shift_value_);
  out.u64(frames_sent_);
}

void Usart::load_state(StateReader& in) {
  RegisterPeripheral::load_state(in);
  no_teack_ = in.boolean();
  teack_event_ = in.u64();
  reack_event_ = in.u64();
  frame_event_ = in.u64();
  shifting_ = in.boolean();
  idle_frame_ = in.boolean();
  idle_queued_ = in.boolean();
  frame_start_ = in.u64();
  shift_value_ = in.u16();
  frames_sent_ = in.u64();
}

void Usart::end_frame(Picoseconds at) {
  const bool was_idle = idle_frame_;
  shifting_ = false;
  idle_frame_ = false;
  if (!was_idle) {
    const int bits = word_bits() - ((regs_.value("CR1") & cr1_pce) != 0 ? 1 : 0);
    UartFrame frame{static_cast<uint16_t>(shift_value_ & ((1U << bits) - 1U)), frame_start_, at};
    ++frames_sent_;
    if (sink_) {
      sink_(frame);
    }
  }
  const uint32_t isr = regs_.value("ISR");
  if (!was_idle && (isr & isr_txe) != 0) {
    set_isr(isr_tc, true);  // a data frame ended with nothing waiting
  }
  if (idle_queued_) {
    idle_queued_ = false;
    start_idle_frame(at);
    return;
  }
  // A byte waiting in TDR goes next (before the acknowledge it waits for TEACK's event instead).
  if ((isr & isr_txe) == 0 && (isr & isr_teack) != 0) {
    start_frame(static_cast<uint16_t>(regs_.value("TDR")), at);
    set_isr(isr_txe, true);
  }
}

bool Usart::receive(uint16_t value) {
  const uint32_t cr1 = regs_.value("CR1");
  if ((cr1 & (cr1_ue | cr1_re)) != (cr1_ue | cr1_re)) {
    return false;
  }
  if ((regs_.value("ISR") & isr_rxne) != 0 && (regs_.value("CR3") & cr3_ovrdis) == 0) {
    set_isr(isr_ore, true);
    return true;
  }
  regs_.set_value("RDR", value & 0x1FFU);
  set_isr(isr_rxne, true);
  return true;
}

std::vector<Figure> Usart::figures() const {
  if (!enabled()) {
    return {};
  }
  const uint32_t cr1 = regs_.value("CR1");
  const std::string parity = (cr1 & cr1_pce) == 0 ? "N" : ((cr1 & (1U << 9)) != 0 ? "O" : "E");
  static constexpr std::array<const char*, 4> stops{"1", "0.5", "2", "1.5"};
  const int data_bits = word_bits() - ((cr1 & cr1_pce) != 0 ? 1 : 0);
  std::vector<Figure> figures{
      {"kernel_hz", "kernel clock", static_cast<int64_t>(kernel_hz()), "Hz"},
      {"brr", "BRR", static_cast<int64_t>(regs_.value("BRR"))},
      {"oversampling", "oversampling", static_cast<int64_t>((cr1 & cr1_over8) != 0 ? 8 : 16)},
      {"baud", "baud rate", baud(), "baud"},
      {"frame", "frame", std::to_string(data_bits) + parity + stops[(regs_.value("CR2") >> 12) & 3U]},
      {"tolerance_percent", "receiver tolerance", tolerance_percent(), "%"},
      {"transmitter", "transmitter", (regs_.value("ISR") & isr_teack) != 0},
      {"receiver", "receiver", (regs_.value("ISR") & isr_reack) != 0},
      {"bytes_sent", "bytes sent", static_cast<int64_t>(frames_sent_)},
  };
  return figures;
}

std::unique_ptr<Peripheral> make_usart1(BoardContext& context) {
  return std::make_unique<Usart>("USART1", 37, context);
}
std::unique_ptr<Peripheral> make_usart2(BoardContext& context) {
  return std::make_unique<Usart>("USART2", 38, context);
}
std::unique_ptr<Peripheral> make_usart3(BoardContext& context) {
  return std::make_unique<Usart>("USART3", 39, context);
}
std::unique_ptr<Peripheral> make_uart4(BoardContext& context) {
  return std::make_unique<Usart>("UART4", 52, context);
}
std::unique_ptr<Peripheral> make_uart5(BoardContext& context) {
  return std::make_unique<Usart>("UART5", 53, context);
}
std::unique_ptr<Peripheral> make_usart6(BoardContext& context) {
  return std::make_unique<Usart>("USART6", 71, context);
}
std::unique_ptr<Peripheral> make_uart7(BoardContext& context) {
  return std::make_unique<Usart>("UART7", 82, context);
}
std::unique_ptr<Peripheral> make_uart8(BoardContext& context) {
  return std::make_unique<Usart>("UART8", 83, context);
}

}  // namespace vboard
