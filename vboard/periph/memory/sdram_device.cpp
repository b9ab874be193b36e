// The SDRAM chip on FMC SDRAM bank 1 (the controller side is fmc.cpp).
//
// Modelled: the geometry the controller's SDCR1 gives (8 to 11 column bits, 11 to 13 row bits, 2 or 4 internal
// banks, an 8, 16 or 32-bit bus), so the device size follows the firmware's configuration; the start-up the
// device needs before it holds data: clock enable, precharge-all, auto-refresh and load mode register, sent
// through SDCMR in that order; self-refresh and power-down modes as states; byte, half-word and word access.
// Not modelled: refresh timing and lost contents without refresh, row/bank timing (accesses take no extra
// time), the mode register's burst and CAS settings, SDRAM bank 2.
// Decided:
//   - An access while the device is not started is legal for the controller but shows garbage on a real board:
//     it is carried out and recorded as a warning naming the master. So that a debugger can still paint a
//     frame buffer in an unstarted SDRAM (as the tests do), data written is kept; a location never written
//     reads as the fixed pattern 0xA5A5A5A5, started or not.
//   - An access beyond the configured geometry is a reserved-address access, which the FMC answers with an
//     AHB error (RM0385 "FMC AHB interface"): nothing is read or written and the master sees an error. The
//     core's bus fault for it is not raised by this model (a register call-back cannot fail the access); the
//     board records a guest error and the core reads 0.
//   - The byte order is little-endian, as the core and the LTDC see memory.

#include "periph/memory/sdram_device.hpp"

#include <algorithm>

#include "base/hex.hpp"

namespace vboard {

void SdramDevice::reset() {
  sdcr_ = 0x000002D0U;
  sdtr_ = 0x0FFFFFFFU;
  step_ = 0;
  started_ = false;
  mode_ = Command::normal;
  mode_register_.reset();
  pages_.clear();
}

uint64_t SdramDevice::size_bytes() const {
  const uint64_t columns = uint64_t{1} << (8 + (sdcr_ & 0x3U));
  const uint32_t nr = (sdcr_ >> 2) & 0x3U;
  const uint32_t mwid = (sdcr_ >> 4) & 0x3U;
  if (nr == 3 || mwid == 3) {
    return 0;  // reserved codes: no valid geometry
  }
  const uint64_t rows = uint64_t{1} << (11 + nr);
  const uint64_t banks = (sdcr_ & (1U << 6)) != 0 ? 4 : 2;
  const uint64_t width_bytes = uint64_t{1} << mwid;
  return columns * rows * banks * width_bytes;
}

std::string SdramDevice::state() const {
  if (started_) {
    switch (mode_) {
      case Command::self_refresh:
        return "self-refresh";
      case Command::power_down:
        return "power-down";
      default:
        return "started";
    }
  }
  static constexpr const char* steps[] = {"not started", "not started (clock enabled)", "not started (precharged)",
                                          "not started (refreshed, mode not loaded)"};
  return steps[step_];
}

void SdramDevice::command(Command which, uint32_t mode_register, uint32_t refreshes) {
  (void)refreshes;
  switch (which) {
    case Command::clock_enable:
      step_ = std::max(step_, 1);
      return;
    case Command::precharge_all:
      if (step_ >= 1) {
        step_ = std::max(step_, 2);
      }
      return;
    case Command::auto_refresh:
      if (step_ >= 2) {
        step_ = std::max(step_, 3);
      }
      return;
    case Command::load_mode:
      if (step_ < 3) {
        log_.warning(
            "SDRAM bank 1: load mode register before clock enable, precharge-all and auto-refresh; the "
            "device stays not started");
        return;
      }
      step_ = 4;
      started_ = true;
      mode_register_ = mode_register;
      return;
    case Command::self_refresh:
    case Command::power_down:
      if (started_) {
        mode_ = which;
      }
      return;
    case Command::normal:
      mode_ = Command::normal;
      return;
  }
}

bool SdramDevice::check(const std::string& master, uint32_t offset, unsigned size, bool is_write) {
  if (!in_range(offset, size)) {
    log_.guest_error(master + ": " + (is_write ? "write" : "read") + " at " + hex32(bank_base + offset) +
                     " beyond the configured SDRAM bank 1 (" + std::to_string(size_bytes()) +
                     " bytes): an AHB error, nothing " + (is_write ? "written" : "read"));
    return false;
  }
  if (!started_) {
    log_.warning(master +
                 " accesses SDRAM bank 1, which was never started (clock enable, precharge-all, "
                 "auto-refresh, load mode register): a real board shows garbage");
  } else if (mode_ != Command::normal) {
    log_.warning(master + " accesses SDRAM bank 1 while the device is in " + state() + " mode");
  }
  return true;
}

uint8_t SdramDevice::byte_at(uint32_t offset) const {
  const auto found = pages_.find(offset / page_bytes);
  if (found == pages_.end()) {
    return static_cast<uint8_t>(unwritten_pattern >> ((offset & 3U) * 8U));
  }
  return (*found->second)[offset % page_bytes];
}

uint32_t SdramDevice::peek(uint32_t offset, unsigned size) const {
  uint32_t value = 0;
  for (unsigned i = 0; i < size; ++i) {
    value |= static_cast<uint32_t>(byte_at(offset + i)) << (8U * i);
  }
  return value;
}

bool SdramDevice::read(const std::string& master, uint32_t offset, unsigned size, uint32_t& value) {
  if (!check(master, offset, size, false)) {
    value = 0;
    return false;
  }
  value = peek(offset, size);
  return true;
}

bool SdramDevice::write(const std::string& master, uint32_t offset, unsigned size, uint32_t value) {
  if (!check(master, offset, size, true)) {
    return false;
  }
  for (unsigned i = 0; i < size; ++i) {
    const uint32_t at = offset + i;
    auto& page = pages_[at / page_bytes];
    if (!page) {
      page = std::make_unique<Page>();
      for (uint32_t b = 0; b < page_bytes; ++b) {
        (*page)[b] = static_cast<uint8_t>(unwritten_pattern >> ((b & 3U) * 8U));
      }
    }
    (*page)[at % page_bytes] = static_cast<uint8_t>(value >> (8U * i));
  }
  return true;
}

void SdramDevice::save_state(StateWriter& out) const {
  out.u32(sdcr_);
  out.u32(sdtr_);
  out.i32(step_);
  out.boolean(started_);
  out.u32(static_cast<uint32_t>(mode_));
  out.optional_u64(mode_register_);
  std::vector<uint32_t> written;
  written.reserve(pages_.size());
  for (const auto& [index, page] : pages_) {
    written.push_back(index);
  }
  std::sort(written.begin(), written.end());
  out.u64(written.size());
  for (const uint32_t index : written) {
    out.u32(index);
    out.bytes(*pages_.at(index));
  }
}

void SdramDevice::load_state(StateReader& in) {
  sdcr_ = in.u32();
  sdtr_ = in.u32();
  step_ = in.i32();
  started_ = in.boolean();
  const uint32_t mode = in.u32();
  if (mode > static_cast<uint32_t>(Command::power_down)) {
    in.fail("the SDRAM mode " + std::to_string(mode) + " is not a command");
  }
  mode_ = static_cast<Command>(mode);
  mode_register_ = in.optional_u64<uint32_t>();
  pages_.clear();
  const uint64_t count = in.count(page_bytes);
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t index = in.u32();
    auto page = std::make_unique<Page>();
    in.bytes_into(*page);
    pages_[index] = std::move(page);
  }
}

}  // namespace vboard
