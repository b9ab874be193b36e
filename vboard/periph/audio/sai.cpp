// SAI model (SAI1, SAI2): the global configuration register and the registers of audio sub-blocks A and B with
// RM0385's offsets, reset values and writable bits, and the clocks a block derives from them.
//
// Modelled: GCR; per block CR1, CR2 (FFLUSH write-only, reads 0), FRCR, SLOTR, IMR, SR (read-only, at its reset
// value: FIFO empty), CLRFR (write-only) and DR. The figures: each block's mode, its synchronisation, and for a
// block that generates its own clocks (a master, asynchronous) the master clock and the frame rate: the kernel
// clock (the RCC model's SAIx kernel clock) divided by 2 × MCKDIV (MCKDIV 0 divides by 1); with the divider in
// use (NODIV 0) the frame rate is the master clock / 256, without it the bit clock is the divided kernel clock
// and the frame rate that / the frame length (FRL + 1).
// Not modelled: audio data, the FIFO, the interrupt and DMA requests, companding, the SPDIF and AC'97 protocols;
// enabling a block (SAIEN) is logged as unimplemented and the bit reads back as written.
// Decided: a synchronous block's clocks are those of the block it follows; the figures say so instead of
// repeating them.

#include "periph/audio/sai.hpp"

#include <string>

namespace vboard {
namespace {

constexpr uint32_t block_base[2] = {0x04, 0x24};
constexpr const char* block_name[2] = {"A", "B"};
constexpr uint32_t cr1_mode = 3U << 0;
constexpr uint32_t cr1_syncen_pos = 10;
constexpr uint32_t cr1_saien = 1U << 16;
constexpr uint32_t cr1_nodiv = 1U << 19;
constexpr uint32_t cr1_mckdiv_pos = 20;
constexpr uint32_t cr1_ds_pos = 5;
constexpr uint32_t frcr_frl = 0xFF;
constexpr uint64_t mclk_per_frame = 256;

std::string block_register(int block, const char* name) {
  return std::string(block_name[block]) + "." + name;
}

const char* mode_text(uint32_t cr1) {
  static const char* const modes[] = {"master transmitter", "master receiver", "slave transmitter", "slave receiver"};
  return modes[cr1 & cr1_mode];
}

const char* sync_text(uint32_t cr1) {
  static const char* const syncs[] = {"asynchronous", "synchronous with the other block",
                                      "synchronous with the other SAI", "reserved"};
  return syncs[(cr1 >> cr1_syncen_pos) & 3U];
}

int data_bits(uint32_t cr1) {
  static const int bits[] = {0, 0, 8, 10, 16, 20, 24, 32};
  return bits[(cr1 >> cr1_ds_pos) & 7U];
}

}  // namespace

namespace {

// RM0385 field names of the registers of both blocks.
const FieldNames& sai_fields() {
  static const FieldNames names{
      {"GCR", {{"SYNCIN", 0, 2}, {"SYNCOUT", 4, 2}}},
      {"A.CR1",
       {{"MODE", 0, 2},
        {"PRTCFG", 2, 2},
        {"DS", 5, 3},
        {"LSBFIRST", 8},
        {"CKSTR", 9},
        {"SYNCEN", 10, 2},
        {"MONO", 12},
        {"OUTDRIV", 13},
        {"SAIEN", 16},
        {"DMAEN", 17},
        {"NODIV", 19},
        {"MCKDIV", 20, 4}}},
      {"A.CR2",
       {{"FTH", 0, 3},
        {"FFLUSH", 3},
        {"TRIS", 4},
        {"MUTE", 5},
        {"MUTEVAL", 6},
        {"MUTECNT", 7, 6},
        {"CPL", 13},
        {"COMP", 14, 2}}},
      {"A.FRCR", {{"FRL", 0, 8}, {"FSALL", 8, 7}, {"FSDEF", 16}, {"FSPOL", 17}, {"FSOFF", 18}}},
      {"A.SLOTR", {{"FBOFF", 0, 5}, {"SLOTSZ", 6, 2}, {"NBSLOT", 8, 4}, {"SLOTEN", 16, 16}}},
      {"A.IMR",
       {{"OVRUDRIE", 0},
        {"MUTEDETIE", 1},
        {"WCKCFGIE", 2},
        {"FREQIE", 3},
        {"CNRDYIE", 4},
        {"AFSDETIE", 5},
        {"LFSDETIE", 6}}},
      {"A.SR",
       {{"OVRUDR", 0},
        {"MUTEDET", 1},
        {"WCKCFG", 2},
        {"FREQ", 3},
        {"CNRDY", 4},
        {"AFSDET", 5},
        {"LFSDET", 6},
        {"FLVL", 16, 3}}},
      {"A.CLRFR", {{"COVRUDR", 0}, {"CMUTEDET", 1}, {"CWCKCFG", 2}, {"CCNRDY", 4}, {"CAFSDET", 5}, {"CLFSDET", 6}}},
      {"A.DR", {{"DATA", 0, 32}}},
      {"B.CR1",
       {{"MODE", 0, 2},
        {"PRTCFG", 2, 2},
        {"DS", 5, 3},
        {"LSBFIRST", 8},
        {"CKSTR", 9},
        {"SYNCEN", 10, 2},
        {"MONO", 12},
        {"OUTDRIV", 13},
        {"SAIEN", 16},
        {"DMAEN", 17},
        {"NODIV", 19},
        {"MCKDIV", 20, 4}}},
      {"B.CR2",
       {{"FTH", 0, 3},
        {"FFLUSH", 3},
        {"TRIS", 4},
        {"MUTE", 5},
        {"MUTEVAL", 6},
        {"MUTECNT", 7, 6},
        {"CPL", 13},
        {"COMP", 14, 2}}},
      {"B.FRCR", {{"FRL", 0, 8}, {"FSALL", 8, 7}, {"FSDEF", 16}, {"FSPOL", 17}, {"FSOFF", 18}}},
      {"B.SLOTR", {{"FBOFF", 0, 5}, {"SLOTSZ", 6, 2}, {"NBSLOT", 8, 4}, {"SLOTEN", 16, 16}}},
      {"B.IMR",
       {{"OVRUDRIE", 0},
        {"MUTEDETIE", 1},
        {"WCKCFGIE", 2},
        {"FREQIE", 3},
        {"CNRDYIE", 4},
        {"AFSDETIE", 5},
        {"LFSDETIE", 6}}},
      {"B.SR",
       {{"OVRUDR", 0},
        {"MUTEDET", 1},
        {"WCKCFG", 2},
        {"FREQ", 3},
        {"CNRDY", 4},
        {"AFSDET", 5},
        {"LFSDET", 6},
        {"FLVL", 16, 3}}},
      {"B.CLRFR", {{"COVRUDR", 0}, {"CMUTEDET", 1}, {"CWCKCFG", 2}, {"CCNRDY", 4}, {"CAFSDET", 5}, {"CLFSDET", 6}}},
      {"B.DR", {{"DATA", 0, 32}}},
  };
  return names;
}

}  // namespace

std::vector<RegisterRow> Sai::register_table(Sai* self) {
  std::vector<RegisterRow> table{{.name = "GCR", .offset = 0x00, .writable = 0x00000033}};
  for (int block = 0; block < 2; ++block) {
    const uint32_t base = block_base[block];
    table.push_back({.name = block_register(block, "CR1"),
                     .offset = base + 0x00,
                     .reset = 0x00000040,
                     .writable = 0x00FB3FEF,
                     .post_write = [self, block](RegisterBlock&, uint32_t old_value, uint32_t new_value) {
                       self->on_cr1_written(block, old_value, new_value);
                     }});
    table.push_back({.name = block_register(block, "CR2"),
                     .offset = base + 0x04,
                     .writable = 0x0000FFF7,
                     .pre_write = [](RegisterBlock&, uint32_t value, uint32_t) { return value & ~(1U << 3); }});
    table.push_back(
        {.name = block_register(block, "FRCR"), .offset = base + 0x08, .reset = 0x00000007, .writable = 0x00077FFF});
    table.push_back({.name = block_register(block, "SLOTR"), .offset = base + 0x0C, .writable = 0xFFFF0FDF});
    table.push_back({.name = block_register(block, "IMR"), .offset = base + 0x10, .writable = 0x0000007F});
    table.push_back({.name = block_register(block, "SR"), .offset = base + 0x14, .reset = 0x00000008, .writable = 0});
    table.push_back({.name = block_register(block, "CLRFR"),
                     .offset = base + 0x18,
                     .writable = 0,
                     .pre_write = [](RegisterBlock&, uint32_t, uint32_t) { return 0U; }});
    table.push_back({.name = block_register(block, "DR"), .offset = base + 0x1C, .writable = 0xFFFFFFFF});
  }
  return table;
}

Sai::Sai(const char* name, ClockGate gate, BoardContext& context)
    : RegisterPeripheral(name, with_fields(register_table(this), sai_fields()), context.log),
      name_(name),
      gate_(gate),
      context_(context) {}

uint32_t Sai::reg(int block, const char* name) const {
  return regs_.value(block_register(block, name));
}

uint64_t Sai::kernel_hz() const {
  const auto found = context_.clocks.tree.kernel_hz.find(name_);
  return found == context_.clocks.tree.kernel_hz.end() ? 0 : found->second;
}

void Sai::on_cr1_written(int block, uint32_t old_value, uint32_t new_value) {
  if ((new_value & cr1_saien) != 0 && (old_value & cr1_saien) == 0) {
    context_.log.unimplemented(name_ + " block " + block_name[block] + ": enabled, but audio transfer is not modelled");
  }
}

bool Sai::generates_clocks(int block) const {
  const uint32_t cr1 = reg(block, "CR1");
  const bool master = (cr1 & cr1_mode) < 2;
  const bool asynchronous = ((cr1 >> cr1_syncen_pos) & 3U) == 0;
  return master && asynchronous;
}

std::optional<uint64_t> Sai::master_clock_hz(int block) const {
  if (!generates_clocks(block)) {
    return std::nullopt;
  }
  const uint32_t mckdiv = (reg(block, "CR1") >> cr1_mckdiv_pos) & 0xFU;
  return kernel_hz() / (mckdiv == 0 ? 1U : 2U * mckdiv);
}

std::optional<double> Sai::frame_rate_hz(int block) const {
  const auto divided = master_clock_hz(block);
  if (!divided) {
    return std::nullopt;
  }
  if ((reg(block, "CR1") & cr1_nodiv) == 0) {
    return static_cast<double>(*divided) / mclk_per_frame;
  }
  const uint32_t frame_length = (reg(block, "FRCR") & frcr_frl) + 1U;
  return static_cast<double>(*divided) / frame_length;
}

std::vector<Figure> Sai::figures() const {
  if (!context_.clock_enabled(gate_)) {
    return {};
  }
  std::vector<Figure> figures{{"kernel_clock_hz", "kernel clock", static_cast<int64_t>(kernel_hz()), "Hz"}};
  for (int block = 0; block < 2; ++block) {
    const uint32_t cr1 = reg(block, "CR1");
    const std::string key = std::string(block == 0 ? "a" : "b") + "_";
    const std::string label = std::string("block ") + block_name[block] + " ";
    figures.push_back({key + "mode", label + "mode", std::string(mode_text(cr1))});
    figures.push_back({key + "sync", label + "clocks", std::string(sync_text(cr1))});
    figures.push_back({key + "data_bits", label + "data size", static_cast<int64_t>(data_bits(cr1)), "bits"});
    figures.push_back({key + "enabled", label + "enabled", (cr1 & cr1_saien) != 0});
    if (const auto mclk = master_clock_hz(block)) {
      const bool divider = (cr1 & cr1_nodiv) == 0;
      figures.push_back({key + (divider ? "master_clock_hz" : "bit_clock_hz"),
                         label + (divider ? "master clock" : "bit clock"), static_cast<int64_t>(*mclk), "Hz"});
      figures.push_back({key + "frame_rate_hz", label + "frame rate", *frame_rate_hz(block), "Hz"});
    }
  }
  return figures;
}

std::unique_ptr<Peripheral> make_sai1(BoardContext& context) {
  return std::make_unique<Sai>("SAI1", ClockGate{RccEnableRegister::apb2enr, 22}, context);
}

std::unique_ptr<Peripheral> make_sai2(BoardContext& context) {
  return std::make_unique<Sai>("SAI2", ClockGate{RccEnableRegister::apb2enr, 23}, context);
}

}  // namespace vboard
