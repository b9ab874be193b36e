#pragma once
// What the main module exports besides main.

extern "C" {

// Moves the chip to 200 MHz from the crystal with over-drive, sets the bus and kernel clocks and starts SysTick.
// Called once by main, right after HAL_Init; a failed HAL call ends in _Error_Handler.
void SystemClock_Config(void);

// The fault stop of the bring-up: called with the main module's source path and the line of the failing HAL
// call; never returns.
[[noreturn]] void _Error_Handler(char* file, int line);

struct TIM_HandleTypeDef;
// Routes the output pin of a timer's PWM channel (TIM1, TIM2, TIM3, TIM5, TIM12); any other timer has none.
// Defined with the MSP call-backs; each timer routine with a channel calls it as its last step.
void HAL_TIM_MspPostInit(TIM_HandleTypeDef* htim);
}
