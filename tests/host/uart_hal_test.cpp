// Our HAL's UART initialisation on plain memory at the chip's register addresses. Plain memory has no USART
// behind it: an acknowledge flag is in ISR only if the test put it there, and the tests' HAL_GetTick (hal_host.cpp)
// advances one tick per poll, so a wait for a flag that never comes runs into its time limit at once.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "hal_host.hpp"
#include "rcc.h"
#include "stm32f7xx_hal_uart.h"

extern "C" {
// The bring-up's bus clocks: APB1 50 MHz, APB2 100 MHz, SYSCLK 200 MHz.
uint32_t HAL_RCC_GetPCLK1Freq(void) {
  return 50'000'000u;
}
uint32_t HAL_RCC_GetPCLK2Freq(void) {
  return 100'000'000u;
}
uint32_t HAL_RCC_GetSysClockFreq(void) {
  return 200'000'000u;
}
}

namespace uart_hal {
namespace {

// APB2 (USART1, USART6) up to the end of the RCC block on AHB1.
constexpr uintptr_t kRegisterWindow = APB2PERIPH_BASE;
constexpr size_t kRegisterWindowSize = (RCC_BASE + 0x400u) - APB2PERIPH_BASE;

struct AcknowledgeCase {
  const char* name;
  uint32_t mode;  // Init.Mode
  uint32_t isr;   // the acknowledges the USART gives
  HAL_StatusTypeDef status;
};

class UartHalInit : public ::testing::TestWithParam<AcknowledgeCase> {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(RegisterWindow::map(kRegisterWindow, kRegisterWindowSize))
        << "the register window is taken on this host";
  }
  static void TearDownTestSuite() { RegisterWindow::unmap(); }
  void SetUp() override { std::memset(reinterpret_cast<void*>(kRegisterWindow), 0, kRegisterWindowSize); }
};

// HAL_OK depends on the transmitter's acknowledge alone: a receiver that has not acknowledged yet (REACK clear)
// does not make the init fail, a transmitter that never does makes it time out.
TEST_P(UartHalInit, WaitsForTheTransmitterAcknowledgeOnly) {
  const AcknowledgeCase& c = GetParam();
  USART1->ISR = c.isr;
  UART_HandleTypeDef huart{};
  huart.Instance = USART1;
  huart.gState = HAL_UART_STATE_READY;
  huart.Init.BaudRate = 115200;
  huart.Init.Mode = c.mode;
  EXPECT_EQ(HAL_UART_Init(&huart), c.status);
  EXPECT_EQ(USART1->BRR, 868u) << "100 MHz / 115200, rounded";
  EXPECT_EQ(USART1->CR1, USART_CR1_UE | c.mode);
  EXPECT_EQ(huart.gState, HAL_UART_STATE_READY);
}

INSTANTIATE_TEST_SUITE_P(
    Acknowledges, UartHalInit,
    ::testing::Values(AcknowledgeCase{"TransmitterOnlyAcknowledged", UART_MODE_TX_RX, USART_ISR_TEACK, HAL_OK},
                      AcknowledgeCase{"BothAcknowledged", UART_MODE_TX_RX, USART_ISR_TEACK | USART_ISR_REACK, HAL_OK},
                      AcknowledgeCase{"ReceiverOnlyAcknowledged", UART_MODE_TX_RX, USART_ISR_REACK, HAL_TIMEOUT},
                      AcknowledgeCase{"NoAcknowledge", UART_MODE_TX_RX, 0, HAL_TIMEOUT},
                      AcknowledgeCase{"ReceiverOnlyModeWaitsForNothing", UART_MODE_RX, 0, HAL_OK}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace uart_hal
