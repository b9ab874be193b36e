#pragma once
// Timers: the advanced (TIM1, TIM8), general-purpose (TIM2 to TIM5, TIM9 to TIM14) and basic (TIM6, TIM7) timers
// share one register layout; a smaller timer leaves the registers it lacks reserved (RM0385, sections 21-24).

#include <cstddef>
#include <cstdint>

#include "memory_map.h"

struct TIM_TypeDef {
  volatile uint32_t CR1;    // 0x00
  volatile uint32_t CR2;    // 0x04
  volatile uint32_t SMCR;   // 0x08
  volatile uint32_t DIER;   // 0x0C
  volatile uint32_t SR;     // 0x10: rc_w0 flags, cleared by writing 0 and left alone by writing 1
  volatile uint32_t EGR;    // 0x14: write-only
  volatile uint32_t CCMR1;  // 0x18
  volatile uint32_t CCMR2;  // 0x1C
  volatile uint32_t CCER;   // 0x20
  volatile uint32_t CNT;    // 0x24
  volatile uint32_t PSC;    // 0x28
  volatile uint32_t ARR;    // 0x2C
  volatile uint32_t RCR;    // 0x30
  volatile uint32_t CCR1;   // 0x34
  volatile uint32_t CCR2;   // 0x38
  volatile uint32_t CCR3;   // 0x3C
  volatile uint32_t CCR4;   // 0x40
  volatile uint32_t BDTR;   // 0x44
  volatile uint32_t DCR;    // 0x48
  volatile uint32_t DMAR;   // 0x4C
  volatile uint32_t OR;     // 0x50
  volatile uint32_t CCMR3;  // 0x54
  volatile uint32_t CCR5;   // 0x58
  volatile uint32_t CCR6;   // 0x5C
};

static_assert(offsetof(TIM_TypeDef, CR1) == 0x00);
static_assert(offsetof(TIM_TypeDef, CR2) == 0x04);
static_assert(offsetof(TIM_TypeDef, SMCR) == 0x08);
static_assert(offsetof(TIM_TypeDef, DIER) == 0x0C);
static_assert(offsetof(TIM_TypeDef, SR) == 0x10);
static_assert(offsetof(TIM_TypeDef, EGR) == 0x14);
static_assert(offsetof(TIM_TypeDef, CCMR1) == 0x18);
static_assert(offsetof(TIM_TypeDef, CCMR2) == 0x1C);
static_assert(offsetof(TIM_TypeDef, CCER) == 0x20);
static_assert(offsetof(TIM_TypeDef, CNT) == 0x24);
static_assert(offsetof(TIM_TypeDef, PSC) == 0x28);
static_assert(offsetof(TIM_TypeDef, ARR) == 0x2C);
static_assert(offsetof(TIM_TypeDef, RCR) == 0x30);
static_assert(offsetof(TIM_TypeDef, CCR1) == 0x34);
static_assert(offsetof(TIM_TypeDef, CCR2) == 0x38);
static_assert(offsetof(TIM_TypeDef, CCR3) == 0x3C);
static_assert(offsetof(TIM_TypeDef, CCR4) == 0x40);
static_assert(offsetof(TIM_TypeDef, BDTR) == 0x44);
static_assert(offsetof(TIM_TypeDef, DCR) == 0x48);
static_assert(offsetof(TIM_TypeDef, DMAR) == 0x4C);
static_assert(offsetof(TIM_TypeDef, OR) == 0x50);
static_assert(offsetof(TIM_TypeDef, CCMR3) == 0x54);
static_assert(offsetof(TIM_TypeDef, CCR5) == 0x58);
static_assert(offsetof(TIM_TypeDef, CCR6) == 0x5C);
static_assert(sizeof(TIM_TypeDef) == 0x60);

inline TIM_TypeDef* const TIM1 = reinterpret_cast<TIM_TypeDef*>(TIM1_BASE);
inline TIM_TypeDef* const TIM2 = reinterpret_cast<TIM_TypeDef*>(TIM2_BASE);
inline TIM_TypeDef* const TIM3 = reinterpret_cast<TIM_TypeDef*>(TIM3_BASE);
inline TIM_TypeDef* const TIM4 = reinterpret_cast<TIM_TypeDef*>(TIM4_BASE);
inline TIM_TypeDef* const TIM5 = reinterpret_cast<TIM_TypeDef*>(TIM5_BASE);
inline TIM_TypeDef* const TIM6 = reinterpret_cast<TIM_TypeDef*>(TIM6_BASE);
inline TIM_TypeDef* const TIM7 = reinterpret_cast<TIM_TypeDef*>(TIM7_BASE);
inline TIM_TypeDef* const TIM8 = reinterpret_cast<TIM_TypeDef*>(TIM8_BASE);
inline TIM_TypeDef* const TIM9 = reinterpret_cast<TIM_TypeDef*>(TIM9_BASE);
inline TIM_TypeDef* const TIM10 = reinterpret_cast<TIM_TypeDef*>(TIM10_BASE);
inline TIM_TypeDef* const TIM11 = reinterpret_cast<TIM_TypeDef*>(TIM11_BASE);
inline TIM_TypeDef* const TIM12 = reinterpret_cast<TIM_TypeDef*>(TIM12_BASE);
inline TIM_TypeDef* const TIM13 = reinterpret_cast<TIM_TypeDef*>(TIM13_BASE);
inline TIM_TypeDef* const TIM14 = reinterpret_cast<TIM_TypeDef*>(TIM14_BASE);

// CR1
inline constexpr uint32_t TIM_CR1_CEN = 1u << 0;
inline constexpr uint32_t TIM_CR1_UDIS = 1u << 1;
inline constexpr uint32_t TIM_CR1_URS = 1u << 2;
inline constexpr uint32_t TIM_CR1_OPM = 1u << 3;
inline constexpr uint32_t TIM_CR1_DIR = 1u << 4;
inline constexpr uint32_t TIM_CR1_CMS = 3u << 5;
inline constexpr uint32_t TIM_CR1_ARPE = 1u << 7;
inline constexpr uint32_t TIM_CR1_CKD = 3u << 8;
inline constexpr uint32_t TIM_CR1_UIFREMAP = 1u << 11;

// CR2: master mode (TRGO), master mode 2 (TRGO2, TIM1 and TIM8), and the output idle states: OISx at bit
// 8 + 2 (x - 1), OISxN one above it.
inline constexpr uint32_t TIM_CR2_MMS = 7u << 4;
inline constexpr uint32_t TIM_CR2_OIS1 = 1u << 8;
inline constexpr uint32_t TIM_CR2_OIS1N = 1u << 9;
inline constexpr uint32_t TIM_CR2_MMS2 = 0xFu << 20;

// SMCR: slave mode SMS is bits 2:0 plus bit 16; trigger selection TS (ITR0-3, TI1F_ED, TI1FP1, TI2FP2) is bits
// 6:4; the external trigger filter, prescaler, clock enable and polarity sit above.
inline constexpr uint32_t TIM_SMCR_SMS = (7u << 0) | (1u << 16);
inline constexpr uint32_t TIM_SMCR_SMS_EXTERNAL_CLOCK1 = 7u << 0;
inline constexpr uint32_t TIM_SMCR_SMS_TRIGGER = 6u << 0;
inline constexpr uint32_t TIM_SMCR_SMS_COMBINED_RESET_TRIGGER = 1u << 16;
inline constexpr uint32_t TIM_SMCR_TS_POS = 4u;
inline constexpr uint32_t TIM_SMCR_TS = 7u << TIM_SMCR_TS_POS;
inline constexpr uint32_t TIM_SMCR_MSM = 1u << 7;
inline constexpr uint32_t TIM_SMCR_ETF_POS = 8u;
inline constexpr uint32_t TIM_SMCR_ETF = 0xFu << TIM_SMCR_ETF_POS;
inline constexpr uint32_t TIM_SMCR_ETPS = 3u << 12;
inline constexpr uint32_t TIM_SMCR_ECE = 1u << 14;
inline constexpr uint32_t TIM_SMCR_ETP = 1u << 15;

// DIER and SR share bit positions for their sources.
inline constexpr uint32_t TIM_DIER_UIE = 1u << 0;
inline constexpr uint32_t TIM_DIER_CC1IE = 1u << 1;
inline constexpr uint32_t TIM_DIER_CC2IE = 1u << 2;
inline constexpr uint32_t TIM_DIER_CC3IE = 1u << 3;
inline constexpr uint32_t TIM_DIER_CC4IE = 1u << 4;
inline constexpr uint32_t TIM_DIER_COMIE = 1u << 5;
inline constexpr uint32_t TIM_DIER_TIE = 1u << 6;
inline constexpr uint32_t TIM_DIER_BIE = 1u << 7;

inline constexpr uint32_t TIM_SR_UIF = 1u << 0;
inline constexpr uint32_t TIM_SR_CC1IF = 1u << 1;
inline constexpr uint32_t TIM_SR_CC2IF = 1u << 2;
inline constexpr uint32_t TIM_SR_CC3IF = 1u << 3;
inline constexpr uint32_t TIM_SR_CC4IF = 1u << 4;
inline constexpr uint32_t TIM_SR_COMIF = 1u << 5;
inline constexpr uint32_t TIM_SR_TIF = 1u << 6;
inline constexpr uint32_t TIM_SR_BIF = 1u << 7;
inline constexpr uint32_t TIM_SR_B2IF = 1u << 8;

// EGR
inline constexpr uint32_t TIM_EGR_UG = 1u << 0;

// CCMR1/CCMR2: CCxS selects output compare (0) or an input capture (non-zero), two bits per channel.
inline constexpr uint32_t TIM_CCMR1_CC1S = 3u << 0;
inline constexpr uint32_t TIM_CCMR1_CC2S = 3u << 8;
inline constexpr uint32_t TIM_CCMR2_CC3S = 3u << 0;
inline constexpr uint32_t TIM_CCMR2_CC4S = 3u << 8;

// The output-compare half of a CCMR register for its lower channel (the upper channel is the same 8 bits
// higher): fast enable, preload enable, and the mode OCxM in bits 6:4 plus bit 16.
inline constexpr uint32_t TIM_CCMR_OC1S = 3u << 0;
inline constexpr uint32_t TIM_CCMR_OC1FE = 1u << 2;
inline constexpr uint32_t TIM_CCMR_OC1PE = 1u << 3;
inline constexpr uint32_t TIM_CCMR_OC1M = (7u << 4) | (1u << 16);
// The input-capture half: the input filter ICxF.
inline constexpr uint32_t TIM_CCMR_IC1F_POS = 4u;
inline constexpr uint32_t TIM_CCMR_IC1F = 0xFu << TIM_CCMR_IC1F_POS;

// CCER: four bits per channel, channel x at 4 (x - 1): enable, polarity, complementary enable and polarity.
inline constexpr uint32_t TIM_CCER_CC1E = 1u << 0;
inline constexpr uint32_t TIM_CCER_CC1P = 1u << 1;
inline constexpr uint32_t TIM_CCER_CC1NE = 1u << 2;
inline constexpr uint32_t TIM_CCER_CC1NP = 1u << 3;

// BDTR (TIM1, TIM8)
inline constexpr uint32_t TIM_BDTR_DTG = 0xFFu << 0;
inline constexpr uint32_t TIM_BDTR_LOCK = 3u << 8;
inline constexpr uint32_t TIM_BDTR_OSSI = 1u << 10;
inline constexpr uint32_t TIM_BDTR_OSSR = 1u << 11;
inline constexpr uint32_t TIM_BDTR_BKE = 1u << 12;
inline constexpr uint32_t TIM_BDTR_BKP = 1u << 13;
inline constexpr uint32_t TIM_BDTR_AOE = 1u << 14;
inline constexpr uint32_t TIM_BDTR_MOE = 1u << 15;
inline constexpr uint32_t TIM_BDTR_BKF_POS = 16u;
inline constexpr uint32_t TIM_BDTR_BKF = 0xFu << TIM_BDTR_BKF_POS;
inline constexpr uint32_t TIM_BDTR_BK2F_POS = 20u;
inline constexpr uint32_t TIM_BDTR_BK2F = 0xFu << TIM_BDTR_BK2F_POS;
inline constexpr uint32_t TIM_BDTR_BK2E = 1u << 24;
inline constexpr uint32_t TIM_BDTR_BK2P = 1u << 25;
