// --screenshot on the real image: the panel shows the SDRAM frame buffer through layer 1, blended over the black
// background by pixel alpha; the firmware never writes it, so it shows the unwritten pattern except where the
// debugger painted.

#include "cli/screenshot.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board/firmware_run.hpp"
#include "cli_run.hpp"
#include "image/elf_image.hpp"

namespace {

struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<std::array<uint8_t, 3>> pixels;
  [[nodiscard]] std::array<uint8_t, 3> at(uint32_t x, uint32_t y) const { return pixels.at(y * width + x); }
};

Picture read_png(const std::filesystem::path& path) {
  Picture picture;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    ADD_FAILURE() << "not a PNG: " << path;
    return picture;
  }
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr) == 0) {
    ADD_FAILURE() << "unreadable PNG: " << path;
    return picture;
  }
  picture.width = image.width;
  picture.height = image.height;
  for (size_t at = 0; at + 2 < bytes.size(); at += 3) {
    picture.pixels.push_back({bytes[at], bytes[at + 1], bytes[at + 2]});
  }
  return picture;
}

class Screenshot : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ =
        std::filesystem::temp_directory_path() / ("vboard_shot_" + std::to_string(::getpid()) + "_" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(directory_);
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  int vboard(const std::string& arguments) {
    const std::string command = std::string(VBOARD_EXE) + " run " + FIRMWARE_ELF + " " + arguments +
                                " --time-limit 1000 >/dev/null 2>" + (directory_ / "err").string();
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // From the board the command saved at Fft_init: the firmware never writes the SDRAM, so what a --set puts there
  // shows the same as when set at main.
  int vboard_after_bring_up(const std::string& arguments) {
    return vboard("--load-state " + vboard::testing::bring_up_state_file() + " " + arguments);
  }

  std::filesystem::path directory_;
};

// The pattern word 0xA5A5A5A5 as ARGB8888: alpha 165 times each 165 colour byte over black.
constexpr std::array<uint8_t, 3> pattern{107, 107, 107};

TEST_F(Screenshot, PixelsWrittenThroughTheDebuggerShowOverThePattern) {
  const auto file = directory_ / "panel.png";
  // Opaque red at the first pixel, opaque green at the last (line 271, column 479), half-transparent white
  // at column 1 of line 0.
  ASSERT_EQ(vboard_after_bring_up("--set 0xC0000000=0xFFFF0000 --set 0xC007F7FC=0xFF00FF00 --set 0xC0000004=0x80FFFFFF "
                                  "--screenshot " +
                                  file.string()),
            0);
  const Picture picture = read_png(file);
  ASSERT_EQ(picture.width, 480U);
  ASSERT_EQ(picture.height, 272U);
  EXPECT_EQ(picture.at(0, 0), (std::array<uint8_t, 3>{255, 0, 0}));
  EXPECT_EQ(picture.at(479, 271), (std::array<uint8_t, 3>{0, 255, 0}));
  EXPECT_EQ(picture.at(1, 0), (std::array<uint8_t, 3>{128, 128, 128})) << "alpha 128 of white over black";
  EXPECT_EQ(picture.at(2, 0), pattern);
  EXPECT_EQ(picture.at(0, 1), pattern) << "the next line starts one 1920-byte pitch on";
}

TEST_F(Screenshot, NeverWrittenSdramShowsThePatternEverywhere) {
  const auto file = directory_ / "panel.png";
  ASSERT_EQ(vboard_after_bring_up("--screenshot " + file.string()), 0);
  const Picture picture = read_png(file);
  ASSERT_EQ(picture.pixels.size(), 480U * 272U);
  for (const auto& pixel : picture.pixels) {
    ASSERT_EQ(pixel, pattern);
  }
}

// The run's report stays; the missing picture is one line and exit 74, and no file is left behind.
TEST_F(Screenshot, NoPanelScannedIsALostOutputAndNoFile) {
  const auto file = directory_ / "panel.png";
  // Stopped before the LTDC is brought up, the panel shows nothing.
  EXPECT_EQ(vboard("--until MX_LTDC_Init --screenshot " + file.string()), 74);
  EXPECT_FALSE(std::filesystem::exists(file));
  std::ifstream err(directory_ / "err");
  const std::string message((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  EXPECT_EQ(message, "vboard: --screenshot " + file.string() +
                         ": nothing written: the LTDC is not scanning a panel at the end of the run (enable it and "
                         "set its timing)\n");
}

// An enabled LTDC without its pixel clock scans nothing: no picture, though its registers describe one.
TEST(ScreenshotPicture, NoPixelClockIsNoPicture) {
  const vboard::ElfImage image = vboard::ElfImage::load(FIRMWARE_ELF);
  vboard::RunOptions options;
  options.time_limit_ms = 1000;
  vboard::FirmwareRun run(image, options);
  ASSERT_EQ(run.run().outcome, "idle");
  std::string why_not;
  ASSERT_TRUE(vboard::cli::screenshot_png(run.machine(), why_not)) << why_not;
  constexpr uint32_t rcc_cr = 0x40023800;
  constexpr uint32_t pllsaion = 1U << 28;
  run.machine().debug_write(rcc_cr, 4, run.machine().debug_read(rcc_cr, 4) & ~pllsaion);
  EXPECT_FALSE(vboard::cli::screenshot_png(run.machine(), why_not));
  EXPECT_NE(why_not.find("pixel clock (LTDC_CLK, from PLLSAI) is 0 Hz"), std::string::npos) << why_not;
}

}  // namespace
