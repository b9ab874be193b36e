#pragma once
// The predefined transform instances.

#include "arm_math.h"

extern "C" {

// 1024-point transform: twiddleCoefPasses_1024 and armBitRevIndexTable1024 (ARMBITREVINDEXTABLE_1024_TABLE_LENGTH
// entries).
extern const arm_cfft_instance_f32 arm_cfft_sR_f32_len1024;

}  // extern "C"
