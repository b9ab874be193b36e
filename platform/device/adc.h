#pragma once
// Analog-to-digital converters ADC1 to ADC3 and their common registers (RM0385, section 15.13).

#include <cstddef>
#include <cstdint>

#include "memory_map.h"

struct ADC_TypeDef {
  volatile uint32_t SR;     // 0x00: rc_w0 status flags
  volatile uint32_t CR1;    // 0x04
  volatile uint32_t CR2;    // 0x08: SWSTART and JSWSTART are set by software, cleared by the converter
  volatile uint32_t SMPR1;  // 0x0C: sampling times of channels 10-18, 3 bits each
  volatile uint32_t SMPR2;  // 0x10: sampling times of channels 0-9
  volatile uint32_t JOFR1;  // 0x14
  volatile uint32_t JOFR2;  // 0x18
  volatile uint32_t JOFR3;  // 0x1C
  volatile uint32_t JOFR4;  // 0x20
  volatile uint32_t HTR;    // 0x24
  volatile uint32_t LTR;    // 0x28
  volatile uint32_t SQR1;   // 0x2C: sequence length L and ranks 13-16
  volatile uint32_t SQR2;   // 0x30: ranks 7-12
  volatile uint32_t SQR3;   // 0x34: ranks 1-6
  volatile uint32_t JSQR;   // 0x38
  volatile uint32_t JDR1;   // 0x3C
  volatile uint32_t JDR2;   // 0x40
  volatile uint32_t JDR3;   // 0x44
  volatile uint32_t JDR4;   // 0x48
  volatile uint32_t DR;     // 0x4C
};

static_assert(offsetof(ADC_TypeDef, SR) == 0x00);
static_assert(offsetof(ADC_TypeDef, CR1) == 0x04);
static_assert(offsetof(ADC_TypeDef, CR2) == 0x08);
static_assert(offsetof(ADC_TypeDef, SMPR1) == 0x0C);
static_assert(offsetof(ADC_TypeDef, SMPR2) == 0x10);
static_assert(offsetof(ADC_TypeDef, JOFR1) == 0x14);
static_assert(offsetof(ADC_TypeDef, JOFR2) == 0x18);
static_assert(offsetof(ADC_TypeDef, JOFR3) == 0x1C);
static_assert(offsetof(ADC_TypeDef, JOFR4) == 0x20);
static_assert(offsetof(ADC_TypeDef, HTR) == 0x24);
static_assert(offsetof(ADC_TypeDef, LTR) == 0x28);
static_assert(offsetof(ADC_TypeDef, SQR1) == 0x2C);
static_assert(offsetof(ADC_TypeDef, SQR2) == 0x30);
static_assert(offsetof(ADC_TypeDef, SQR3) == 0x34);
static_assert(offsetof(ADC_TypeDef, JSQR) == 0x38);
static_assert(offsetof(ADC_TypeDef, JDR1) == 0x3C);
static_assert(offsetof(ADC_TypeDef, JDR2) == 0x40);
static_assert(offsetof(ADC_TypeDef, JDR3) == 0x44);
static_assert(offsetof(ADC_TypeDef, JDR4) == 0x48);
static_assert(offsetof(ADC_TypeDef, DR) == 0x4C);
static_assert(sizeof(ADC_TypeDef) == 0x50);

// Shared by the three converters: status mirror, prescaler and internal channels, multi-mode data.
struct ADC_Common_TypeDef {
  volatile uint32_t CSR;  // 0x00: read-only copy of the three SR registers
  volatile uint32_t CCR;  // 0x04
  volatile uint32_t CDR;  // 0x08: read-only
};

static_assert(offsetof(ADC_Common_TypeDef, CSR) == 0x00);
static_assert(offsetof(ADC_Common_TypeDef, CCR) == 0x04);
static_assert(offsetof(ADC_Common_TypeDef, CDR) == 0x08);
static_assert(sizeof(ADC_Common_TypeDef) == 0x0C);

inline constexpr uint32_t ADC1_BASE = APB2PERIPH_BASE + 0x2000u;
inline constexpr uint32_t ADC2_BASE = APB2PERIPH_BASE + 0x2100u;
inline constexpr uint32_t ADC3_BASE = APB2PERIPH_BASE + 0x2200u;
inline constexpr uint32_t ADC_COMMON_BASE = APB2PERIPH_BASE + 0x2300u;

inline ADC_TypeDef* const ADC1 = reinterpret_cast<ADC_TypeDef*>(ADC1_BASE);
inline ADC_TypeDef* const ADC2 = reinterpret_cast<ADC_TypeDef*>(ADC2_BASE);
inline ADC_TypeDef* const ADC3 = reinterpret_cast<ADC_TypeDef*>(ADC3_BASE);
inline ADC_Common_TypeDef* const ADC123_COMMON = reinterpret_cast<ADC_Common_TypeDef*>(ADC_COMMON_BASE);

// SR
inline constexpr uint32_t ADC_SR_AWD = 1u << 0;
inline constexpr uint32_t ADC_SR_EOC = 1u << 1;
inline constexpr uint32_t ADC_SR_JEOC = 1u << 2;
inline constexpr uint32_t ADC_SR_JSTRT = 1u << 3;
inline constexpr uint32_t ADC_SR_STRT = 1u << 4;
inline constexpr uint32_t ADC_SR_OVR = 1u << 5;

// CR1
inline constexpr uint32_t ADC_CR1_SCAN = 1u << 8;
inline constexpr uint32_t ADC_CR1_DISCEN = 1u << 11;
inline constexpr uint32_t ADC_CR1_DISCNUM_POS = 13;
inline constexpr uint32_t ADC_CR1_DISCNUM = 7u << ADC_CR1_DISCNUM_POS;
inline constexpr uint32_t ADC_CR1_RES_POS = 24;
inline constexpr uint32_t ADC_CR1_RES = 3u << ADC_CR1_RES_POS;  // 0: 12 bits, 1: 10, 2: 8, 3: 6

// CR2
inline constexpr uint32_t ADC_CR2_ADON = 1u << 0;
inline constexpr uint32_t ADC_CR2_CONT = 1u << 1;
inline constexpr uint32_t ADC_CR2_DMA = 1u << 8;
inline constexpr uint32_t ADC_CR2_DDS = 1u << 9;
inline constexpr uint32_t ADC_CR2_EOCS_POS = 10;
inline constexpr uint32_t ADC_CR2_EOCS = 1u << ADC_CR2_EOCS_POS;
inline constexpr uint32_t ADC_CR2_ALIGN = 1u << 11;
inline constexpr uint32_t ADC_CR2_JSWSTART = 1u << 22;
inline constexpr uint32_t ADC_CR2_EXTSEL_POS = 24;
inline constexpr uint32_t ADC_CR2_EXTSEL = 0xFu << ADC_CR2_EXTSEL_POS;
inline constexpr uint32_t ADC_CR2_EXTEN_POS = 28;
inline constexpr uint32_t ADC_CR2_EXTEN = 3u << ADC_CR2_EXTEN_POS;
inline constexpr uint32_t ADC_CR2_SWSTART = 1u << 30;

// SMPRx: 3 bits per channel; SMPR1 holds channels 10-18, SMPR2 channels 0-9.
inline constexpr uint32_t ADC_SMPR_FIELD_BITS = 3;
inline constexpr uint32_t ADC_SMPR_FIELD_MASK = 7u;
inline constexpr uint32_t ADC_SMPR2_CHANNELS = 10;

// SQRx: 5 bits per rank; SQR3 holds ranks 1-6, SQR2 ranks 7-12, SQR1 ranks 13-16 and the length L.
inline constexpr uint32_t ADC_SQR_FIELD_BITS = 5;
inline constexpr uint32_t ADC_SQR_FIELD_MASK = 0x1Fu;
inline constexpr uint32_t ADC_SQR_RANKS_PER_REGISTER = 6;
inline constexpr uint32_t ADC_SQR1_L_POS = 20;
inline constexpr uint32_t ADC_SQR1_L = 0xFu << ADC_SQR1_L_POS;

// CCR
inline constexpr uint32_t ADC_CCR_ADCPRE_POS = 16;
inline constexpr uint32_t ADC_CCR_ADCPRE = 3u << ADC_CCR_ADCPRE_POS;  // PCLK2 / 2, 4, 6, 8
inline constexpr uint32_t ADC_CCR_VBATE = 1u << 22;
inline constexpr uint32_t ADC_CCR_TSVREFE = 1u << 23;
