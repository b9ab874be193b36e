#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "campaign/target.hpp"
#include "image/elf_image.hpp"
#include "image/source_lines.hpp"

namespace vboard::campaign {

// The firmware image as a campaign target. The window runs from the first entry of FROM (a function or a 0x
// address; default the self-test, Fft_process) to the first arrival at TO (default: the address FROM's caller
// continues at, the LR at FROM, so the window is the function's whole call). Idle is a branch to itself in
// main; the firmware's failure stops (the self-test's loop in Fft_process, the allocation loop in Fft_init,
// _Error_Handler) are detections; Default_Handler is a crash. The result compared with the golden run is
// testIndex, then the 1024 magnitudes Fft_output_array points at.
class FirmwareTarget : public CampaignTarget {
 public:
  // BadInput for an unknown symbol, a variable named as code, or a malformed window.
  FirmwareTarget(const ElfImage& image, const std::string& window);
  ~FirmwareTarget() override;

  [[nodiscard]] std::unique_ptr<Machine> board_at_start() const override;
  [[nodiscard]] std::unique_ptr<Machine> new_board() const override;
  [[nodiscard]] uint32_t window_end(Machine& start) const override;
  [[nodiscard]] SpinMeaning spin_meaning(uint32_t pc) const override;
  [[nodiscard]] std::string stop_name(uint32_t pc) const override;
  [[nodiscard]] std::vector<uint32_t> result(Machine& board) const override;
  [[nodiscard]] WordRegion region(MemoryRegion region, Machine& board) const override;
  [[nodiscard]] InstructionInfo describe(uint32_t address, Machine& board) const override;

  // The image's identity: a hash of its loadable contents, in hex.
  [[nodiscard]] static std::string digest(const ElfImage& image);

 private:
  uint32_t resolve(const std::string& text, const char* what) const;

  const ElfImage& image_;
  uint32_t from_ = 0;
  std::optional<uint32_t> to_;
  std::optional<SourceLines> lines_;
};

}  // namespace vboard::campaign
