/*
 * Holds the board's list of faults and the machine's fault injection to each other: what the list
 * declares must be accepted by name, and the refusal of an undeclared name must quote that name
 * and the listed ones.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/error.hpp"
#include "board/board_table.hpp"
#include "board/machine.hpp"

namespace vboard {
namespace {

TEST(FaultRegistry, EveryDeclaredFaultHasOneNameAndAnEffectAndIsAccepted) {
  const FaultList faults = board_faults();
  ASSERT_FALSE(faults.empty());
  std::set<std::string_view> names;
  for (const auto& fault : faults) {
    EXPECT_TRUE(names.insert(fault.name).second) << fault.name << " listed twice";
    EXPECT_FALSE(fault.effect.empty()) << fault.name;
    // A new machine for each fault, so that none is injected on top of the ones before it.
    Machine machine;
    EXPECT_NO_THROW(machine.inject_fault(std::string(fault.name))) << fault.name;
  }
}

TEST(FaultRegistry, AnUnknownFaultIsBadInputNamingEveryFaultThereIs) {
  Machine machine;
  try {
    machine.inject_fault("no-such-fault");
    FAIL() << "accepted an unknown fault";
  } catch (const BadInput& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("no-such-fault"), std::string::npos) << message;
    for (const auto& fault : board_faults()) {
      EXPECT_NE(message.find(std::string(fault.name)), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace vboard
