/*
 * Sets up the CRC unit and runs buffers through it. HAL_CRC_Init checks and writes the polynomial,
 * initial value and reversal modes, and comes before a calculation. HAL_CRC_Calculate reloads the
 * initial value first, while HAL_CRC_Accumulate goes on from what the unit holds; both then hand
 * the buffer to feed, which picks the write width from the handle's InputDataFormat. The running
 * CRC lives in the unit, not in the handle, so handles with the same Instance share it.
 */
#include "stm32f7xx_hal_crc.h"

namespace {

uint32_t polynomial_bits(uint32_t length) {
  switch (length) {
    case CRC_POLYLENGTH_7B:
      return 7u;
    case CRC_POLYLENGTH_8B:
      return 8u;
    case CRC_POLYLENGTH_16B:
      return 16u;
    default:
      return 32u;
  }
}

// The unit takes a polynomial without its implicit top term: it must be odd and fit the chosen length.
bool polynomial_fits(uint32_t polynomial, uint32_t length) {
  // The 32-bit case is tested before the shift because shifting a 32-bit value by 32 is undefined.
  // With 16 bits, 0x1021 passes, while 0x11021 leaves 1 after the shift and is refused.
  const uint32_t bits = polynomial_bits(length);
  return (polynomial & 1u) != 0u && (bits == 32u || (polynomial >> bits) == 0u);
}

// DR as 8- and 16-bit ports: the width of the write is the width of the data the unit takes. DR is at offset 0,
// so the narrow port is at the register's own address (the core is little-endian, the unit takes the low lanes).
using port16 = uint16_t __attribute__((may_alias));

volatile uint8_t& dr8(CRC_TypeDef* crc) {
  return *reinterpret_cast<volatile uint8_t*>(&crc->DR);
}

volatile port16& dr16(CRC_TypeDef* crc) {
  return *reinterpret_cast<volatile port16*>(&crc->DR);
}

void feed_bytes(CRC_TypeDef* crc, const uint8_t* bytes, uint32_t count) {
  uint32_t i = 0;
  // Seven bytes go in as one word, one half-word and one byte. The first byte takes the top lane:
  // 01 02 03 04 is written as 0x01020304.
  for (; i + 4u <= count; i += 4u) {
    crc->DR = (static_cast<uint32_t>(bytes[i]) << 24) | (static_cast<uint32_t>(bytes[i + 1u]) << 16) |
              (static_cast<uint32_t>(bytes[i + 2u]) << 8) | bytes[i + 3u];
  }
  if (count - i >= 2u) {
    dr16(crc) = static_cast<uint16_t>((bytes[i] << 8) | bytes[i + 1u]);
    i += 2u;
  }
  if (i < count) {
    dr8(crc) = bytes[i];
  }
}

void feed_halfwords(CRC_TypeDef* crc, const uint16_t* halfwords, uint32_t count) {
  uint32_t i = 0;
  for (; i + 2u <= count; i += 2u) {
    crc->DR = (static_cast<uint32_t>(halfwords[i]) << 16) | halfwords[i + 1u];
  }
  // An odd count leaves one unit over: 5 half-words are two words and one 16-bit write.
  if (i < count) {
    dr16(crc) = halfwords[i];
  }
}

uint32_t feed(CRC_HandleTypeDef* hcrc, uint32_t pBuffer[], uint32_t BufferLength) {
  CRC_TypeDef* crc = hcrc->Instance;
  switch (hcrc->InputDataFormat) {
    case CRC_INPUTDATA_FORMAT_BYTES:
      feed_bytes(crc, reinterpret_cast<const uint8_t*>(pBuffer), BufferLength);
      break;
    case CRC_INPUTDATA_FORMAT_HALFWORDS:
      feed_halfwords(crc, reinterpret_cast<const uint16_t*>(pBuffer), BufferLength);
      break;
    case CRC_INPUTDATA_FORMAT_WORDS:
      for (uint32_t i = 0; i < BufferLength; ++i) {
        crc->DR = pBuffer[i];
      }
      break;
    // Nothing is fed, but HAL_CRC_Calculate has already requested the reset, so an earlier running
    // CRC is lost on that path.
    default:
      hcrc->State = HAL_CRC_STATE_ERROR;
      return 0u;
  }
  hcrc->State = HAL_CRC_STATE_READY;
  // The width is read from CR, so it follows the size in force even if Init has changed since; a
  // 7-bit CRC is masked with 0x7F.
  const uint32_t bits = polynomial_bits(crc->CR & CRC_CR_POLYSIZE);
  return bits == 32u ? crc->DR : crc->DR & ((1u << bits) - 1u);
}

}  // namespace

extern "C" {

__attribute__((weak)) void HAL_CRC_MspInit(CRC_HandleTypeDef* hcrc) {
  (void)hcrc;
}

HAL_StatusTypeDef HAL_CRC_Init(CRC_HandleTypeDef* hcrc) {
  if (hcrc == nullptr) {
    return HAL_ERROR;
  }
  if (hcrc->State == HAL_CRC_STATE_RESET) {
    hcrc->Lock = HAL_UNLOCKED;
    HAL_CRC_MspInit(hcrc);
  }
  hcrc->State = HAL_CRC_STATE_BUSY;

  const CRC_InitTypeDef& init = hcrc->Init;
  uint32_t polynomial = DEFAULT_CRC32_POLY;
  uint32_t length = CRC_POLYLENGTH_32B;
  if (init.DefaultPolynomialUse != DEFAULT_POLYNOMIAL_ENABLE) {
    polynomial = init.GeneratingPolynomial;
    length = init.CRCLength & CRC_CR_POLYSIZE;
    // The masked length must equal the given one; otherwise 0x20 would be cut to 0 and taken as 32
    // bits. Returning here leaves POL, INIT and CR untouched.
    if (!polynomial_fits(polynomial, length) || length != init.CRCLength) {
      hcrc->State = HAL_CRC_STATE_ERROR;
      return HAL_ERROR;
    }
  }
  CRC_TypeDef* crc = hcrc->Instance;
  crc->POL = polynomial;
  crc->INIT = init.DefaultInitValueUse == DEFAULT_INIT_VALUE_ENABLE ? DEFAULT_CRC_INITVALUE : init.InitValue;
  crc->CR = (crc->CR & ~(CRC_CR_POLYSIZE | CRC_CR_REV_IN | CRC_CR_REV_OUT)) | length |
            (init.InputDataInversionMode & CRC_CR_REV_IN) | (init.OutputDataInversionMode & CRC_CR_REV_OUT);
  hcrc->State = HAL_CRC_STATE_READY;
  return HAL_OK;
}

uint32_t HAL_CRC_Calculate(CRC_HandleTypeDef* hcrc, uint32_t pBuffer[], uint32_t BufferLength) {
  hcrc->State = HAL_CRC_STATE_BUSY;
  // RESET loads INIT into DR; the bit clears itself.
  hcrc->Instance->CR = hcrc->Instance->CR | CRC_CR_RESET;
  return feed(hcrc, pBuffer, BufferLength);
}

uint32_t HAL_CRC_Accumulate(CRC_HandleTypeDef* hcrc, uint32_t pBuffer[], uint32_t BufferLength) {
  hcrc->State = HAL_CRC_STATE_BUSY;
  return feed(hcrc, pBuffer, BufferLength);
}

}  // extern "C"
