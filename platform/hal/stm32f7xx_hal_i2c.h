#pragma once
// I2C: controller initialisation from a timing register image and the own-address, general-call and
// clock-stretch settings, and the analog and digital noise filters. No transfers.

#include <cstdint>

#include "i2c.h"
#include "stm32f7xx_hal_def.h"

extern "C" {

struct DMA_HandleTypeDef;

// I2C_InitTypeDef.AddressingMode
inline constexpr uint32_t I2C_ADDRESSINGMODE_7BIT = 0x1u;
inline constexpr uint32_t I2C_ADDRESSINGMODE_10BIT = 0x2u;
// DualAddressMode: OAR2 OA2EN.
inline constexpr uint32_t I2C_DUALADDRESS_DISABLE = 0x0u;
inline constexpr uint32_t I2C_DUALADDRESS_ENABLE = I2C_OAR2_OA2EN;
// OwnAddress2Masks: how many low bits of own address 2 are not compared (OAR2 OA2MSK).
inline constexpr uint32_t I2C_OA2_NOMASK = 0x0u;
inline constexpr uint32_t I2C_OA2_MASK07 = 0x7u;
// GeneralCallMode: CR1 GCEN.
inline constexpr uint32_t I2C_GENERALCALL_DISABLE = 0x0u;
inline constexpr uint32_t I2C_GENERALCALL_ENABLE = I2C_CR1_GCEN;
// NoStretchMode: CR1 NOSTRETCH.
inline constexpr uint32_t I2C_NOSTRETCH_DISABLE = 0x0u;
inline constexpr uint32_t I2C_NOSTRETCH_ENABLE = I2C_CR1_NOSTRETCH;
// HAL_I2CEx_ConfigAnalogFilter's argument: CR1 ANFOFF.
inline constexpr uint32_t I2C_ANALOGFILTER_ENABLE = 0x0u;
inline constexpr uint32_t I2C_ANALOGFILTER_DISABLE = I2C_CR1_ANFOFF;

struct I2C_InitTypeDef {
  uint32_t Timing;  // TIMINGR image, valid for one kernel clock only
  uint32_t OwnAddress1;
  uint32_t AddressingMode;
  uint32_t DualAddressMode;
  uint32_t OwnAddress2;
  uint32_t OwnAddress2Masks;
  uint32_t GeneralCallMode;
  uint32_t NoStretchMode;
};

enum HAL_I2C_StateTypeDef : uint8_t {
  HAL_I2C_STATE_RESET = 0x00,
  HAL_I2C_STATE_READY = 0x20,
  HAL_I2C_STATE_BUSY = 0x24,
  HAL_I2C_STATE_BUSY_TX = 0x21,
  HAL_I2C_STATE_BUSY_RX = 0x22,
  HAL_I2C_STATE_LISTEN = 0x28,
  HAL_I2C_STATE_BUSY_TX_LISTEN = 0x29,
  HAL_I2C_STATE_BUSY_RX_LISTEN = 0x2A,
  HAL_I2C_STATE_ABORT = 0x60,
  HAL_I2C_STATE_TIMEOUT = 0xA0,
  HAL_I2C_STATE_ERROR = 0xE0,
};

enum HAL_I2C_ModeTypeDef : uint8_t {
  HAL_I2C_MODE_NONE = 0x00,
  HAL_I2C_MODE_MASTER = 0x10,
  HAL_I2C_MODE_SLAVE = 0x20,
  HAL_I2C_MODE_MEM = 0x40,
};

inline constexpr uint32_t HAL_I2C_ERROR_NONE = 0x0u;

struct I2C_HandleTypeDef {
  I2C_TypeDef* Instance;
  I2C_InitTypeDef Init;
  uint8_t* pBuffPtr;
  uint16_t XferSize;
  volatile uint16_t XferCount;
  volatile uint32_t XferOptions;
  volatile uint32_t PreviousState;
  HAL_StatusTypeDef (*XferISR)(I2C_HandleTypeDef* hi2c, uint32_t ITFlags, uint32_t ITSources);
  DMA_HandleTypeDef* hdmatx;
  DMA_HandleTypeDef* hdmarx;
  HAL_LockTypeDef Lock;
  volatile HAL_I2C_StateTypeDef State;
  volatile HAL_I2C_ModeTypeDef Mode;
  volatile uint32_t ErrorCode;
  volatile uint32_t AddrEventCount;
};

// Calls HAL_I2C_MspInit while the handle is in its reset state, then, with the controller disabled, programs
// TIMINGR, own address 1 (enabled, as the chip's driver does, even for address 0), own address 2, general call
// and clock stretching, sets AUTOEND and NACK in CR2 and enables the controller. HAL_ERROR for a null handle.
HAL_StatusTypeDef HAL_I2C_Init(I2C_HandleTypeDef* hi2c);

// Each filter call works only on a ready, unlocked handle (HAL_BUSY otherwise, before HAL_I2C_Init too): it
// disables the controller, changes CR1 ANFOFF (analog filter) or DNF (digital filter length 0-15 kernel
// clocks) and enables it again.
HAL_StatusTypeDef HAL_I2CEx_ConfigAnalogFilter(I2C_HandleTypeDef* hi2c, uint32_t AnalogFilter);
HAL_StatusTypeDef HAL_I2CEx_ConfigDigitalFilter(I2C_HandleTypeDef* hi2c, uint32_t DigitalFilter);

// Supplied by the system; the HAL's default does nothing.
void HAL_I2C_MspInit(I2C_HandleTypeDef* hi2c);

}  // extern "C"
