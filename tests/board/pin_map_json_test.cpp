// The pin map's JSON, which the pin picture reads: every pin the bring-up configured, with its mode, alternate
// function, owner and the ledger's guest errors on it (none on the real image, whose pins each have one owner and
// get their start level first).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "cli_run.hpp"

namespace {

using vboard::testing::vboard;

TEST(PinMapJson, CarriesWhatThePictureDraws) {
  const auto result = vboard(std::string("run ") + FIRMWARE_ELF + " --json --pins");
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

}  // namespace
