#pragma once
// Cortex-M7 system control block (ARMv7-M architecture reference, B3.2).

#include <cstddef>
#include <cstdint>

#include "memory_map.h"

struct SCB_Type {
  volatile uint32_t CPUID;       // 0x00
  volatile uint32_t ICSR;        // 0x04
  volatile uint32_t VTOR;        // 0x08
  volatile uint32_t AIRCR;       // 0x0C
  volatile uint32_t SCR;         // 0x10
  volatile uint32_t CCR;         // 0x14
  volatile uint32_t SHPR1;       // 0x18: priorities of exceptions 4-7 (one byte each; byte access allowed)
  volatile uint32_t SHPR2;       // 0x1C: exceptions 8-11
  volatile uint32_t SHPR3;       // 0x20: exceptions 12-15
  volatile uint32_t SHCSR;       // 0x24
  volatile uint32_t CFSR;        // 0x28
  volatile uint32_t HFSR;        // 0x2C
  volatile uint32_t DFSR;        // 0x30
  volatile uint32_t MMFAR;       // 0x34
  volatile uint32_t BFAR;        // 0x38
  volatile uint32_t AFSR;        // 0x3C
  volatile uint32_t ID_PFR[2];   // 0x40
  volatile uint32_t ID_DFR;      // 0x48
  volatile uint32_t ID_AFR;      // 0x4C
  volatile uint32_t ID_MMFR[4];  // 0x50
  volatile uint32_t ID_ISAR[5];  // 0x60
  uint32_t reserved0;            // 0x74
  volatile uint32_t CLIDR;       // 0x78
  volatile uint32_t CTR;         // 0x7C
  volatile uint32_t CCSIDR;      // 0x80
  volatile uint32_t CSSELR;      // 0x84
  volatile uint32_t CPACR;       // 0x88
};

static_assert(offsetof(SCB_Type, CPUID) == 0x00);
static_assert(offsetof(SCB_Type, ICSR) == 0x04);
static_assert(offsetof(SCB_Type, VTOR) == 0x08);
static_assert(offsetof(SCB_Type, AIRCR) == 0x0C);
static_assert(offsetof(SCB_Type, SCR) == 0x10);
static_assert(offsetof(SCB_Type, CCR) == 0x14);
static_assert(offsetof(SCB_Type, SHPR1) == 0x18);
static_assert(offsetof(SCB_Type, SHPR2) == 0x1C);
static_assert(offsetof(SCB_Type, SHPR3) == 0x20);
static_assert(offsetof(SCB_Type, SHCSR) == 0x24);
static_assert(offsetof(SCB_Type, CFSR) == 0x28);
static_assert(offsetof(SCB_Type, HFSR) == 0x2C);
static_assert(offsetof(SCB_Type, DFSR) == 0x30);
static_assert(offsetof(SCB_Type, MMFAR) == 0x34);
static_assert(offsetof(SCB_Type, BFAR) == 0x38);
static_assert(offsetof(SCB_Type, AFSR) == 0x3C);
static_assert(offsetof(SCB_Type, ID_PFR) == 0x40);
static_assert(offsetof(SCB_Type, ID_DFR) == 0x48);
static_assert(offsetof(SCB_Type, ID_AFR) == 0x4C);
static_assert(offsetof(SCB_Type, ID_MMFR) == 0x50);
static_assert(offsetof(SCB_Type, ID_ISAR) == 0x60);
static_assert(offsetof(SCB_Type, CLIDR) == 0x78);
static_assert(offsetof(SCB_Type, CTR) == 0x7C);
static_assert(offsetof(SCB_Type, CCSIDR) == 0x80);
static_assert(offsetof(SCB_Type, CSSELR) == 0x84);
static_assert(offsetof(SCB_Type, CPACR) == 0x88);
static_assert(sizeof(SCB_Type) == 0x8C);

inline SCB_Type* const SCB = reinterpret_cast<SCB_Type*>(SCB_BASE);

// CPACR: full access (0b11) for coprocessors CP10 and CP11, the floating-point unit.
inline constexpr uint32_t SCB_CPACR_CP10_CP11_FULL = 0x00F00000u;

inline constexpr uint32_t SCB_AIRCR_VECTKEY = 0x05FAu << 16;
inline constexpr uint32_t SCB_AIRCR_VECTKEY_MASK = 0xFFFFu << 16;
inline constexpr uint32_t SCB_AIRCR_PRIGROUP_POS = 8;
inline constexpr uint32_t SCB_AIRCR_PRIGROUP_MASK = 0x7u << SCB_AIRCR_PRIGROUP_POS;
inline constexpr uint32_t SCB_AIRCR_SYSRESETREQ = 1u << 2;

// ICSR
inline constexpr uint32_t SCB_ICSR_PENDSTSET = 1u << 26;
inline constexpr uint32_t SCB_ICSR_PENDSVSET = 1u << 28;
inline constexpr uint32_t SCB_ICSR_NMIPENDSET = 1u << 31;

// SHCSR: the configurable faults are taken as themselves only when enabled here; otherwise they escalate.
inline constexpr uint32_t SCB_SHCSR_MEMFAULTENA = 1u << 16;
inline constexpr uint32_t SCB_SHCSR_BUSFAULTENA = 1u << 17;
inline constexpr uint32_t SCB_SHCSR_USGFAULTENA = 1u << 18;

// The system handler priority bytes SHPR1 to SHPR3, as one array: entry n holds exception n + 4.
inline volatile uint8_t* const SCB_SHPR_BYTES = reinterpret_cast<volatile uint8_t*>(SCB_BASE + 0x18u);
