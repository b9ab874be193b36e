#pragma once
// CRC calculation unit: initialisation (polynomial and its size, initial value, bit reversal of input and
// output) and the calculation over a buffer, from the initial value or continuing the running CRC.

#include <cstdint>

#include "crc.h"
#include "stm32f7xx_hal_def.h"

extern "C" {

// CRC_InitTypeDef.DefaultPolynomialUse / DefaultInitValueUse.
inline constexpr uint8_t DEFAULT_POLYNOMIAL_ENABLE = 0x00u;  // 0x04C11DB7, 32 bits
inline constexpr uint8_t DEFAULT_POLYNOMIAL_DISABLE = 0x01u;
inline constexpr uint8_t DEFAULT_INIT_VALUE_ENABLE = 0x00u;  // 0xFFFFFFFF
inline constexpr uint8_t DEFAULT_INIT_VALUE_DISABLE = 0x01u;
inline constexpr uint32_t DEFAULT_CRC32_POLY = 0x04C11DB7u;
inline constexpr uint32_t DEFAULT_CRC_INITVALUE = 0xFFFFFFFFu;
// CRCLength: CR POLYSIZE.
inline constexpr uint32_t CRC_POLYLENGTH_32B = 0x00u;
inline constexpr uint32_t CRC_POLYLENGTH_16B = 0x08u;
inline constexpr uint32_t CRC_POLYLENGTH_8B = 0x10u;
inline constexpr uint32_t CRC_POLYLENGTH_7B = 0x18u;
// InputDataInversionMode: CR REV_IN, bit reversal of each byte, half-word or word written.
inline constexpr uint32_t CRC_INPUTDATA_INVERSION_NONE = 0x00u;
inline constexpr uint32_t CRC_INPUTDATA_INVERSION_BYTE = 0x20u;
inline constexpr uint32_t CRC_INPUTDATA_INVERSION_HALFWORD = 0x40u;
inline constexpr uint32_t CRC_INPUTDATA_INVERSION_WORD = 0x60u;
// OutputDataInversionMode: CR REV_OUT.
inline constexpr uint32_t CRC_OUTPUTDATA_INVERSION_DISABLE = 0x00u;
inline constexpr uint32_t CRC_OUTPUTDATA_INVERSION_ENABLE = 0x80u;
// CRC_HandleTypeDef.InputDataFormat: the unit of the buffer the calculation calls take.
inline constexpr uint32_t CRC_INPUTDATA_FORMAT_UNDEFINED = 0u;
inline constexpr uint32_t CRC_INPUTDATA_FORMAT_BYTES = 1u;
inline constexpr uint32_t CRC_INPUTDATA_FORMAT_HALFWORDS = 2u;
inline constexpr uint32_t CRC_INPUTDATA_FORMAT_WORDS = 3u;

struct CRC_InitTypeDef {
  uint8_t DefaultPolynomialUse;
  uint8_t DefaultInitValueUse;
  uint32_t GeneratingPolynomial;  // read only with DEFAULT_POLYNOMIAL_DISABLE
  uint32_t CRCLength;             // read only with DEFAULT_POLYNOMIAL_DISABLE
  uint32_t InitValue;             // read only with DEFAULT_INIT_VALUE_DISABLE
  uint32_t InputDataInversionMode;
  uint32_t OutputDataInversionMode;
};

enum HAL_CRC_StateTypeDef : uint8_t {
  HAL_CRC_STATE_RESET = 0x00,  // not yet initialised: the next init calls the MSP call-back
  HAL_CRC_STATE_READY = 0x01,
  HAL_CRC_STATE_BUSY = 0x02,
  HAL_CRC_STATE_TIMEOUT = 0x03,
  HAL_CRC_STATE_ERROR = 0x04,
};

struct CRC_HandleTypeDef {
  CRC_TypeDef* Instance;
  CRC_InitTypeDef Init;
  HAL_LockTypeDef Lock;
  volatile HAL_CRC_StateTypeDef State;
  uint32_t InputDataFormat;
};

// Calls HAL_CRC_MspInit while the handle is in its reset state, then writes the polynomial and its size, the
// initial value and the reversal modes. HAL_ERROR for a null handle, and for a chosen polynomial the unit cannot
// take: an even one (every CRC polynomial has its x^0 term) or one with a bit at or above the chosen length
// (State then HAL_CRC_STATE_ERROR). HAL_OK and State ready otherwise.
HAL_StatusTypeDef HAL_CRC_Init(CRC_HandleTypeDef* hcrc);

// The CRC of BufferLength units of pBuffer (bytes, half-words or words, as hcrc->InputDataFormat says), starting
// from the initial value. Bytes and half-words are fed in buffer order, four or two at a time as one word written
// most significant first, the rest by narrower writes, so the result is that of the byte stream. Returns the CRC,
// as wide as the polynomial; with an undefined input format nothing is fed, 0 is returned and State becomes
// HAL_CRC_STATE_ERROR.
uint32_t HAL_CRC_Calculate(CRC_HandleTypeDef* hcrc, uint32_t pBuffer[], uint32_t BufferLength);
// The same, continuing from the CRC of the data fed before.
uint32_t HAL_CRC_Accumulate(CRC_HandleTypeDef* hcrc, uint32_t pBuffer[], uint32_t BufferLength);

// Supplied by the system: switches the CRC unit's clock on. The HAL's default does nothing.
void HAL_CRC_MspInit(CRC_HandleTypeDef* hcrc);

}  // extern "C"
