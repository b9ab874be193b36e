// FMC SDRAM controller model: the registers of the SDRAM side (SDCR1/2, SDTR1/2, SDCMR, SDRTR, SDSR) and the
// commands SDCMR sends to the device on bank 1 (sdram_device.cpp holds the device itself).
//
// Modelled: SDCR and SDTR as stored fields, reported as the figures they mean at the current HCLK (SDRAM clock,
// CAS latency, timings in ns, device size); SDCMR commands to bank 1 (CTB1): clock enable, precharge-all,
// auto-refresh, load mode register, self-refresh, power-down, normal; SDRTR (COUNT, REIE, CRE clearing the
// refresh error flag); SDSR MODES1 from the device's mode and BUSY always clear (commands complete at once).
// The NOR/SRAM controller (BCR1-4, BTR1-4, BWTR1-4) and the NAND controller (PCR, SR, PMEM, PATT, ECCR) exist
// with RM0385's reset values and writable bits but are not modelled: they read back what was stored, their
// banks are not mapped, and every write to them is logged as unimplemented.
// Not modelled: the NOR/SRAM and NAND controllers' behaviour, SDRAM bank 2 (its commands are ignored), refresh timing
// and the refresh error (RE never sets, so the FMC interrupt never fires), the SDRAM clock's effect on access time.
// Decided: a command with no target bank does nothing, as the controller issues it to no device; a command
// while SDCLK stops the SDRAM clock reaches no device either, and is logged as a guest error.

#include "periph/memory/fmc.hpp"

#include <cctype>

namespace vboard {
namespace {

constexpr uint32_t sdcmr_ctb1 = 1U << 4;
constexpr uint32_t sdrtr_cre = 1U << 0;
constexpr uint32_t sdrtr_reie = 1U << 14;
constexpr uint32_t sdsr_re = 1U << 0;

}  // namespace

std::shared_ptr<SdramDevice> sdram_device(BoardContext& context) {
  if (!context.sdram) {
    context.sdram = std::make_shared<SdramDevice>(context.log);
  }
  return context.sdram;
}

namespace {

// The NOR/SRAM and NAND controllers' registers (RM0385 FMC_BCRx, FMC_BTRx, FMC_BWTRx, FMC_PCR, FMC_SR,
// FMC_PMEM, FMC_PATT, FMC_ECCR): reset values, writable bits and fields, behaviour not modelled.
void add_unmodelled_banks(std::vector<RegisterRow>& table) {
  const std::vector<RegisterField> bcr{{"MBKEN", 0},      {"MUXEN", 1},     {"MTYP", 2, 2}, {"MWID", 4, 2},
                                       {"FACCEN", 6},     {"BURSTEN", 8},   {"WAITPOL", 9}, {"WAITCFG", 11},
                                       {"WREN", 12},      {"WAITEN", 13},   {"EXTMOD", 14}, {"ASYNCWAIT", 15},
                                       {"CPSIZE", 16, 3}, {"CBURSTRW", 19}, {"CCLKEN", 20}, {"WFDIS", 21}};
  const std::vector<RegisterField> btr{{"ADDSET", 0, 4},  {"ADDHLD", 4, 4},  {"DATAST", 8, 8}, {"BUSTURN", 16, 4},
                                       {"CLKDIV", 20, 4}, {"DATLAT", 24, 4}, {"ACCMOD", 28, 2}};
  const std::vector<RegisterField> bwtr{
      {"ADDSET", 0, 4}, {"ADDHLD", 4, 4}, {"DATAST", 8, 8}, {"BUSTURN", 16, 4}, {"ACCMOD", 28, 2}};
  for (uint32_t bank = 1; bank <= 4; ++bank) {
    const std::string index = std::to_string(bank);
    // BCR1 alone has CCLKEN (bit 20) and comes out of reset as a 16-bit NOR flash bank that is enabled.
    table.push_back({.name = "BCR" + index,
                     .offset = 8 * (bank - 1),
                     .reset = bank == 1 ? 0x000030DBU : 0x000030D2U,
                     .writable = bank == 1 ? 0x003FFB7FU : 0x002FFB7FU,
                     .modelled = false,
                     .fields = bcr});
    table.push_back({.name = "BTR" + index,
                     .offset = 8 * (bank - 1) + 4,
                     .reset = 0x0FFFFFFF,
                     .writable = 0x3FFFFFFF,
                     .modelled = false,
                     .fields = btr});
    table.push_back({.name = "BWTR" + index,
                     .offset = 0x104 + 8 * (bank - 1),
                     .reset = 0x0FFFFFFF,
                     .writable = 0x300FFFFF,
                     .modelled = false,
                     .fields = bwtr});
  }
  table.push_back({.name = "PCR",
                   .offset = 0x80,
                   .reset = 0x00000018,
                   .writable = 0x000FFE76,
                   .modelled = false,
                   .fields = {{"PWAITEN", 1},
                              {"PBKEN", 2},
                              {"PTYP", 3},
                              {"PWID", 4, 2},
                              {"ECCEN", 6},
                              {"TCLR", 9, 4},
                              {"TAR", 13, 4},
                              {"ECCPS", 17, 3}}});
  table.push_back(
      {.name = "SR",
       .offset = 0x84,
       .reset = 0x00000040,
       .writable = 0x0000003F,  // FEMPT (bit 6) is read-only
       .modelled = false,
       .fields = {{"IRS", 0}, {"ILS", 1}, {"IFS", 2}, {"IREN", 3}, {"ILEN", 4}, {"IFEN", 5}, {"FEMPT", 6}}});
  table.push_back({.name = "PMEM",
                   .offset = 0x88,
                   .reset = 0xFCFCFCFC,
                   .modelled = false,
                   .fields = {{"MEMSET", 0, 8}, {"MEMWAIT", 8, 8}, {"MEMHOLD", 16, 8}, {"MEMHIZ", 24, 8}}});
  table.push_back({.name = "PATT",
                   .offset = 0x8C,
                   .reset = 0xFCFCFCFC,
                   .modelled = false,
                   .fields = {{"ATTSET", 0, 8}, {"ATTWAIT", 8, 8}, {"ATTHOLD", 16, 8}, {"ATTHIZ", 24, 8}}});
  table.push_back({.name = "ECCR", .offset = 0x94, .writable = 0, .modelled = false, .fields = {{"ECC", 0, 32}}});
}

}  // namespace

std::vector<RegisterRow> Fmc::register_table(Fmc* self) {
  auto reconfigure = [self](RegisterBlock& block, uint32_t, uint32_t) {
    self->device_->configure(block.value("SDCR1"), block.value("SDTR1"));
  };
  const std::vector<RegisterField> sdcr{{"NC", 0, 2}, {"NR", 2, 2},     {"MWID", 4, 2}, {"NB", 6},       {"CAS", 7, 2},
                                        {"WP", 9},    {"SDCLK", 10, 2}, {"RBURST", 12}, {"RPIPE", 13, 2}};
  const std::vector<RegisterField> sdtr{{"TMRD", 0, 4}, {"TXSR", 4, 4}, {"TRAS", 8, 4}, {"TRC", 12, 4},
                                        {"TWR", 16, 4}, {"TRP", 20, 4}, {"TRCD", 24, 4}};
  std::vector<RegisterRow> table{
      {.name = "SDCR1",
       .offset = 0x140,
       .reset = 0x000002D0,
       .writable = 0x00007FFF,
       .post_write = reconfigure,
       .fields = sdcr},
      {.name = "SDCR2", .offset = 0x144, .reset = 0x000002D0, .writable = 0x00007FFF, .fields = sdcr},
      {.name = "SDTR1",
       .offset = 0x148,
       .reset = 0x0FFFFFFF,
       .writable = 0x0FFFFFFF,
       .post_write = reconfigure,
       .fields = sdtr},
      {.name = "SDTR2", .offset = 0x14C, .reset = 0x0FFFFFFF, .writable = 0x0FFFFFFF, .fields = sdtr},
      {.name = "SDCMR",
       .offset = 0x150,
       .writable = 0x003FFFFF,
       .post_write = [self](RegisterBlock&, uint32_t, uint32_t value) { self->command(value); },
       .fields = {{"MODE", 0, 3}, {"CTB2", 3}, {"CTB1", 4}, {"NRFS", 5, 4}, {"MRD", 9, 13}}},
      {.name = "SDRTR",
       .offset = 0x154,
       .writable = 0x00007FFE,
       .pre_write =
           [](RegisterBlock& block, uint32_t value, uint32_t) {
             if ((value & sdrtr_cre) != 0) {
               block.set_value("SDSR", block.value("SDSR") & ~sdsr_re);
             }
             return value;
           },
       .fields = {{"CRE", 0}, {"COUNT", 1, 13}, {"REIE", 14}}},
      {.name = "SDSR",
       .offset = 0x158,
       .writable = 0,
       .read_value =
           [self](const RegisterBlock&, uint32_t stored) {
             uint32_t modes = 0;
             switch (self->device_->mode()) {
               case SdramDevice::Command::self_refresh:
                 modes = 1;
                 break;
               case SdramDevice::Command::power_down:
                 modes = 2;
                 break;
               default:
                 break;
             }
             return (stored & sdsr_re) | (modes << 1);
           },
       .fields = {{"RE", 0}, {"MODES1", 1, 2}, {"MODES2", 3, 2}, {"BUSY", 5}}},
  };
  add_unmodelled_banks(table);
  return table;
}

Fmc::Fmc(BoardContext& context)
    : RegisterPeripheral("FMC", register_table(this), context.log), context_(context), device_(sdram_device(context)) {}

void Fmc::reset(ResetKind kind) {
  RegisterPeripheral::reset(kind);
  device_->reset();
}

void Fmc::update_irq() {
  // The refresh error interrupt (FMC_IRQn 48): RE with REIE. RE never sets in this model.
  context_.set_irq_line(48, (regs_.value("SDSR") & sdsr_re) != 0 && (regs_.value("SDRTR") & sdrtr_reie) != 0, this);
}

void Fmc::command(uint32_t value) {
  if ((value & sdcmr_ctb1) == 0) {
    return;
  }
  const uint32_t mode = value & 0x7U;
  if (((regs_.value("SDCR1") >> 10) & 0x3U) < 2) {
    context_.log.guest_error("FMC: SDCMR command to bank 1 while SDCR1 SDCLK gives no SDRAM clock (ignored)");
    return;
  }
  if (mode > 6) {
    context_.log.guest_error("FMC: SDCMR MODE " + std::to_string(mode) + " is reserved");
    return;
  }
  device_->command(static_cast<SdramDevice::Command>(mode), (value >> 9) & 0x1FFFU, ((value >> 5) & 0xFU) + 1);
}

SdramFigures Fmc::sdram() const {
  SdramFigures figures;
  const uint32_t sdcr = regs_.value("SDCR1");
  const uint32_t sdtr = regs_.value("SDTR1");
  const uint32_t sdclk = (sdcr >> 10) & 0x3U;
  figures.clock_hz = sdclk >= 2 ? context_.clocks.tree.hclk_hz / sdclk : 0;
  figures.cas_latency = (sdcr >> 7) & 0x3U;
  figures.size_bytes = device_->size_bytes();
  figures.read_burst = (sdcr & (1U << 12)) != 0;
  figures.read_pipe_hclk = (sdcr >> 13) & 0x3U;
  figures.write_protected = (sdcr & (1U << 9)) != 0;
  for (size_t field = 0; field < figures.timing_cycles.size(); ++field) {
    figures.timing_cycles[field] = ((sdtr >> (4 * field)) & 0xFU) + 1;
  }
  figures.state = device_->state();
  return figures;
}

std::vector<Figure> Fmc::figures() const {
  const SdramFigures bank = sdram();
  if (bank.clock_hz == 0) {
    return {};  // no SDRAM clock: bank 1 is not configured
  }
  std::vector<Figure> out{
      {"sdram_clock_hz", "SDRAM clock", static_cast<int64_t>(bank.clock_hz), "Hz"},
      {"cas_latency", "CAS latency", static_cast<int64_t>(bank.cas_latency), "cycles"},
      {"sdram_bytes", "SDRAM bank 1 size", static_cast<int64_t>(bank.size_bytes), "bytes"},
      {"read_burst", "read burst", bank.read_burst},
      {"read_pipe_hclk", "read pipe delay", static_cast<int64_t>(bank.read_pipe_hclk), "HCLK cycles"},
      {"write_protected", "write protected", bank.write_protected},
  };
  for (size_t field = 0; field < bank.timing_cycles.size(); ++field) {
    const double ns = static_cast<double>(bank.timing_cycles[field]) * 1e9 / static_cast<double>(bank.clock_hz);
    std::string name = sdram_timing_names[field];
    std::string key = name;
    for (char& c : key) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    out.push_back({key + "_ns", name, ns, "ns"});
  }
  out.push_back({"device", "device", bank.state});
  return out;
}

SdramWindow::SdramWindow(BoardContext& context) : device_(sdram_device(context)) {}

uint32_t SdramWindow::read(uint32_t offset, unsigned size) {
  uint32_t value = 0;
  device_->read("CPU", offset, size, value);
  return value;
}

void SdramWindow::write(uint32_t offset, unsigned size, uint32_t value) {
  device_->write("CPU", offset, size, value);
}

uint32_t SdramWindow::peek(uint32_t offset, unsigned size) const {
  return device_->in_range(offset, size) ? device_->peek(offset, size) : 0;
}

std::unique_ptr<Peripheral> make_fmc(BoardContext& context) {
  return std::make_unique<Fmc>(context);
}

std::unique_ptr<Peripheral> make_sdram_bank1(BoardContext& context) {
  return std::make_unique<SdramWindow>(context);
}

}  // namespace vboard
