// The LTDC and the DMA2D on a bare board: the LTDC's scan in virtual time at the LCD-TFT clock (PLLSAI R / DIVR),
// its flags, shadow reloads and picture; the DMA2D's transfers, their timing and their errors.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/machine.hpp"
#include "periph/display/dma2d.hpp"
#include "periph/display/ltdc.hpp"

namespace vboard::testing {
namespace {

using namespace exception_number;

constexpr uint32_t rcc_cr = 0x40023800, rcc_ahb1enr = 0x40023830, rcc_apb2enr = 0x40023844, rcc_dckcfgr1 = 0x4002388C;
constexpr uint32_t ltdc = 0x40016800, layer1 = ltdc + 0x84;
constexpr uint32_t sscr = ltdc + 0x08, bpcr = ltdc + 0x0C, awcr = ltdc + 0x10, twcr = ltdc + 0x14, gcr = ltdc + 0x18,
                   srcr = ltdc + 0x24, bccr = ltdc + 0x2C, ier = ltdc + 0x34, isr = ltdc + 0x38, icr = ltdc + 0x3C,
                   lipcr = ltdc + 0x40, cpsr = ltdc + 0x44, cdsr = ltdc + 0x48;
constexpr uint32_t l_cr = 0x00, l_whpcr = 0x04, l_wvpcr = 0x08, l_pfcr = 0x10, l_cacr = 0x14, l_dccr = 0x18,
                   l_bfcr = 0x1C, l_cfbar = 0x28, l_cfblr = 0x2C, l_cfblnr = 0x30;
constexpr uint32_t frame_buffer = 0x20010000;
// 250 ns-multiples are whole cycles of both the 16 MHz HCLK and the 12 MHz pixel clock: 3 pixel clocks each.
constexpr Picoseconds three_pixel_clocks = 250'000;

class DisplayModel : public ::testing::Test {
 protected:
  void write(uint32_t address, uint32_t value) { board.debug_write(address, 4, value); }
  uint32_t read(uint32_t address) { return board.bus().read(address, 4); }
  void advance_to(Picoseconds at) {
    if (start + at > board.now()) {
      board.idle_until(start + at);
    }
  }
  const Ltdc& model() { return *dynamic_cast<const Ltdc*>(board.model("LTDC")); }

  // PLLSAI from the 1 MHz PLL input at reset (HSI / 16): N 192, R 2 = 96 MHz; DIVR / 8: a 12 MHz pixel clock.
  // A panel of 100 x 50 clocks: sync 10 x 2, back porch to 20 x 5, active to 90 x 45.
  void start_panel() {
    write(rcc_dckcfgr1, 2U << 16);
    write(rcc_cr, read(rcc_cr) | (1U << 28));
    board.idle_until(board.now() + 1'000'000'000);  // PLLSAI locked
    write(rcc_apb2enr, 1U << 26);
    write(sscr, (9U << 16) | 1U);
    write(bpcr, (19U << 16) | 4U);
    write(awcr, (89U << 16) | 44U);
    write(twcr, (99U << 16) | 49U);
    start = board.now();
    write(gcr, 1);
  }

  Machine board;
  Picoseconds start = 0;
};

TEST_F(DisplayModel, ScanPositionAndStatusFollowThePixelClock) {
  start_panel();
  advance_to(411 * three_pixel_clocks);  // 1233 clocks: line 12, clock 33
  EXPECT_EQ(read(cpsr), (33U << 16) | 12U);
  EXPECT_EQ(read(cdsr), 0x3U) << "both data enables, no sync";
  advance_to(1670 * three_pixel_clocks);  // 5010 clocks: the next frame, line 0, clock 10
  EXPECT_EQ(read(cpsr), (10U << 16) | 0U);
  EXPECT_EQ(read(cdsr), 0x4U) << "vertical sync only";
  const LtdcFigures figures = model().scan();
  EXPECT_EQ(figures.pixel_clock_hz, 12'000'000U);
  EXPECT_DOUBLE_EQ(figures.frames_per_second, 12e6 / 5000.0);
  EXPECT_EQ(figures.frames_scanned, 1U) << "the first active area ended at line 45";
}

TEST_F(DisplayModel, LineFlagAtTheProgrammedLineRaisesInterrupt88) {
  start_panel();
  write(lipcr, 20);
  write(ier, 1);                         // LIE
  advance_to(666 * three_pixel_clocks);  // 1998 clocks: line 19
  EXPECT_EQ(read(isr) & 1U, 0U);
  EXPECT_FALSE(board.exceptions().pending(first_irq + 88));
  advance_to(667 * three_pixel_clocks);  // 2001 clocks: line 20
  EXPECT_EQ(read(isr) & 1U, 1U);
  EXPECT_TRUE(board.exceptions().pending(first_irq + 88));
  write(icr, 1);
  EXPECT_EQ(read(isr) & 1U, 0U);
}

// LTDC_ICR: each clear bit clears its own ISR flag and leaves the other three set.
struct IcrCase {
  const char* name;
  uint32_t clear;  // the ICR bit written
  uint32_t flag;   // the ISR flag it clears
};

class LtdcInterruptClear : public DisplayModel, public ::testing::WithParamInterface<IcrCase> {};

TEST_P(LtdcInterruptClear, ClearsItsOwnFlagOnly) {
  constexpr uint32_t all_flags = 0xF;  // LIF, FUIF, TERRIF, RRIF
  write(rcc_apb2enr, 1U << 26);
  dynamic_cast<Ltdc*>(board.model("LTDC"))->registers().set_value("ISR", all_flags);
  write(icr, GetParam().clear);
  EXPECT_EQ(read(isr), all_flags & ~GetParam().flag);
}

INSTANTIATE_TEST_SUITE_P(Flags, LtdcInterruptClear,
                         ::testing::Values(IcrCase{"CLIF_clears_LIF", 1U << 0, 1U << 0},
                                           IcrCase{"CFUIF_clears_FUIF", 1U << 1, 1U << 1},
                                           IcrCase{"CTERRIF_clears_TERRIF", 1U << 2, 1U << 2},
                                           IcrCase{"CRRIF_clears_RRIF", 1U << 3, 1U << 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Layer registers are shadowed: a written value takes effect only at a reload, at the next vertical blanking
// (line 45 here) for VBR, at once for IMR; until then a read returns the active value, the old one.
TEST_F(DisplayModel, ShadowReloadAtBlankingOrImmediately) {
  start_panel();
  write(layer1 + l_cfbar, frame_buffer);
  write(layer1 + l_cr, 1);
  EXPECT_EQ(read(layer1 + l_cr), 0U) << "reads the active value before the reload";
  EXPECT_EQ(read(layer1 + l_cfbar), 0U);
  EXPECT_FALSE(model().scan().layers[0].enabled);
  write(srcr, 2);                         // VBR
  advance_to(1499 * three_pixel_clocks);  // 4497 clocks: still line 44
  EXPECT_FALSE(model().scan().layers[0].enabled);
  EXPECT_EQ(read(layer1 + l_cr), 0U);
  EXPECT_EQ(read(srcr), 2U);
  advance_to(1501 * three_pixel_clocks);  // line 45
  EXPECT_TRUE(model().scan().layers[0].enabled);
  EXPECT_EQ(read(layer1 + l_cr), 1U) << "the written value once reloaded";
  EXPECT_EQ(read(layer1 + l_cfbar), frame_buffer);
  EXPECT_EQ(read(srcr), 0U);
  EXPECT_EQ(read(isr) & 8U, 8U) << "RRIF";

  write(layer1 + l_cfbar, frame_buffer + 0x100);
  EXPECT_EQ(read(layer1 + l_cfbar), frame_buffer);
  write(srcr, 1);  // IMR
  EXPECT_EQ(model().scan().layers[0].frame_buffer, frame_buffer + 0x100);
  EXPECT_EQ(read(layer1 + l_cfbar), frame_buffer + 0x100);
  EXPECT_EQ(read(srcr), 0U);
}

// A read-modify-write before the reload starts from the active value, so it undoes an earlier write the
// reload has not yet taken, as on the chip; the global registers are not shadowed and read back at once.
TEST_F(DisplayModel, ReadModifyWriteBeforeTheReloadLosesTheEarlierWrite) {
  start_panel();
  write(layer1 + l_bfcr, 0x400);                        // BF1 constant alpha, not yet reloaded
  write(layer1 + l_bfcr, read(layer1 + l_bfcr) & ~7U);  // BF2 cleared from what the read shows: 0x607
  write(srcr, 1);
  EXPECT_EQ(read(layer1 + l_bfcr), 0x600U) << "BF1 0x400 was lost";
  write(bccr, 0x00123456);
  EXPECT_EQ(read(bccr), 0x00123456U) << "global registers are not shadowed";
}

struct BlendCase {
  const char* name;
  uint32_t pixel;  // ARGB8888 in the frame buffer
  uint32_t constant_alpha;
  uint32_t bfcr;
  uint32_t background;
  uint32_t expected;  // RGB on the panel
  uint32_t outside;   // beside the window: the layer's default colour (transparent black) blended the same way
};

class LtdcPicture : public DisplayModel, public ::testing::WithParamInterface<BlendCase> {};

// One pixel window at active column 1, line 0, over the background: its blended colour; outside the window the
// layer shows its default colour, transparent black, which pixel-alpha blending lets through and constant-alpha
// blending does not.
TEST_P(LtdcPicture, BlendsTheLayerOverTheBackgroundAsBfcrSays) {
  start_panel();
  const BlendCase& c = GetParam();
  write(bccr, c.background);
  board.debug_write(frame_buffer, 4, c.pixel);
  write(layer1 + l_whpcr, (21U << 16) | 21U);  // column 1 of the active area (column 0 is 20)
  write(layer1 + l_wvpcr, (5U << 16) | 5U);
  write(layer1 + l_pfcr, 0);
  write(layer1 + l_cacr, c.constant_alpha);
  write(layer1 + l_dccr, 0);
  write(layer1 + l_bfcr, c.bfcr);
  write(layer1 + l_cfbar, frame_buffer);
  write(layer1 + l_cfblr, (4U << 16) | 7U);
  write(layer1 + l_cfblnr, 1);
  write(layer1 + l_cr, 1);
  write(srcr, 1);
  const std::vector<uint32_t> picture = model().render();
  ASSERT_EQ(picture.size(), 70U * 40U);
  EXPECT_EQ(picture[1], c.expected);
  EXPECT_EQ(picture[0], c.outside) << "outside the window";
  EXPECT_EQ(picture[70 + 1], c.outside) << "the next line";
}

INSTANTIATE_TEST_SUITE_P(
    Factors, LtdcPicture,
    ::testing::Values(BlendCase{"OpaquePixel", 0xFF336699, 255, 0x607, 0x000000, 0x336699, 0x000000},
                      // Pixel alpha x constant alpha: half of the pixel over half of the background.
                      BlendCase{"HalfPixelAlpha", 0x80FF0000, 255, 0x607, 0x0000FF, 0x80007F, 0x0000FF},
                      // Constant alpha alone ignores the pixel's alpha.
                      BlendCase{"ConstantAlphaOnly", 0x00FF0000, 255, 0x405, 0x0000FF, 0xFF0000, 0x000000},
                      BlendCase{"TransparentPixel", 0x00FF0000, 255, 0x607, 0x00FF00, 0x00FF00, 0x00FF00}),
    [](const auto& info) { return std::string(info.param.name); });

constexpr uint32_t dma2d = 0x4002B000;
constexpr uint32_t d_cr = dma2d + 0x00, d_isr = dma2d + 0x04, d_ifcr = dma2d + 0x08, d_fgmar = dma2d + 0x0C,
                   d_fgor = dma2d + 0x10, d_fgpfccr = dma2d + 0x1C, d_opfccr = dma2d + 0x34, d_ocolr = dma2d + 0x38,
                   d_omar = dma2d + 0x3C, d_oor = dma2d + 0x40, d_nlr = dma2d + 0x44;
constexpr uint32_t tcif = 1U << 1, teif = 1U << 0;
constexpr uint32_t output = 0x20020000, input = 0x20030000;

class Dma2dModel : public DisplayModel {
 protected:
  void SetUp() override { write(rcc_ahb1enr, 1U << 23); }
  // 4 pixels by 3 lines, the output lines 6 pixels apart (offset 2).
  void set_shape() {
    write(d_omar, output);
    write(d_oor, 2);
    write(d_nlr, (4U << 16) | 3U);
    write(d_opfccr, 0);
  }
  uint32_t word(uint32_t address) { return board.debug_read(address, 4); }
};

// Register to memory: OCOLR into every pixel of the area, the offset pixels between lines left alone; the
// transfer takes 12 pixels of HCLK (16 MHz here), then TCIF with interrupt 90 and START clear.
TEST_F(Dma2dModel, RegisterToMemoryFillsTheAreaAndCompletesInVirtualTime) {
  set_shape();
  for (uint32_t i = 0; i < 18; ++i) {
    board.debug_write(output + 4 * i, 4, 0xDEADBEEF);
  }
  write(d_ocolr, 0x11223344);
  start = board.now();
  write(d_cr, 0x00030201);  // R2M, TCIE, START
  advance_to(11 * 62'500);
  EXPECT_EQ(read(d_isr) & tcif, 0U);
  EXPECT_EQ(word(output), 0xDEADBEEFU) << "nothing moved before the transfer's time";
  advance_to(12 * 62'500);
  EXPECT_EQ(read(d_isr) & tcif, tcif);
  EXPECT_TRUE(board.exceptions().pending(first_irq + 90));
  EXPECT_EQ(read(d_cr) & 1U, 0U);
  for (uint32_t line = 0; line < 3; ++line) {
    for (uint32_t pixel = 0; pixel < 6; ++pixel) {
      EXPECT_EQ(word(output + 4 * (6 * line + pixel)), pixel < 4 ? 0x11223344U : 0xDEADBEEFU)
          << "line " << line << " pixel " << pixel;
    }
  }
  write(d_ifcr, tcif);
  EXPECT_EQ(read(d_isr) & tcif, 0U);
}

TEST_F(Dma2dModel, MemoryToMemoryCopiesWithTheInputOffset) {
  set_shape();
  for (uint32_t i = 0; i < 15; ++i) {
    board.debug_write(input + 4 * i, 4, 0xFF000000U | i);
  }
  write(d_fgmar, input);
  write(d_fgor, 1);  // input lines 5 pixels apart
  write(d_fgpfccr, 0);
  write(d_cr, 0x00000001);  // M2M, START
  board.idle_until(board.now() + 10'000'000);
  EXPECT_EQ(read(d_isr) & tcif, tcif);
  EXPECT_EQ(word(output + 4 * 0), 0xFF000000U);
  EXPECT_EQ(word(output + 4 * 3), 0xFF000003U);
  EXPECT_EQ(word(output + 4 * 6), 0xFF000005U) << "line 1 starts at input pixel 5";
  EXPECT_EQ(word(output + 4 * 15), 0xFF00000DU) << "line 2, pixel 3: input pixel 13";
}

TEST_F(Dma2dModel, AnOutputNoMemoryAnswersIsATransferError) {
  set_shape();
  write(d_omar, 0x90000000);
  write(d_cr, 0x00030101);  // R2M, TEIE, START
  board.idle_until(board.now() + 10'000'000);
  EXPECT_EQ(read(d_isr) & (teif | tcif), teif);
  EXPECT_TRUE(board.exceptions().pending(first_irq + 90));
}

// The DMA2D is a master of the bus matrix: it reaches SRAM and the flash at 0x08000000, not the ITCM RAM nor the
// flash's ITCM view, which only the core's ITCM interface reaches.
struct ReachCase {
  const char* name;
  uint32_t input;   // memory to memory from here; 0xFFFFFFFF: register to memory
  uint32_t output;
  bool reaches;
};

class Dma2dReach : public Dma2dModel, public ::testing::WithParamInterface<ReachCase> {};

TEST_P(Dma2dReach, OnlyMemoriesOnTheBusMatrix) {
  const auto& param = GetParam();
  set_shape();
  write(d_omar, param.output);
  write(d_fgmar, param.input);
  write(d_fgpfccr, 0);
  write(d_ocolr, 0x11223344);
  write(d_cr, param.input == 0xFFFFFFFFU ? 0x00030001U : 0x00000001U);  // R2M or M2M, START
  board.idle_until(board.now() + 10'000'000);
  EXPECT_EQ(read(d_isr) & (teif | tcif), param.reaches ? tcif : teif);
  if (param.output == 0) {
    EXPECT_EQ(board.engine().read_u32(0), 0U) << "the DMA2D wrote ITCM RAM";
  }
}

INSTANTIATE_TEST_SUITE_P(Memories, Dma2dReach,
                         ::testing::Values(ReachCase{"FromSram", input, output, true},
                                           ReachCase{"FromTheFlashAximView", 0x08000000, output, true},
                                           ReachCase{"FromTheFlashItcmView", 0x00200000, output, false},
                                           ReachCase{"FromItcmRam", 0x00000000, output, false},
                                           ReachCase{"IntoItcmRam", 0xFFFFFFFF, 0x00000000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dma2dModel, AbortDropsTheTransfer) {
  set_shape();
  board.debug_write(output, 4, 0xDEADBEEF);
  write(d_cr, 0x00030001);
  write(d_cr, 0x00030004);  // ABORT
  board.idle_until(board.now() + 10'000'000);
  EXPECT_EQ(read(d_isr) & tcif, 0U);
  EXPECT_EQ(word(output), 0xDEADBEEFU);
  EXPECT_EQ(read(d_cr) & 5U, 0U);
}

TEST_F(Dma2dModel, BlendingIsLoggedAsUnimplementedAndEndsWithoutData) {
  set_shape();
  board.debug_write(output, 4, 0xDEADBEEF);
  write(d_cr, 0x00020001);  // M2M with blending
  board.idle_until(board.now() + 10'000'000);
  EXPECT_TRUE(board.log().has_unimplemented("DMA2D"));
  EXPECT_EQ(read(d_isr) & tcif, 0U);
  EXPECT_EQ(read(d_cr) & 1U, 0U);
  EXPECT_EQ(word(output), 0xDEADBEEFU);
}

struct LockedCase {
  const char* name;
  uint32_t offset;
  uint32_t value;  // a value the register takes while no transfer runs
};

class Dma2dLocked : public Dma2dModel, public ::testing::WithParamInterface<LockedCase> {};

// From START until the transfer ends the registers that describe it are read-only: a write is ignored and is a
// guest error; the transfer goes on with what it started with, and once it has ended the write is taken.
TEST_P(Dma2dLocked, TransferRegistersAreReadOnlyWhileATransferRuns) {
  const LockedCase& c = GetParam();
  set_shape();
  write(d_ocolr, 0x11223344);
  write(d_cr, 0x00030001);  // R2M, START: 12 pixels of HCLK
  const uint32_t before = read(dma2d + c.offset);
  ASSERT_NE(before, c.value);
  write(dma2d + c.offset, c.value);
  EXPECT_EQ(read(dma2d + c.offset), before);
  EXPECT_TRUE(board.log().has_guest_error(std::string("DMA2D.") + c.name + ": write of"));
  board.idle_until(board.now() + 10'000'000);
  ASSERT_EQ(read(d_isr) & tcif, tcif);
  EXPECT_EQ(word(output), 0x11223344U) << "the transfer ran as started";
  EXPECT_EQ(word(output + 4 * 6 * 2 + 4 * 3), 0x11223344U) << "the last pixel of the area as started";
  write(dma2d + c.offset, c.value);
  EXPECT_EQ(read(dma2d + c.offset), c.value) << "writable again once the transfer has ended";
}

INSTANTIATE_TEST_SUITE_P(Registers, Dma2dLocked,
                         ::testing::Values(LockedCase{"FGMAR", 0x0C, 0x20031000}, LockedCase{"FGOR", 0x10, 5},
                                           LockedCase{"BGMAR", 0x14, 0x20032000}, LockedCase{"BGOR", 0x18, 7},
                                           LockedCase{"FGPFCCR", 0x1C, 0xFF000001},
                                           LockedCase{"FGCOLR", 0x20, 0x123456},
                                           LockedCase{"BGPFCCR", 0x24, 0x80000002},
                                           LockedCase{"BGCOLR", 0x28, 0x654321}, LockedCase{"FGCMAR", 0x2C, 0x20033000},
                                           LockedCase{"BGCMAR", 0x30, 0x20034000}, LockedCase{"OPFCCR", 0x34, 2},
                                           LockedCase{"OCOLR", 0x38, 0x55667788}, LockedCase{"OMAR", 0x3C, 0x20028000},
                                           LockedCase{"OOR", 0x40, 9}, LockedCase{"NLR", 0x44, (8U << 16) | 8U},
                                           LockedCase{"LWR", 0x48, 2}, LockedCase{"AMTCR", 0x4C, 0x1001}),
                         [](const auto& info) { return std::string(info.param.name); });

// CR stays writable during a transfer (an interrupt enable, ABORT), but not its MODE.
TEST_F(Dma2dModel, ModeIsLockedWhileATransferRunsTheEnablesAreNot) {
  set_shape();
  write(d_cr, 0x00030001);  // R2M, START
  write(d_cr, 0x00000201);  // M2M with TCIE
  EXPECT_EQ(read(d_cr), 0x00030201U) << "TCIE taken, MODE kept";
  EXPECT_TRUE(board.log().has_guest_error("DMA2D.CR: write of 0x00000201 while a transfer runs"));
  board.idle_until(board.now() + 10'000'000);
  EXPECT_TRUE(board.exceptions().pending(first_irq + 90)) << "the enable written mid-transfer works";
}

}  // namespace
}  // namespace vboard::testing
