/*
 * Lays one register struct over the eight serial ports and names the control and status bits used
 * with it. Configuration goes into CR1, CR2, CR3 and BRR while UE is 0; after UE, TE and RE are
 * set, ISR reports when each direction is ready. Data then leaves through TDR and arrives in RDR.
 */
#pragma once
// Universal synchronous/asynchronous receiver transmitters USART1 to UART8 (RM0385, "Universal synchronous
// receiver transmitter (USART) / universal asynchronous receiver transmitter (UART)").

#include <cstddef>
#include <cstdint>

#include "memory_map.h"

struct USART_TypeDef {
  volatile uint32_t CR1;   // 0x00
  volatile uint32_t CR2;   // 0x04
  volatile uint32_t CR3;   // 0x08
  // With 16 times oversampling this is the kernel clock over the baud rate: 16 MHz / 115200 gives
  // 139 = 0x8B. With OVER8 the clock is doubled first, giving 278 = 0x116, and the low four bits
  // are shifted right by one, so 0x113 is written.
  volatile uint32_t BRR;   // 0x0C
  volatile uint32_t GTPR;  // 0x10
  volatile uint32_t RTOR;  // 0x14
  volatile uint32_t RQR;   // 0x18: write-only requests
  volatile uint32_t ISR;   // 0x1C: read-only
  volatile uint32_t ICR;   // 0x20: write-only, a written 1 clears the ISR flag
  volatile uint32_t RDR;   // 0x24
  volatile uint32_t TDR;   // 0x28
};

static_assert(offsetof(USART_TypeDef, CR1) == 0x00);
static_assert(offsetof(USART_TypeDef, CR2) == 0x04);
static_assert(offsetof(USART_TypeDef, CR3) == 0x08);
static_assert(offsetof(USART_TypeDef, BRR) == 0x0C);
static_assert(offsetof(USART_TypeDef, GTPR) == 0x10);
static_assert(offsetof(USART_TypeDef, RTOR) == 0x14);
static_assert(offsetof(USART_TypeDef, RQR) == 0x18);
static_assert(offsetof(USART_TypeDef, ISR) == 0x1C);
static_assert(offsetof(USART_TypeDef, ICR) == 0x20);
static_assert(offsetof(USART_TypeDef, RDR) == 0x24);
static_assert(offsetof(USART_TypeDef, TDR) == 0x28);
static_assert(sizeof(USART_TypeDef) == 0x2C);

inline USART_TypeDef* const USART1 = reinterpret_cast<USART_TypeDef*>(USART1_BASE);
inline USART_TypeDef* const USART2 = reinterpret_cast<USART_TypeDef*>(USART2_BASE);
inline USART_TypeDef* const USART3 = reinterpret_cast<USART_TypeDef*>(USART3_BASE);
inline USART_TypeDef* const UART4 = reinterpret_cast<USART_TypeDef*>(UART4_BASE);
inline USART_TypeDef* const UART5 = reinterpret_cast<USART_TypeDef*>(UART5_BASE);
inline USART_TypeDef* const USART6 = reinterpret_cast<USART_TypeDef*>(USART6_BASE);
inline USART_TypeDef* const UART7 = reinterpret_cast<USART_TypeDef*>(UART7_BASE);
inline USART_TypeDef* const UART8 = reinterpret_cast<USART_TypeDef*>(UART8_BASE);

// CR1: the word length is M1 (bit 28) with M0 (bit 12).
inline constexpr uint32_t USART_CR1_UE = 1u << 0;
inline constexpr uint32_t USART_CR1_RE = 1u << 2;
inline constexpr uint32_t USART_CR1_TE = 1u << 3;
// Chooses odd (1) or even (0) parity and has effect only while PCE is set.
inline constexpr uint32_t USART_CR1_PS = 1u << 9;
// The parity bit takes the top place in the word, so 8 data bits plus parity need the 9-bit word
// length, M0.
inline constexpr uint32_t USART_CR1_PCE = 1u << 10;
inline constexpr uint32_t USART_CR1_M0 = 1u << 12;
inline constexpr uint32_t USART_CR1_OVER8 = 1u << 15;
inline constexpr uint32_t USART_CR1_M1 = 1u << 28;
// The two bits are not adjacent, so the length cannot be shifted in as one number: both 0 is 8
// bits, M0 alone 9, M1 alone 7. Clear the whole mask, 0x10001000, before setting a new length.
inline constexpr uint32_t USART_CR1_M = USART_CR1_M0 | USART_CR1_M1;

// CR2
inline constexpr uint32_t USART_CR2_CLKEN = 1u << 11;
// The codes do not rise with the length: 0 is 1 stop bit, 1 is 0.5, 2 is 2 and 3 is 1.5.
inline constexpr uint32_t USART_CR2_STOP = 3u << 12;
inline constexpr uint32_t USART_CR2_LINEN = 1u << 14;
inline constexpr uint32_t USART_CR2_SWAP = 1u << 15;
inline constexpr uint32_t USART_CR2_RXINV = 1u << 16;
inline constexpr uint32_t USART_CR2_TXINV = 1u << 17;
inline constexpr uint32_t USART_CR2_DATAINV = 1u << 18;
inline constexpr uint32_t USART_CR2_MSBFIRST = 1u << 19;
inline constexpr uint32_t USART_CR2_ABREN = 1u << 20;
inline constexpr uint32_t USART_CR2_ABRMODE = 3u << 21;

// CR3
inline constexpr uint32_t USART_CR3_IREN = 1u << 1;
// Plain asynchronous operation needs HDSEL, IREN and SCEN at 0, along with LINEN and CLKEN in CR2.
inline constexpr uint32_t USART_CR3_HDSEL = 1u << 3;
inline constexpr uint32_t USART_CR3_SCEN = 1u << 5;
inline constexpr uint32_t USART_CR3_RTSE = 1u << 8;
inline constexpr uint32_t USART_CR3_CTSE = 1u << 9;
inline constexpr uint32_t USART_CR3_ONEBIT = 1u << 11;
// At 1, a new byte overwrites an unread one in RDR without raising the overrun flag, so the loss
// goes unreported.
inline constexpr uint32_t USART_CR3_OVRDIS = 1u << 12;
inline constexpr uint32_t USART_CR3_DDRE = 1u << 13;

// ISR
inline constexpr uint32_t USART_ISR_TC = 1u << 6;
// TXE means TDR can take the next word, while TC means the last frame has left the shift register.
// Wait for TC before disabling the transmitter, or that frame may be cut short.
inline constexpr uint32_t USART_ISR_TXE = 1u << 7;
inline constexpr uint32_t USART_ISR_TEACK = 1u << 21;
inline constexpr uint32_t USART_ISR_REACK = 1u << 22;
