/*
 * Renders the picture of the board's LTDC and encodes it in memory as a PNG, with libpng writing
 * through a callback into a string. Cases without a picture return a reason, while libpng failures
 * throw BoardError.
 */
#include "cli/screenshot.hpp"

#include <png.h>

#include <vector>

#include "base/error.hpp"
#include "periph/display/ltdc.hpp"

namespace vboard::cli {
namespace {

// The string is the pointer given to png_set_write_fn; libpng calls this repeatedly, so each piece
// is appended.
void append_to_string(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

void no_flush(png_structp /*png*/) {}

}  // namespace

std::optional<std::string> screenshot_png(const Machine& machine, std::string& why_not) {
  const auto* ltdc = dynamic_cast<const Ltdc*>(machine.model("LTDC"));
  if (ltdc == nullptr) {
    why_not = "this board has no LTDC";
    return std::nullopt;
  }
  const LtdcFigures panel = ltdc->scan();
  if (!panel.enabled || panel.active_width == 0 || panel.active_height == 0) {
    why_not = "the LTDC is not scanning a panel at the end of the run (enable it and set its timing)";
    return std::nullopt;
  }
  if (panel.pixel_clock_hz == 0) {
    why_not = "the LTDC's pixel clock (LTDC_CLK, from PLLSAI) is 0 Hz at the end of the run, so it scans nothing";
    return std::nullopt;
  }
  const std::vector<uint32_t> picture = ltdc->render();

  std::string bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
  // A null info covers both failures, since it is also null when the writer could not be created.
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    throw BoardError("libpng could not start a PNG writer");
  }
  // Built before setjmp: a longjmp back across its construction would skip its destructor.
  std::vector<png_byte> row(static_cast<size_t>(panel.active_width) * 3);
  // libpng reports errors by jumping back here with a nonzero value, so this must precede the
  // calls that write.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    throw BoardError("libpng failed to encode the panel's picture");
  }
  png_set_write_fn(png, &bytes, &append_to_string, &no_flush);
  png_set_IHDR(png, info, panel.active_width, panel.active_height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < panel.active_height; ++y) {
    for (uint32_t x = 0; x < panel.active_width; ++x) {
      const uint32_t rgb = picture[static_cast<size_t>(y) * panel.active_width + x];
      // The casts keep the low 8 bits: 0x123456 gives 0x12, 0x34, 0x56.
      row[3 * x] = static_cast<png_byte>(rgb >> 16);
      row[3 * x + 1] = static_cast<png_byte>(rgb >> 8);
      row[3 * x + 2] = static_cast<png_byte>(rgb);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

}  // namespace vboard::cli
