#pragma once

#include <string>

namespace vboard {
class Machine;
}

namespace vboard::cli {

// The board as a CMSIS-SVD device description, from the board table and the models' register tables:
// the device and its Cortex-M7 core (single-precision FPU), each peripheral with its base address, address
// block and interrupts, each register with its offset, size, access and reset value, each named field with its
// bits and access. Elements in the order of the CMSIS-SVD schema, which debuggers read.
std::string board_svd(const Machine& machine);

// The interrupt's name in the vector table of RM0385 ("TIM1_BRK_TIM9"), or "IRQ<n>" where none is known.
std::string interrupt_name(int irq);

// `vboard svd`: fills `out` with the description; BadInput on any argument.
int svd_command(int argc, const char* const* argv, std::string& out);

}  // namespace vboard::cli
