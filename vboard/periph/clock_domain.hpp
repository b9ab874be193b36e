#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vboard {

// The clock tree as the RCC model computes it from its registers and its oscillators' states. Frequencies in
// Hz; an output that is off (its PLL not locked, its oscillator not ready) is 0.
struct ClockTree {
  std::string sysclk_source = "HSI";  // what SWS reports: HSI, HSE or PLL
  uint64_t sysclk_hz = 16'000'000;
  uint64_t hclk_hz = 16'000'000;
  uint64_t pclk1_hz = 16'000'000;
  uint64_t pclk2_hz = 16'000'000;
  uint64_t apb1_timer_hz = 16'000'000;  // TIM2-7, TIM12-14
  uint64_t apb2_timer_hz = 16'000'000;  // TIM1, TIM8-11
  // The oscillators as they run (0 while not ready), the PLLs' shared input (after PLLM) and their VCOs.
  uint64_t hsi_hz = 16'000'000;
  uint64_t hse_hz = 0;
  uint64_t lsi_hz = 0;
  uint64_t lse_hz = 0;
  uint64_t pll_input_hz = 0;
  uint64_t pll_vco_hz = 0;
  uint64_t plli2s_vco_hz = 0;
  uint64_t pllsai_vco_hz = 0;
  uint64_t pll_p_hz = 0;
  uint64_t pll_q_hz = 0;
  uint64_t plli2s_p_hz = 0;
  uint64_t plli2s_q_hz = 0;
  uint64_t plli2s_r_hz = 0;
  uint64_t pllsai_p_hz = 0;
  uint64_t pllsai_q_hz = 0;
  uint64_t pllsai_r_hz = 0;
  // Kernel clocks by peripheral: LTDC, SAI1, SAI2, CLK48, SDMMC1, SPDIFRX, I2S, USART1 ... UART8, I2C1 ... I2C4,
  // LPTIM1, CEC, RTC.
  std::map<std::string, uint64_t> kernel_hz;
  std::string rtc_source = "none";  // none, LSE, LSI or HSE
  bool rtc_enabled = false;         // BDCR RTCEN: the RTC kernel clock reaches the RTC
};

// What the PWR model holds that the rest of the board depends on.
struct PowerState {
  int voltage_scale = 1;              // PWR CR1 VOS: 1, 2 or 3 (1 is the highest performance)
  bool overdrive_ready = false;       // ODRDY
  bool overdrive_switched = false;    // ODSWRDY: over-drive is in use
  bool backup_write_enabled = false;  // DBP: the backup domain takes writes
};

// The clock and power state the RCC, PWR and FLASH models share. Each writes its part and calls `changed`;
// the subscribers (timers, the rule checks) then read whatever they need.
class ClockDomain {
 public:
  ClockTree tree;
  PowerState power;
  uint32_t flash_latency = 0;  // FLASH ACR LATENCY: wait states

  void subscribe(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }
  void changed() const {
    for (const auto& listener : listeners_) {
      listener();
    }
  }
  // Called when the backup domain is reset (RCC BDCR BDRST): models of backup-domain registers clear them.
  void subscribe_backup_reset(std::function<void()> listener) {
    backup_reset_listeners_.push_back(std::move(listener));
  }
  void backup_domain_reset() const {
    for (const auto& listener : backup_reset_listeners_) {
      listener();
    }
  }

 private:
  std::vector<std::function<void()>> listeners_;
  std::vector<std::function<void()>> backup_reset_listeners_;
};

}  // namespace vboard
