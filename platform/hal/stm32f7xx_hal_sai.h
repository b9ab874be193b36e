#pragma once
// Serial audio interface: initialisation of one audio sub-block (A or B of SAI1 or SAI2), master or slave,
// asynchronous or synchronous with the other block. Nothing here enables a block or moves audio.

#include <cstdint>

#include "sai.h"
#include "stm32f7xx_hal_def.h"

extern "C" {

struct DMA_HandleTypeDef;

// AudioMode: SAI xCR1 MODE.
inline constexpr uint32_t SAI_MODEMASTER_TX = 0u;
inline constexpr uint32_t SAI_MODEMASTER_RX = 1u;
inline constexpr uint32_t SAI_MODESLAVE_TX = 2u;
inline constexpr uint32_t SAI_MODESLAVE_RX = 3u;

// Synchro: where the block takes its bit clock and frame sync from.
inline constexpr uint32_t SAI_ASYNCHRONOUS = 0u;          // its own clock generator (or its pins as a slave)
inline constexpr uint32_t SAI_SYNCHRONOUS = 1u;           // the other block of the same SAI
inline constexpr uint32_t SAI_SYNCHRONOUS_EXT_SAI1 = 2u;  // a block of SAI1, through GCR SYNCIN
inline constexpr uint32_t SAI_SYNCHRONOUS_EXT_SAI2 = 3u;  // a block of SAI2

// SynchroExt: which block's clocks this SAI offers the other SAI (GCR SYNCOUT).
inline constexpr uint32_t SAI_SYNCEXT_DISABLE = 0u;
inline constexpr uint32_t SAI_SYNCEXT_OUTBLOCKA_ENABLE = 1u;
inline constexpr uint32_t SAI_SYNCEXT_OUTBLOCKB_ENABLE = 2u;

inline constexpr uint32_t SAI_OUTPUTDRIVE_DISABLE = 0x0000u;
inline constexpr uint32_t SAI_OUTPUTDRIVE_ENABLE = 0x2000u;
inline constexpr uint32_t SAI_MASTERDIVIDER_ENABLE = 0x00000u;
inline constexpr uint32_t SAI_MASTERDIVIDER_DISABLE = 0x80000u;

// FIFOThreshold: SAI xCR2 FTH.
inline constexpr uint32_t SAI_FIFOTHRESHOLD_EMPTY = 0u;
inline constexpr uint32_t SAI_FIFOTHRESHOLD_1QF = 1u;
inline constexpr uint32_t SAI_FIFOTHRESHOLD_HF = 2u;
inline constexpr uint32_t SAI_FIFOTHRESHOLD_3QF = 3u;
inline constexpr uint32_t SAI_FIFOTHRESHOLD_FULL = 4u;

// AudioFrequency: the sampling rate in Hz, or SAI_AUDIO_FREQUENCY_MCKDIV to program Init.Mckdiv as given.
inline constexpr uint32_t SAI_AUDIO_FREQUENCY_MCKDIV = 0u;
inline constexpr uint32_t SAI_AUDIO_FREQUENCY_48K = 48000u;
inline constexpr uint32_t SAI_AUDIO_FREQUENCY_96K = 96000u;
inline constexpr uint32_t SAI_AUDIO_FREQUENCY_192K = 192000u;

inline constexpr uint32_t SAI_STEREOMODE = 0x0000u;
inline constexpr uint32_t SAI_MONOMODE = 0x1000u;

// CompandingMode: SAI xCR2 COMP and CPL in place.
inline constexpr uint32_t SAI_NOCOMPANDING = 0x0000u;
inline constexpr uint32_t SAI_ULAW_1CPL_COMPANDING = 0x8000u;
inline constexpr uint32_t SAI_ALAW_1CPL_COMPANDING = 0xC000u;
inline constexpr uint32_t SAI_ULAW_2CPL_COMPANDING = 0xA000u;
inline constexpr uint32_t SAI_ALAW_2CPL_COMPANDING = 0xE000u;

inline constexpr uint32_t SAI_OUTPUT_NOTRELEASED = 0x00u;
inline constexpr uint32_t SAI_OUTPUT_RELEASED = 0x10u;

// Protocol: SAI xCR1 PRTCFG in place.
inline constexpr uint32_t SAI_FREE_PROTOCOL = 0x0u;
inline constexpr uint32_t SAI_SPDIF_PROTOCOL = 0x4u;
inline constexpr uint32_t SAI_AC97_PROTOCOL = 0x8u;

// DataSize: SAI xCR1 DS in place.
inline constexpr uint32_t SAI_DATASIZE_8 = 0x40u;
inline constexpr uint32_t SAI_DATASIZE_10 = 0x60u;
inline constexpr uint32_t SAI_DATASIZE_16 = 0x80u;
inline constexpr uint32_t SAI_DATASIZE_20 = 0xA0u;
inline constexpr uint32_t SAI_DATASIZE_24 = 0xC0u;
inline constexpr uint32_t SAI_DATASIZE_32 = 0xE0u;

inline constexpr uint32_t SAI_FIRSTBIT_MSB = 0x000u;
inline constexpr uint32_t SAI_FIRSTBIT_LSB = 0x100u;

// ClockStrobing, as seen from the line: a transmitter changes its data on this edge, a receiver samples on it.
// xCR1 CKSTR means the opposite for the two directions, so the HAL picks the bit from the mode.
inline constexpr uint32_t SAI_CLOCKSTROBING_FALLINGEDGE = 0u;
inline constexpr uint32_t SAI_CLOCKSTROBING_RISINGEDGE = 1u;

// FrameInit values: SAI xFRCR bits in place.
inline constexpr uint32_t SAI_FS_STARTFRAME = 0x00000u;
inline constexpr uint32_t SAI_FS_CHANNEL_IDENTIFICATION = 0x10000u;
inline constexpr uint32_t SAI_FS_ACTIVE_LOW = 0x00000u;
inline constexpr uint32_t SAI_FS_ACTIVE_HIGH = 0x20000u;
inline constexpr uint32_t SAI_FS_FIRSTBIT = 0x00000u;
inline constexpr uint32_t SAI_FS_BEFOREFIRSTBIT = 0x40000u;

// SlotSize: SAI xSLOTR SLOTSZ in place. SlotActive: a bit per slot, 0 to 15.
inline constexpr uint32_t SAI_SLOTSIZE_DATASIZE = 0x00u;
inline constexpr uint32_t SAI_SLOTSIZE_16B = 0x40u;
inline constexpr uint32_t SAI_SLOTSIZE_32B = 0x80u;
inline constexpr uint32_t SAI_SLOTACTIVE_NONE = 0x0000u;
inline constexpr uint32_t SAI_SLOTACTIVE_0 = 0x0001u;
inline constexpr uint32_t SAI_SLOTACTIVE_ALL = 0xFFFFu;

// Alternate function of the SAI2 pins.
inline constexpr uint32_t GPIO_AF10_SAI2 = 10u;

enum HAL_SAI_StateTypeDef : uint8_t {
  HAL_SAI_STATE_RESET = 0x00,
  HAL_SAI_STATE_READY = 0x01,
  HAL_SAI_STATE_BUSY = 0x02,
  HAL_SAI_STATE_BUSY_TX = 0x12,
  HAL_SAI_STATE_BUSY_RX = 0x22,
};

inline constexpr uint32_t HAL_SAI_ERROR_NONE = 0x00u;
inline constexpr uint32_t HAL_SAI_ERROR_TIMEOUT = 0x80u;
inline constexpr uint32_t HAL_SAI_ERROR_CLOCK = 0x100u;

struct SAI_InitTypeDef {
  uint32_t AudioMode;
  uint32_t Synchro;
  uint32_t SynchroExt;
  uint32_t OutputDrive;
  uint32_t NoDivider;
  uint32_t FIFOThreshold;
  uint32_t AudioFrequency;
  uint32_t Mckdiv;  // 0 to 15; computed by HAL_SAI_Init unless AudioFrequency is SAI_AUDIO_FREQUENCY_MCKDIV
  uint32_t MonoStereoMode;
  uint32_t CompandingMode;
  uint32_t TriState;
  uint32_t Protocol;
  uint32_t DataSize;
  uint32_t FirstBit;
  uint32_t ClockStrobing;
};

struct SAI_FrameInitTypeDef {
  uint32_t FrameLength;        // 8 to 256 bit clocks
  uint32_t ActiveFrameLength;  // 1 to 128 bit clocks
  uint32_t FSDefinition;
  uint32_t FSPolarity;
  uint32_t FSOffset;
};

struct SAI_SlotInitTypeDef {
  uint32_t FirstBitOffset;  // 0 to 24
  uint32_t SlotSize;
  uint32_t SlotNumber;  // 1 to 16
  uint32_t SlotActive;
};

typedef void (*SAIcallback)(void);

struct SAI_HandleTypeDef {
  SAI_Block_TypeDef* Instance;
  SAI_InitTypeDef Init;
  SAI_FrameInitTypeDef FrameInit;
  SAI_SlotInitTypeDef SlotInit;
  uint8_t* pBuffPtr;
  uint16_t XferSize;
  uint16_t XferCount;
  DMA_HandleTypeDef* hdmatx;
  DMA_HandleTypeDef* hdmarx;
  SAIcallback mutecallback;
  void (*InterruptServiceRoutine)(SAI_HandleTypeDef* hsai);
  HAL_LockTypeDef Lock;
  volatile HAL_SAI_StateTypeDef State;
  volatile uint32_t ErrorCode;
};

// Disables the block (waiting for it to stop at the end of its frame), then programs GCR, xCR1, xCR2, xFRCR and
// xSLOTR from the handle's records. With AudioFrequency other than SAI_AUDIO_FREQUENCY_MCKDIV it first computes the
// master-clock divider from the SAI kernel clock (HAL_RCCEx_GetPeriphCLKFreq) and stores it in Init.Mckdiv: with the
// divider in use the master clock is 256 × the frame rate, without it the bit clock is FrameLength × the frame rate;
// the divider is rounded down unless the remainder reaches nine tenths, so the rate obtained may differ from the one
// asked for. Calls HAL_SAI_MspInit while the handle is in its reset state. HAL_ERROR for a null handle or a divider
// that does not fit xCR1 MCKDIV (ErrorCode HAL_SAI_ERROR_CLOCK); HAL_TIMEOUT when the block does not stop (ErrorCode
// HAL_SAI_ERROR_TIMEOUT). After a failure the handle is left ready with the block unprogrammed, so a second call does
// not repeat the MSP set-up.
HAL_StatusTypeDef HAL_SAI_Init(SAI_HandleTypeDef* hsai);

// Supplied by the system; the HAL's default does nothing.
void HAL_SAI_MspInit(SAI_HandleTypeDef* hsai);

}  // extern "C"
