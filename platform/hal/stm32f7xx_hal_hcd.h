#pragma once
// USB OTG host controller: initialisation of a core in host mode (transceiver, core reset, host port, FIFOs,
// port power, host interrupt sources) and the interrupt service for port, start-of-frame and channel events.
// The host is not started here: the core's global interrupt enable (GAHBCFG GINT) stays off, and no channel is
// opened, since no host stack runs on top.

#include <cstdint>

#include "stm32f7xx_hal_def.h"
#include "usb_otg.h"

extern "C" {

// speed
inline constexpr uint32_t HCD_SPEED_HIGH = 0u;
inline constexpr uint32_t HCD_SPEED_FULL = 3u;
inline constexpr uint32_t HCD_SPEED_LOW = 2u;

// phy_itface
inline constexpr uint32_t HCD_PHY_ULPI = 1u;
inline constexpr uint32_t HCD_PHY_EMBEDDED = 2u;

// Alternate function of the OTG pins, full-speed and ULPI alike.
inline constexpr uint32_t GPIO_AF10_OTG_FS = 10u;
inline constexpr uint32_t GPIO_AF10_OTG_HS = 10u;

// Time limits in ticks of the HAL time base: the core reset and the FIFO flushes take a few PHY clocks, so a
// wait this long means the core is not clocked.
inline constexpr uint32_t USB_OTG_RESET_TIMEOUT_VALUE = 10u;
inline constexpr uint32_t USB_OTG_FLUSH_TIMEOUT_VALUE = 10u;
// The waits the core needs: forced host mode takes effect after at least 25 ms; VBUS needs time to rise
// before a device can be seen.
inline constexpr uint32_t USB_OTG_HOST_MODE_DELAY = 50u;
inline constexpr uint32_t USB_OTG_PORT_POWER_DELAY = 200u;

enum HCD_StateTypeDef : uint8_t {
  HAL_HCD_STATE_RESET = 0x00,
  HAL_HCD_STATE_READY = 0x01,
  HAL_HCD_STATE_ERROR = 0x02,
  HAL_HCD_STATE_BUSY = 0x03,
  HAL_HCD_STATE_TIMEOUT = 0x04,
};

enum HCD_URBStateTypeDef : uint8_t {
  URB_IDLE = 0,
  URB_DONE,
  URB_NOTREADY,
  URB_NYET,
  URB_ERROR,
  URB_STALL,
};

enum HCD_HCStateTypeDef : uint8_t {
  HC_IDLE = 0,
  HC_XFRC,
  HC_HALTED,
  HC_NAK,
  HC_NYET,
  HC_STALL,
  HC_XACTERR,
  HC_BBLERR,
  HC_DATATGLERR,
};

// The controller configuration (all uint32_t, as the core's driver takes it).
struct USB_OTG_CfgTypeDef {
  uint32_t dev_endpoints;  // device mode only
  uint32_t Host_channels;  // channels whose interrupts the init clears and masks
  uint32_t speed;          // HCD_SPEED_
  uint32_t dma_enable;     // 0: the core's DMA stays off and the receive FIFO is served by interrupt
  uint32_t ep0_mps;        // device mode only
  uint32_t phy_itface;     // HCD_PHY_
  uint32_t Sof_enable;
  uint32_t low_power_enable;
  uint32_t lpm_enable;
  uint32_t battery_charging_enable;  // 1 keeps the embedded transceiver powered down for charger detection
  uint32_t vbus_sensing_enable;      // device mode only
  uint32_t use_dedicated_ep1;        // device mode only
  uint32_t use_external_vbus;        // 1: the ULPI transceiver switches VBUS from an external supply
};
using HCD_InitTypeDef = USB_OTG_CfgTypeDef;

// One host channel as a host stack would set it up.
struct HCD_HCTypeDef {
  uint8_t dev_addr;
  uint8_t ch_num;
  uint8_t ep_num;
  uint8_t ep_is_in;
  uint8_t speed;
  uint8_t do_ping;
  uint8_t process_ping;
  uint8_t ep_type;
  uint16_t max_packet;
  uint8_t data_pid;
  uint8_t* xfer_buff;
  uint32_t xfer_len;
  uint32_t xfer_count;
  uint8_t toggle_in;
  uint8_t toggle_out;
  uint32_t dma_addr;
  uint32_t ErrCnt;
  HCD_URBStateTypeDef urb_state;
  HCD_HCStateTypeDef state;
};

inline constexpr uint32_t HCD_CHANNEL_RECORDS = 15u;

struct HCD_HandleTypeDef {
  USB_OTG_GlobalTypeDef* Instance;
  HCD_InitTypeDef Init;
  HCD_HCTypeDef hc[HCD_CHANNEL_RECORDS];
  HAL_LockTypeDef Lock;
  volatile HCD_StateTypeDef State;
  void* pData;  // for a host stack
};

// Sets State to busy and calls HAL_HCD_MspInit (on every call), then: disables the core's global interrupt;
// selects the transceiver (PHYSEL for the embedded one, ULPI with external VBUS when asked); resets the core,
// waiting for AHB idle and for the soft reset to end; forces host mode and waits USB_OTG_HOST_MODE_DELAY ms;
// restarts the PHY clock, sets the host speed support, flushes the FIFOs and sizes the receive and transmit
// FIFOs, clears and masks the interrupts of the first Host_channels channels (at most as many as the core has);
// switches port power on and waits USB_OTG_PORT_POWER_DELAY ms; clears and masks every core interrupt and
// unmasks the host sources (port, channels, start of frame, disconnect, incomplete periodic transfer, wake-up, and
// the receive FIFO without DMA). Leaves State ready and GAHBCFG GINT clear. HAL_ERROR for a null handle; HAL_TIMEOUT, with State
// HAL_HCD_STATE_TIMEOUT, when the core does not leave its reset (no PHY clock: the ULPI clock for a ULPI core, the 48
// MHz clock for the embedded transceiver) or a FIFO flush does not end.
HAL_StatusTypeDef HAL_HCD_Init(HCD_HandleTypeDef* hhcd);

// Serves the unmasked host interrupts: disconnect, port events (connection, enable change, over-current),
// start of frame, and the receive FIFO and channel flags, which are drained and cleared since no channel is
// opened through this HAL. Does nothing unless the core is in host mode.
void HAL_HCD_IRQHandler(HCD_HandleTypeDef* hhcd);

// Supplied by the system.
void HAL_HCD_MspInit(HCD_HandleTypeDef* hhcd);
// Event call-backs of the interrupt service; the HAL's defaults do nothing.
void HAL_HCD_SOF_Callback(HCD_HandleTypeDef* hhcd);
void HAL_HCD_Connect_Callback(HCD_HandleTypeDef* hhcd);
void HAL_HCD_Disconnect_Callback(HCD_HandleTypeDef* hhcd);
void HAL_HCD_PortEnabled_Callback(HCD_HandleTypeDef* hhcd);
void HAL_HCD_PortDisabled_Callback(HCD_HandleTypeDef* hhcd);
void HAL_HCD_HC_NotifyURBChange_Callback(HCD_HandleTypeDef* hhcd, uint8_t chnum, HCD_URBStateTypeDef urb_state);

}  // extern "C"
