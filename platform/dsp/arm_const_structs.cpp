/*
 * Ties the 1024-point FFT length to its matching tables.
 */
#include "arm_const_structs.h"

#include "arm_common_tables.h"

// Twiddles must suit three radix-8 passes: 1024 = 8 * 8 * 8 * 2.
extern "C" const arm_cfft_instance_f32 arm_cfft_sR_f32_len1024 = {1024, twiddleCoefPasses_1024, armBitRevIndexTable1024,
                                                                  ARMBITREVINDEXTABLE_1024_TABLE_LENGTH};
