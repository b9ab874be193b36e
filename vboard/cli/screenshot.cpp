#include "cli/screenshot.hpp"

#include <png.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "base/error.hpp"
#include "periph/display/ltdc.hpp"

namespace vboard::cli {

void write_screenshot(const Machine& machine, const std::string& path) {
  const auto* ltdc = dynamic_cast<const Ltdc*>(machine.model("LTDC"));
  if (ltdc == nullptr) {
    throw BadInput("--screenshot: this board has no LTDC");
  }
  const LtdcFigures panel = ltdc->scan();
  if (!panel.enabled || panel.active_width == 0 || panel.active_height == 0) {
    throw BadInput("--screenshot: nothing written to " + path +
                   ": the LTDC is not scanning a panel at the end of the run (enable it and set its timing)");
  }
  const std::vector<uint32_t> picture = ltdc->render();

  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) {
    throw BadInput("--screenshot: cannot write " + path + "; give a path in a writable directory");
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    throw BoardError("libpng could not start a PNG writer");
  }
  std::vector<png_byte> row(static_cast<size_t>(panel.active_width) * 3);
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    throw BadInput("--screenshot: writing " + path + " failed");
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, panel.active_width, panel.active_height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < panel.active_height; ++y) {
    for (uint32_t x = 0; x < panel.active_width; ++x) {
      const uint32_t rgb = picture[static_cast<size_t>(y) * panel.active_width + x];
      row[3 * x] = static_cast<png_byte>(rgb >> 16);
      row[3 * x + 1] = static_cast<png_byte>(rgb >> 8);
      row[3 * x + 2] = static_cast<png_byte>(rgb);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
}

}  // namespace vboard::cli
