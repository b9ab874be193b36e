#pragma once
// What the main module exports besides main.

extern "C" {

// The fault stop of the bring-up: called with the main module's source path and the line of the failing HAL
// call; never returns.
[[noreturn]] void _Error_Handler(char* file, int line);
}
