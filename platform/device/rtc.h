#pragma once
// Real-time clock (RM0385, section 29.6). The RTC lives in the backup domain: every register takes writes only
// while PWR CR1 DBP is set, and all but the flag bits of ISR, TAMPCR and the backup registers also need the
// write-protection key in WPR.

#include <cstddef>
#include <cstdint>

#include "memory_map.h"

struct RTC_TypeDef {
  volatile uint32_t TR;        // 0x00: time, BCD; written only in initialisation mode
  volatile uint32_t DR;        // 0x04: date, BCD; written only in initialisation mode
  volatile uint32_t CR;        // 0x08
  volatile uint32_t ISR;       // 0x0C: INIT is read-write, the event flags rc_w0, the rest read-only
  volatile uint32_t PRER;      // 0x10: prescalers; written only in initialisation mode
  volatile uint32_t WUTR;      // 0x14
  uint32_t reserved0;          // 0x18
  volatile uint32_t ALRMAR;    // 0x1C: written only while ISR ALRAWF is set
  volatile uint32_t ALRMBR;    // 0x20: written only while ISR ALRBWF is set
  volatile uint32_t WPR;       // 0x24: write-only key register
  volatile uint32_t SSR;       // 0x28: read-only sub-second counter
  volatile uint32_t SHIFTR;    // 0x2C: write-only
  volatile uint32_t TSTR;      // 0x30: read-only time-stamp time
  volatile uint32_t TSDR;      // 0x34: read-only time-stamp date
  volatile uint32_t TSSSR;     // 0x38: read-only time-stamp sub-seconds
  volatile uint32_t CALR;      // 0x3C
  volatile uint32_t TAMPCR;    // 0x40
  volatile uint32_t ALRMASSR;  // 0x44
  volatile uint32_t ALRMBSSR;  // 0x48
  volatile uint32_t OR;        // 0x4C
  volatile uint32_t BKPR[32];  // 0x50: BKP0R ... BKP31R
};

static_assert(offsetof(RTC_TypeDef, TR) == 0x00);
static_assert(offsetof(RTC_TypeDef, DR) == 0x04);
static_assert(offsetof(RTC_TypeDef, CR) == 0x08);
static_assert(offsetof(RTC_TypeDef, ISR) == 0x0C);
static_assert(offsetof(RTC_TypeDef, PRER) == 0x10);
static_assert(offsetof(RTC_TypeDef, WUTR) == 0x14);
static_assert(offsetof(RTC_TypeDef, ALRMAR) == 0x1C);
static_assert(offsetof(RTC_TypeDef, ALRMBR) == 0x20);
static_assert(offsetof(RTC_TypeDef, WPR) == 0x24);
static_assert(offsetof(RTC_TypeDef, SSR) == 0x28);
static_assert(offsetof(RTC_TypeDef, SHIFTR) == 0x2C);
static_assert(offsetof(RTC_TypeDef, TSTR) == 0x30);
static_assert(offsetof(RTC_TypeDef, TSDR) == 0x34);
static_assert(offsetof(RTC_TypeDef, TSSSR) == 0x38);
static_assert(offsetof(RTC_TypeDef, CALR) == 0x3C);
static_assert(offsetof(RTC_TypeDef, TAMPCR) == 0x40);
static_assert(offsetof(RTC_TypeDef, ALRMASSR) == 0x44);
static_assert(offsetof(RTC_TypeDef, ALRMBSSR) == 0x48);
static_assert(offsetof(RTC_TypeDef, OR) == 0x4C);
static_assert(offsetof(RTC_TypeDef, BKPR) == 0x50);
static_assert(sizeof(RTC_TypeDef) == 0xD0);

inline RTC_TypeDef* const RTC = reinterpret_cast<RTC_TypeDef*>(RTC_BASE);

// TR (ALRMxR and TSTR share the time fields)
inline constexpr uint32_t RTC_TR_RESERVED_MASK = 0x007F7F7Fu;
inline constexpr uint32_t RTC_TR_PM = 1u << 22;

// DR
inline constexpr uint32_t RTC_DR_RESERVED_MASK = 0x00FFFF3Fu;
inline constexpr uint32_t RTC_DR_YU_POS = 16;
inline constexpr uint32_t RTC_DR_WDU_POS = 13;
inline constexpr uint32_t RTC_DR_MU_POS = 8;

// CR
inline constexpr uint32_t RTC_CR_TSEDGE = 1u << 3;
inline constexpr uint32_t RTC_CR_BYPSHAD = 1u << 5;
inline constexpr uint32_t RTC_CR_FMT = 1u << 6;
inline constexpr uint32_t RTC_CR_ALRAE = 1u << 8;
inline constexpr uint32_t RTC_CR_ALRBE = 1u << 9;
inline constexpr uint32_t RTC_CR_TSE = 1u << 11;
inline constexpr uint32_t RTC_CR_ALRAIE = 1u << 12;
inline constexpr uint32_t RTC_CR_ALRBIE = 1u << 13;
inline constexpr uint32_t RTC_CR_TSIE = 1u << 15;
inline constexpr uint32_t RTC_CR_ADD1H = 1u << 16;
inline constexpr uint32_t RTC_CR_SUB1H = 1u << 17;
inline constexpr uint32_t RTC_CR_BKP = 1u << 18;
inline constexpr uint32_t RTC_CR_POL = 1u << 20;
inline constexpr uint32_t RTC_CR_OSEL = 3u << 21;

// ISR
inline constexpr uint32_t RTC_ISR_ALRAWF = 1u << 0;
inline constexpr uint32_t RTC_ISR_ALRBWF = 1u << 1;
inline constexpr uint32_t RTC_ISR_WUTWF = 1u << 2;
inline constexpr uint32_t RTC_ISR_SHPF = 1u << 3;
inline constexpr uint32_t RTC_ISR_INITS = 1u << 4;
inline constexpr uint32_t RTC_ISR_RSF = 1u << 5;
inline constexpr uint32_t RTC_ISR_INITF = 1u << 6;
inline constexpr uint32_t RTC_ISR_INIT = 1u << 7;
inline constexpr uint32_t RTC_ISR_ALRAF = 1u << 8;
inline constexpr uint32_t RTC_ISR_ALRBF = 1u << 9;
inline constexpr uint32_t RTC_ISR_WUTF = 1u << 10;
inline constexpr uint32_t RTC_ISR_TSF = 1u << 11;
inline constexpr uint32_t RTC_ISR_TSOVF = 1u << 12;
inline constexpr uint32_t RTC_ISR_TAMP1F = 1u << 13;
inline constexpr uint32_t RTC_ISR_TAMP2F = 1u << 14;
inline constexpr uint32_t RTC_ISR_TAMP3F = 1u << 15;
inline constexpr uint32_t RTC_ISR_ITSF = 1u << 17;
// The rc_w0 flags: a written 0 clears one, a written 1 leaves it alone. A write of all of them but the one to
// clear therefore clears that flag alone, without the read-modify-write that could lose a flag set meanwhile.
inline constexpr uint32_t RTC_ISR_RC_W0_FLAGS = RTC_ISR_RSF | RTC_ISR_ALRAF | RTC_ISR_ALRBF | RTC_ISR_WUTF |
                                                RTC_ISR_TSF | RTC_ISR_TSOVF | RTC_ISR_TAMP1F | RTC_ISR_TAMP2F |
                                                RTC_ISR_TAMP3F | RTC_ISR_ITSF;

// PRER
inline constexpr uint32_t RTC_PRER_PREDIV_S = 0x7FFFu;
inline constexpr uint32_t RTC_PRER_PREDIV_A_POS = 16;
inline constexpr uint32_t RTC_PRER_PREDIV_A = 0x7Fu << RTC_PRER_PREDIV_A_POS;

// ALRMAR / ALRMBR
inline constexpr uint32_t RTC_ALRMAR_DU_POS = 24;
inline constexpr uint32_t RTC_ALRMAR_WDSEL = 1u << 30;

// ALRMASSR / ALRMBSSR
inline constexpr uint32_t RTC_ALRMASSR_SS = 0x7FFFu;
inline constexpr uint32_t RTC_ALRMASSR_MASKSS = 0xFu << 24;

// WPR: the two keys, in this order, unlock the protected registers; any other value locks them again.
inline constexpr uint32_t RTC_WPR_KEY1 = 0xCAu;
inline constexpr uint32_t RTC_WPR_KEY2 = 0x53u;
inline constexpr uint32_t RTC_WPR_LOCK = 0xFFu;

// OR
inline constexpr uint32_t RTC_OR_TSINSEL = 3u << 1;    // 00: PC13, 01: PI8, 1x: PC1
inline constexpr uint32_t RTC_OR_ALARMTYPE = 1u << 3;  // RTC_ALARM output: 0 open-drain, 1 push-pull
