#pragma once
// The register set the server offers GDB: the target description XML and, for each of its registers, where the
// value comes from. GDB 13 takes its single-precision registers s0-s31 only as halves of d0-d15 in the
// org.gnu.gdb.arm.vfp feature, so the description carries d0-d15 and each is built from two s registers.

#include <cstdint>
#include <optional>
#include <string_view>

#include "debug/debug_target.hpp"

namespace vboard::debug {

struct RemoteRegister {
  int byte_size;                     // 4, or 8 for a d register
  CoreRegister low;                  // the register, or the even s register of a d register
  std::optional<CoreRegister> high;  // the odd s register of a d register
};

// The registers in GDB's numbering, which is also the order of the 'g' packet.
constexpr int remote_register_count = 40;

// Empty for a number outside the description.
std::optional<RemoteRegister> remote_register(int number);

std::string_view target_description_xml();

}  // namespace vboard::debug
