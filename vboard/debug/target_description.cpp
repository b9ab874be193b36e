/*
 * Holds the register layout that GDB is told about and maps GDB's register numbers to the core's
 * registers. The XML and the lookup describe the same numbering twice and must agree: a client
 * takes sizes and order from the one, and the other decides which register is meant. The lookup
 * splits the numbers into four ranges, each with its own rule for finding the core register.
 */
#include "debug/target_description.hpp"

namespace vboard::debug {

namespace {

// Feature and register names as GDB documents them for M-profile targets. The system registers sit in
// org.gnu.gdb.arm.m-system, which GDB 13 knows (msp and psp there let it unwind through exception frames);
// primask, basepri, faultmask and control ride along in the same feature as plain 32-bit registers.
constexpr std::string_view description = R"xml(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
  <architecture>arm</architecture>
  <feature name="org.gnu.gdb.arm.m-profile">
    <reg name="r0" bitsize="32" regnum="0"/>
    <reg name="r1" bitsize="32" regnum="1"/>
    <reg name="r2" bitsize="32" regnum="2"/>
    <reg name="r3" bitsize="32" regnum="3"/>
    <reg name="r4" bitsize="32" regnum="4"/>
    <reg name="r5" bitsize="32" regnum="5"/>
    <reg name="r6" bitsize="32" regnum="6"/>
    <reg name="r7" bitsize="32" regnum="7"/>
    <reg name="r8" bitsize="32" regnum="8"/>
    <reg name="r9" bitsize="32" regnum="9"/>
    <reg name="r10" bitsize="32" regnum="10"/>
    <reg name="r11" bitsize="32" regnum="11"/>
    <reg name="r12" bitsize="32" regnum="12"/>
    <reg name="sp" bitsize="32" type="data_ptr" regnum="13"/>
    <reg name="lr" bitsize="32" regnum="14"/>
    <reg name="pc" bitsize="32" type="code_ptr" regnum="15"/>
    <reg name="xpsr" bitsize="32" regnum="16"/>
  </feature>
  <feature name="org.gnu.gdb.arm.m-system">
    <reg name="msp" bitsize="32" type="data_ptr" regnum="17"/>
    <reg name="psp" bitsize="32" type="data_ptr" regnum="18"/>
    <reg name="primask" bitsize="32" regnum="19"/>
    <reg name="basepri" bitsize="32" regnum="20"/>
    <reg name="faultmask" bitsize="32" regnum="21"/>
    <reg name="control" bitsize="32" regnum="22"/>
  </feature>
  <feature name="org.gnu.gdb.arm.vfp">
    <reg name="d0" bitsize="64" type="ieee_double" regnum="23"/>
    <reg name="d1" bitsize="64" type="ieee_double" regnum="24"/>
    <reg name="d2" bitsize="64" type="ieee_double" regnum="25"/>
    <reg name="d3" bitsize="64" type="ieee_double" regnum="26"/>
    <reg name="d4" bitsize="64" type="ieee_double" regnum="27"/>
    <reg name="d5" bitsize="64" type="ieee_double" regnum="28"/>
    <reg name="d6" bitsize="64" type="ieee_double" regnum="29"/>
    <reg name="d7" bitsize="64" type="ieee_double" regnum="30"/>
    <reg name="d8" bitsize="64" type="ieee_double" regnum="31"/>
    <reg name="d9" bitsize="64" type="ieee_double" regnum="32"/>
    <reg name="d10" bitsize="64" type="ieee_double" regnum="33"/>
    <reg name="d11" bitsize="64" type="ieee_double" regnum="34"/>
    <reg name="d12" bitsize="64" type="ieee_double" regnum="35"/>
    <reg name="d13" bitsize="64" type="ieee_double" regnum="36"/>
    <reg name="d14" bitsize="64" type="ieee_double" regnum="37"/>
    <reg name="d15" bitsize="64" type="ieee_double" regnum="38"/>
    <reg name="fpscr" bitsize="32" type="int" group="float" regnum="39"/>
  </feature>
</target>
)xml";

// These repeat regnum values from the XML: msp is 17, d0 is 23 and fpscr is 39. Inserting a
// register there shifts the ones behind it, and these constants have to move along.
constexpr int first_system_register = 17;
constexpr int first_double_register = 23;
constexpr int fpscr_number = 39;

}  // namespace

std::optional<RemoteRegister> remote_register(int number) {
  // The casts below rely on this test, as they would turn an out-of-range number into a
  // meaningless enumerator.
  if (number < 0 || number >= remote_register_count) {
    return std::nullopt;
  }
  // Up to xpsr the number is cast unchanged, so these enumerators must keep the values GDB uses,
  // with xpsr at 16.
  if (number <= static_cast<int>(CoreRegister::xpsr)) {
    return RemoteRegister{4, static_cast<CoreRegister>(number), std::nullopt};
  }
  if (number < first_double_register) {
    // Counts on from msp, so the enumerators after it must follow the XML's order. Number 20,
    // basepri, has offset 3 and takes the third one after msp.
    const int offset = number - first_system_register;
    return RemoteRegister{4, static_cast<CoreRegister>(static_cast<int>(CoreRegister::msp) + offset), std::nullopt};
  }
  if (number < fpscr_number) {
    // A double register overlays two consecutive single ones, so it is returned as a pair, eight
    // bytes wide. Number 25 is d2: 2 * (25 - 23) = 4, which gives s4 and s5. This needs the single
    // registers to be numbered without gaps from s0.
    const int even = static_cast<int>(CoreRegister::s0) + 2 * (number - first_double_register);
    return RemoteRegister{8, static_cast<CoreRegister>(even), static_cast<CoreRegister>(even + 1)};
  }
  // Whatever passed the tests above ends here, which is right only while fpscr is the last number
  // that the range check lets through.
  return RemoteRegister{4, CoreRegister::fpscr, std::nullopt};
}

std::string_view target_description_xml() {
  // The view points at a string literal, so it stays valid for the whole run and callers may keep
  // it or send slices of it.
  return description;
}

}  // namespace vboard::debug
