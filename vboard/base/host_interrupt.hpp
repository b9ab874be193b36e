#pragma once

// Ctrl-C during a run. `vboard run` calls stop_runs_on_interrupt() before its board starts: the first SIGINT then
// only asks the run to end, and the board stops at the next boundary between two slices of its run loop (within
// a SysTick period of board time), so the report and every output are written as at any other end of a run.
// A second SIGINT ends the process as SIGINT's default does, for a run that does not come back.
namespace vboard {

void stop_runs_on_interrupt();
[[nodiscard]] bool interrupt_requested();

}  // namespace vboard
