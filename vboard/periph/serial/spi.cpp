// SPI controller model (SPI1-SPI6) in SPI mode: the register file with its reset values (CR2 DS 8-bit, SR TXE,
// CRCPR 7, I2SPR 2), the data-size rule, the master mode fault, and the SCK rate the baud prescaler gives from
// the bus clock (SPI2 and SPI3 on APB1, the others on APB2).
//
// Modelled: CR1, CR2, SR, DR, CRCPR, RXCRCR, TXCRCR, I2SCFGR, I2SPR as storage with these rules:
//   - CR2 DS: the reserved sizes 0000-0010 are forced to 0111 (8 bits), as the manual says;
//   - enabling a master (SPE and MSTR) with software slave management and SSI low is a mode fault: MODF sets,
//     SPE and MSTR clear, and the board warns (legal, but the master stops at once);
//   - BR, CPOL, CPHA, LSBFIRST, CRCEN and CRCL changed while SPE is set are guest errors (the manual asks for them
//     to change only while the SPI is disabled); the write still takes effect, as on the chip.
// Not modelled: transfers, the FIFOs, CRC, I2S mode, NSS pin input, interrupts and DMA (nothing uses them).

#include "periph/serial/spi.hpp"

#include "base/hex.hpp"

namespace vboard {
namespace {

constexpr uint32_t cr1_cpha = 1U << 0;
constexpr uint32_t cr1_cpol = 1U << 1;
constexpr uint32_t cr1_mstr = 1U << 2;
constexpr uint32_t cr1_br_pos = 3;
constexpr uint32_t cr1_br = 7U << cr1_br_pos;
constexpr uint32_t cr1_spe = 1U << 6;
constexpr uint32_t cr1_lsbfirst = 1U << 7;
constexpr uint32_t cr1_ssi = 1U << 8;
constexpr uint32_t cr1_ssm = 1U << 9;
constexpr uint32_t cr1_crcl = 1U << 11;
constexpr uint32_t cr1_crcen = 1U << 13;
constexpr uint32_t cr2_ssoe = 1U << 2;
constexpr uint32_t cr2_nssp = 1U << 3;
constexpr uint32_t cr2_frf = 1U << 4;
constexpr uint32_t cr2_ds_pos = 8;
constexpr uint32_t cr2_ds = 0xFU << cr2_ds_pos;
constexpr uint32_t sr_txe = 1U << 1;
constexpr uint32_t sr_modf = 1U << 5;

}  // namespace

namespace {

// RM0385 field names of the registers.
const FieldNames& spi_fields() {
  static const FieldNames names{
      {"CR1",
       {{"CPHA", 0},
        {"CPOL", 1},
        {"MSTR", 2},
        {"BR", 3, 3},
        {"SPE", 6},
        {"LSBFIRST", 7},
        {"SSI", 8},
        {"SSM", 9},
        {"RXONLY", 10},
        {"CRCL", 11},
        {"CRCNEXT", 12},
        {"CRCEN", 13},
        {"BIDIOE", 14},
        {"BIDIMODE", 15}}},
      {"CR2",
       {{"RXDMAEN", 0},
        {"TXDMAEN", 1},
        {"SSOE", 2},
        {"NSSP", 3},
        {"FRF", 4},
        {"ERRIE", 5},
        {"RXNEIE", 6},
        {"TXEIE", 7},
        {"DS", 8, 4},
        {"FRXTH", 12},
        {"LDMA_RX", 13},
        {"LDMA_TX", 14}}},
      {"SR",
       {{"RXNE", 0},
        {"TXE", 1},
        {"CHSIDE", 2},
        {"UDR", 3},
        {"CRCERR", 4},
        {"MODF", 5},
        {"OVR", 6},
        {"BSY", 7},
        {"FRE", 8},
        {"FRLVL", 9, 2},
        {"FTLVL", 11, 2}}},
      {"DR", {{"DR", 0, 16}}},
      {"CRCPR", {{"CRCPOLY", 0, 16}}},
      {"RXCRCR", {{"RXCRC", 0, 16}}},
      {"TXCRCR", {{"TXCRC", 0, 16}}},
      {"I2SCFGR",
       {{"CHLEN", 0},
        {"DATLEN", 1, 2},
        {"CKPOL", 3},
        {"I2SSTD", 4, 2},
        {"PCMSYNC", 7},
        {"I2SCFG", 8, 2},
        {"I2SE", 10},
        {"I2SMOD", 11},
        {"ASTRTEN", 12}}},
      {"I2SPR", {{"I2SDIV", 0, 8}, {"ODD", 8}, {"MCKOE", 9}}},
  };
  return names;
}

}  // namespace

std::vector<RegisterRow> Spi::register_table(Spi* self) {
  return {
      {.name = "CR1",
       .offset = 0x00,
       .writable = 0x0000FFFF,
       .pre_write = [self](RegisterBlock& block, uint32_t value,
                           uint32_t) { return self->check_cr1(block.value("CR1"), value); }},
      {.name = "CR2",
       .offset = 0x04,
       .reset = 0x00000700,
       .writable = 0x00007FFF,
       .pre_write =
           [](RegisterBlock&, uint32_t value, uint32_t) {
             if (((value & cr2_ds) >> cr2_ds_pos) < 3) {
               value = (value & ~cr2_ds) | (7U << cr2_ds_pos);
             }
             return value;
           }},
      {.name = "SR", .offset = 0x08, .reset = sr_txe, .writable = 0},
      {.name = "DR", .offset = 0x0C, .writable = 0x0000FFFF},
      {.name = "CRCPR", .offset = 0x10, .reset = 0x00000007, .writable = 0x0000FFFF},
      {.name = "RXCRCR", .offset = 0x14, .writable = 0},
      {.name = "TXCRCR", .offset = 0x18, .writable = 0},
      {.name = "I2SCFGR", .offset = 0x1C, .writable = 0x00001FBF},
      {.name = "I2SPR", .offset = 0x20, .reset = 0x00000002, .writable = 0x000003FF},
  };
}

Spi::Spi(const char* name, bool on_apb2, BoardContext& context)
    : RegisterPeripheral(name, with_fields(register_table(this), spi_fields()), context.log),
      context_(context),
      on_apb2_(on_apb2) {}

uint32_t Spi::check_cr1(uint32_t old_value, uint32_t value) {
  constexpr uint32_t fixed_while_enabled = cr1_br | cr1_cpol | cr1_cpha | cr1_lsbfirst | cr1_crcen | cr1_crcl;
  if ((old_value & cr1_spe) != 0 && ((old_value ^ value) & fixed_while_enabled) != 0) {
    context_.log.guest_error(name() + ": CR1 write of " + hex32(value) +
                             " changes the clock, frame or CRC settings while the SPI is enabled (SPE)");
  }
  const bool master_enabled = (value & (cr1_spe | cr1_mstr)) == (cr1_spe | cr1_mstr);
  if (master_enabled && (value & cr1_ssm) != 0 && (value & cr1_ssi) == 0) {
    context_.log.warning(name() +
                         ": enabled as master with software NSS low (SSM set, SSI clear): mode fault, "
                         "the SPI clears SPE and MSTR");
    regs_.set_value("SR", regs_.value("SR") | sr_modf);
    return value & ~(cr1_spe | cr1_mstr);
  }
  return value;
}

uint64_t Spi::kernel_hz() const {
  return on_apb2_ ? context_.clocks.tree.pclk2_hz : context_.clocks.tree.pclk1_hz;
}

uint64_t Spi::sck_hz() const {
  const uint32_t br = (regs_.value("CR1") & cr1_br) >> cr1_br_pos;
  return kernel_hz() >> (br + 1);
}

std::vector<Figure> Spi::figures() const {
  const uint32_t cr1 = regs_.value("CR1");
  const uint32_t cr2 = regs_.value("CR2");
  if ((cr1 & cr1_spe) == 0 && cr1 == 0) {
    return {};
  }
  const bool master = (cr1 & cr1_mstr) != 0;
  std::vector<Figure> figures{
      {"kernel_hz", "bus clock", static_cast<int64_t>(kernel_hz()), "Hz"},
      {"role", "role", std::string(master ? "master" : "slave")},
      {"enabled", "enabled", (cr1 & cr1_spe) != 0},
      {"frame_bits", "frame", static_cast<int64_t>(((cr2 & cr2_ds) >> cr2_ds_pos) + 1), "bits"},
      {"format", "format", std::string((cr2 & cr2_frf) != 0 ? "TI" : "Motorola")},
      {"clock_mode", "CPOL/CPHA",
       std::to_string((cr1 & cr1_cpol) != 0 ? 1 : 0) + "/" + std::to_string((cr1 & cr1_cpha) != 0 ? 1 : 0)},
      {"nss", "NSS",
       std::string((cr1 & cr1_ssm) != 0 ? "software" : ((cr2 & cr2_ssoe) != 0 ? "hardware output" : "hardware input"))},
      {"nss_pulse", "NSS pulse", (cr2 & cr2_nssp) != 0},
  };
  if (master) {
    figures.insert(figures.begin() + 1, Figure{"sck_hz", "SCK", static_cast<int64_t>(sck_hz()), "Hz"});
  }
  return figures;
}

std::unique_ptr<Peripheral> make_spi1(BoardContext& context) {
  return std::make_unique<Spi>("SPI1", true, context);
}
std::unique_ptr<Peripheral> make_spi2(BoardContext& context) {
  return std::make_unique<Spi>("SPI2", false, context);
}
std::unique_ptr<Peripheral> make_spi3(BoardContext& context) {
  return std::make_unique<Spi>("SPI3", false, context);
}
std::unique_ptr<Peripheral> make_spi4(BoardContext& context) {
  return std::make_unique<Spi>("SPI4", true, context);
}
std::unique_ptr<Peripheral> make_spi5(BoardContext& context) {
  return std::make_unique<Spi>("SPI5", true, context);
}
std::unique_ptr<Peripheral> make_spi6(BoardContext& context) {
  return std::make_unique<Spi>("SPI6", true, context);
}

}  // namespace vboard
