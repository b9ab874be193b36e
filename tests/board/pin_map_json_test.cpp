// The pin map's JSON, which the pin picture reads: every pin the bring-up configured, with its mode, alternate
// function, owner and the ledger's guest errors on it (none on the real image, whose pins each have one owner and
// get their start level first).

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "cli_run.hpp"

namespace {

using vboard::testing::vboard;

TEST(PinMapJson, CarriesWhatThePictureDraws) {
  const auto result = vboard::testing::vboard_after_bring_up("--json --pins");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto report = nlohmann::json::parse(result.out);
  const auto& pins = report.at("pins");
  ASSERT_FALSE(pins.empty());
  std::set<std::string> seen;
  for (const auto& pin : pins) {
    const std::string name = pin.at("pin");
    SCOPED_TRACE(name);
    EXPECT_TRUE(seen.insert(name).second) << "listed twice";
    EXPECT_TRUE(pin.at("mode") == "input" || pin.at("mode") == "output" || pin.at("mode") == "alternate" ||
                pin.at("mode") == "analog");
    EXPECT_LE(pin.at("alternate").get<int>(), 15);
    EXPECT_FALSE(pin.at("owner").get<std::string>().empty());
    ASSERT_TRUE(pin.at("guest_errors").is_array());
    EXPECT_TRUE(pin.at("guest_errors").empty()) << pin.at("guest_errors").dump();
  }
  // A plain line of MX_GPIO_Init and a pin an MSP call-back routes to its peripheral.
  EXPECT_TRUE(seen.count("PD5")) << "PD5 is an output of the plain GPIO lines";
  EXPECT_TRUE(report.at("guest_errors").empty());
}

// Each pin names its signal and instance, so the picture can tell apart instances that one MSP call-back serves
// (USART1 and USART6, I2C1 and I2C3, OTG FS and HS, each timer), and the RTC's time-stamp input on PI8, which no
// GPIO configuration touches, shows as the RTC's.
TEST(PinMapJson, NamesEachPinsSignalAndInstance) {
  const auto result = vboard::testing::vboard_after_bring_up("--json --pins");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto report = nlohmann::json::parse(result.out);
  std::map<std::string, nlohmann::json> pins;
  for (const auto& pin : report.at("pins")) {
    pins[pin.at("pin")] = pin;
    EXPECT_FALSE(pin.at("instance").get<std::string>().empty()) << pin.dump();
  }
  struct Expected {
    const char* pin;
    const char* signal;
    const char* instance;
    const char* owner;
  };
  for (const Expected& e : {Expected{"PA9", "USART1_TX", "USART1", "HAL_UART_MspInit"},
                            Expected{"PC6", "USART6_TX", "USART6", "HAL_UART_MspInit"},
                            Expected{"PB8", "I2C1_SCL", "I2C1", "HAL_I2C_MspInit"},
                            Expected{"PH7", "I2C3_SCL", "I2C3", "HAL_I2C_MspInit"},
                            Expected{"PA11", "OTG_FS_DM", "OTG_FS", "HAL_HCD_MspInit"},
                            Expected{"PB0", "OTG_HS_ULPI_D1", "OTG_HS", "HAL_HCD_MspInit"},
                            Expected{"PA8", "TIM1_CH1", "TIM1", "HAL_TIM_MspPostInit"},
                            Expected{"PH6", "TIM12_CH1", "TIM12", "HAL_TIM_MspPostInit"},
                            Expected{"PG8", "FMC_SDCLK", "FMC", "HAL_FMC_MspInit"},
                            Expected{"PD5", "GPIO_OUT", "GPIO", "MX_GPIO_Init"},
                            Expected{"PI8", "RTC_TS", "RTC", "(reset)"}}) {
    SCOPED_TRACE(e.pin);
    ASSERT_TRUE(pins.count(e.pin));
    const auto& pin = pins.at(e.pin);
    EXPECT_EQ(pin.at("signal"), e.signal);
    EXPECT_EQ(pin.at("instance"), e.instance);
    EXPECT_EQ(pin.at("owner"), e.owner);
    EXPECT_EQ(pin.at("additional"), std::string(e.pin) == "PI8" ? "RTC_TS" : "");
  }
}

}  // namespace
