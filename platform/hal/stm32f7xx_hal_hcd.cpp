#include "stm32f7xx_hal_hcd.h"

#include "hal_wait.h"
#include "stm32f7xx_hal.h"

namespace {

// FIFO RAM split in host mode, in 32-bit words: receive FIFO, then the non-periodic and the periodic transmit
// FIFOs. Each core's split fits its RAM (320 words on OTG_FS, 1024 on OTG_HS).
struct FifoLayout {
  uint32_t rx_words;
  uint32_t nptx_words;
  uint32_t ptx_words;
};
constexpr FifoLayout fs_fifos{0x80u, 0x60u, 0x40u};
constexpr FifoLayout hs_fifos{0x200u, 0x100u, 0xE0u};
static_assert(fs_fifos.rx_words + fs_fifos.nptx_words + fs_fifos.ptx_words <= USB_OTG_FS_FIFO_WORDS);
static_assert(hs_fifos.rx_words + hs_fifos.nptx_words + hs_fifos.ptx_words <= USB_OTG_HS_FIFO_WORDS);

uint32_t host_channels_of(const USB_OTG_GlobalTypeDef* usbx) {
  return usbx == USB_OTG_FS ? USB_OTG_FS_HOST_CHANNELS : USB_OTG_HS_HOST_CHANNELS;
}

HAL_StatusTypeDef wait_grstctl_clear(USB_OTG_GlobalTypeDef* usbx, uint32_t bits, uint32_t timeout) {
  return HAL_WaitUntil([usbx, bits] { return (usbx->GRSTCTL & bits) == 0u; }, timeout);
}

// The AHB master must be idle before a reset or a flush, or the core could be reset in the middle of a bus
// transfer (RM0385, OTG_GRSTCTL).
HAL_StatusTypeDef wait_ahb_idle(USB_OTG_GlobalTypeDef* usbx) {
  return HAL_WaitUntil([usbx] { return (usbx->GRSTCTL & USB_OTG_GRSTCTL_AHBIDL) != 0u; }, USB_OTG_RESET_TIMEOUT_VALUE);
}

// Core soft reset: the core clears CSRST once its PHY clock domain has been reset too, so without a PHY clock
// the bit stays set and this times out.
HAL_StatusTypeDef core_reset(USB_OTG_GlobalTypeDef* usbx) {
  if (wait_ahb_idle(usbx) != HAL_OK) {
    return HAL_TIMEOUT;
  }
  usbx->GRSTCTL = usbx->GRSTCTL | USB_OTG_GRSTCTL_CSRST;
  return wait_grstctl_clear(usbx, USB_OTG_GRSTCTL_CSRST, USB_OTG_RESET_TIMEOUT_VALUE);
}

HAL_StatusTypeDef core_init(USB_OTG_GlobalTypeDef* usbx, const USB_OTG_CfgTypeDef& cfg) {
  HAL_StatusTypeDef status = HAL_OK;
  if (cfg.phy_itface == HCD_PHY_ULPI) {
    usbx->GCCFG = usbx->GCCFG & ~USB_OTG_GCCFG_PWRDWN;
    usbx->GUSBCFG = usbx->GUSBCFG & ~(USB_OTG_GUSBCFG_TSDPS | USB_OTG_GUSBCFG_ULPIFSLS | USB_OTG_GUSBCFG_PHYSEL);
    usbx->GUSBCFG = usbx->GUSBCFG & ~(USB_OTG_GUSBCFG_ULPIEVBUSD | USB_OTG_GUSBCFG_ULPIEVBUSI);
    if (cfg.use_external_vbus == 1u) {
      usbx->GUSBCFG = usbx->GUSBCFG | USB_OTG_GUSBCFG_ULPIEVBUSD;
    }
    status = core_reset(usbx);
  } else {
    usbx->GUSBCFG = usbx->GUSBCFG | USB_OTG_GUSBCFG_PHYSEL;
    status = core_reset(usbx);
    // The embedded transceiver is powered only now, unless charger detection needs it down.
    if (cfg.battery_charging_enable == 0u) {
      usbx->GCCFG = usbx->GCCFG | USB_OTG_GCCFG_PWRDWN;
    } else {
      usbx->GCCFG = usbx->GCCFG & ~USB_OTG_GCCFG_PWRDWN;
    }
  }
  if (cfg.dma_enable == 1u) {
    usbx->GAHBCFG = usbx->GAHBCFG | USB_OTG_GAHBCFG_HBSTLEN_INCR4 | USB_OTG_GAHBCFG_DMAEN;
  }
  return status;
}

void force_host_mode(USB_OTG_GlobalTypeDef* usbx) {
  usbx->GUSBCFG = (usbx->GUSBCFG & ~(USB_OTG_GUSBCFG_FHMOD | USB_OTG_GUSBCFG_FDMOD)) | USB_OTG_GUSBCFG_FHMOD;
  HAL_Delay(USB_OTG_HOST_MODE_DELAY);
}

HAL_StatusTypeDef flush_fifos(USB_OTG_GlobalTypeDef* usbx) {
  if (wait_ahb_idle(usbx) != HAL_OK) {
    return HAL_TIMEOUT;
  }
  usbx->GRSTCTL = USB_OTG_GRSTCTL_TXFFLSH | USB_OTG_GRSTCTL_TXFNUM_ALL;
  if (wait_grstctl_clear(usbx, USB_OTG_GRSTCTL_TXFFLSH, USB_OTG_FLUSH_TIMEOUT_VALUE) != HAL_OK) {
    return HAL_TIMEOUT;
  }
  usbx->GRSTCTL = USB_OTG_GRSTCTL_RXFFLSH;
  return wait_grstctl_clear(usbx, USB_OTG_GRSTCTL_RXFFLSH, USB_OTG_FLUSH_TIMEOUT_VALUE);
}

// Switches port power on without touching the port's write-1-to-clear bits.
void drive_vbus(USB_OTG_GlobalTypeDef* usbx) {
  volatile uint32_t& hprt = usb_otg_hprt(usbx);
  const uint32_t current = hprt & ~USB_OTG_HPRT_WRITE_CLEARS;
  if ((current & USB_OTG_HPRT_PPWR) == 0u) {
    hprt = current | USB_OTG_HPRT_PPWR;
  }
}

void size_fifos(USB_OTG_GlobalTypeDef* usbx, const FifoLayout& fifos) {
  usbx->GRXFSIZ = fifos.rx_words;
  usbx->HNPTXFSIZ = (fifos.nptx_words << USB_OTG_FIFO_DEPTH_POS) | fifos.rx_words;
  usbx->HPTXFSIZ = (fifos.ptx_words << USB_OTG_FIFO_DEPTH_POS) | (fifos.rx_words + fifos.nptx_words);
}

HAL_StatusTypeDef host_init(USB_OTG_GlobalTypeDef* usbx, const USB_OTG_CfgTypeDef& cfg) {
  usb_otg_pcgcctl(usbx) = 0u;
  // VBUS sensing belongs to device mode.
  usbx->GCCFG = usbx->GCCFG & ~USB_OTG_GCCFG_VBDEN;

  USB_OTG_HostTypeDef* host = usb_otg_host(usbx);
  // The embedded transceiver is full speed at most; a high-speed PHY runs at full speed only when asked.
  if ((usbx->GUSBCFG & USB_OTG_GUSBCFG_PHYSEL) == 0u && cfg.speed != HCD_SPEED_FULL) {
    host->HCFG = host->HCFG & ~USB_OTG_HCFG_FSLSS;
  } else {
    host->HCFG = host->HCFG | USB_OTG_HCFG_FSLSS;
  }

  if (flush_fifos(usbx) != HAL_OK) {
    return HAL_TIMEOUT;
  }
  // The FIFO RAM is split before the channels and the port come up.
  size_fifos(usbx, usbx == USB_OTG_FS ? fs_fifos : hs_fifos);
  // Only channels the core has: past them lie other registers.
  const uint32_t channels = cfg.Host_channels < host_channels_of(usbx) ? cfg.Host_channels : host_channels_of(usbx);
  for (uint32_t channel = 0; channel < channels; ++channel) {
    USB_OTG_HostChannelTypeDef* hc = usb_otg_channel(usbx, channel);
    hc->HCINT = 0xFFFFFFFFu;
    hc->HCINTMSK = 0u;
  }

  drive_vbus(usbx);
  HAL_Delay(USB_OTG_PORT_POWER_DELAY);

  usbx->GINTMSK = 0u;
  usbx->GINTSTS = 0xFFFFFFFFu;

  uint32_t sources = USB_OTG_GINTMSK_PRTIM | USB_OTG_GINTMSK_HCIM | USB_OTG_GINTMSK_SOFM | USB_OTG_GINTMSK_DISCINT |
                     USB_OTG_GINTMSK_IPXFRM | USB_OTG_GINTMSK_WUIM;
  if (cfg.dma_enable == 0u) {
    sources |= USB_OTG_GINTMSK_RXFLVLM;
  }
  usbx->GINTMSK = usbx->GINTMSK | sources;
  return HAL_OK;
}

// Port events: each change bit is acknowledged by writing it back as 1, every other write-1-to-clear bit as 0.
void serve_port(HCD_HandleTypeDef* hhcd) {
  volatile uint32_t& hprt = usb_otg_hprt(hhcd->Instance);
  const uint32_t status = hprt;
  uint32_t acknowledge = status & ~USB_OTG_HPRT_WRITE_CLEARS;
  if ((status & USB_OTG_HPRT_PCDET) != 0u) {
    acknowledge |= USB_OTG_HPRT_PCDET;
    if ((status & USB_OTG_HPRT_PCSTS) != 0u) {
      HAL_HCD_Connect_Callback(hhcd);
    }
  }
  if ((status & USB_OTG_HPRT_PENCHNG) != 0u) {
    acknowledge |= USB_OTG_HPRT_PENCHNG;
    if ((status & USB_OTG_HPRT_PENA) != 0u) {
      HAL_HCD_PortEnabled_Callback(hhcd);
    } else {
      HAL_HCD_PortDisabled_Callback(hhcd);
    }
  }
  if ((status & USB_OTG_HPRT_POCCHNG) != 0u) {
    acknowledge |= USB_OTG_HPRT_POCCHNG;
  }
  hprt = acknowledge;
}

// A packet status popped from the receive FIFO, with its data words read out and dropped.
void drain_receive_fifo(USB_OTG_GlobalTypeDef* usbx) {
  usbx->GINTMSK = usbx->GINTMSK & ~USB_OTG_GINTMSK_RXFLVLM;
  const uint32_t status = usbx->GRXSTSP;
  const uint32_t channel = status & USB_OTG_GRXSTSP_CHNUM;
  const uint32_t bytes = (status & USB_OTG_GRXSTSP_BCNT) >> USB_OTG_GRXSTSP_BCNT_POS;
  for (uint32_t word = 0; word < (bytes + 3u) / 4u; ++word) {
    const uint32_t dropped = usb_otg_fifo(usbx, channel);
    (void)dropped;
  }
  usbx->GINTMSK = usbx->GINTMSK | USB_OTG_GINTMSK_RXFLVLM;
}

void clear_channel_flags(USB_OTG_GlobalTypeDef* usbx) {
  const USB_OTG_HostTypeDef* host = usb_otg_host(usbx);
  const uint32_t pending = host->HAINT & host->HAINTMSK;
  for (uint32_t channel = 0; channel < host_channels_of(usbx); ++channel) {
    if ((pending & (1u << channel)) != 0u) {
      USB_OTG_HostChannelTypeDef* hc = usb_otg_channel(usbx, channel);
      hc->HCINT = hc->HCINT;
    }
  }
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_HCD_Init(HCD_HandleTypeDef* hhcd) {
  if (hhcd == nullptr) {
    return HAL_ERROR;
  }
  if (hhcd->State == HAL_HCD_STATE_RESET) {
    hhcd->Lock = HAL_UNLOCKED;
  }
  hhcd->State = HAL_HCD_STATE_BUSY;
  HAL_HCD_MspInit(hhcd);

  USB_OTG_GlobalTypeDef* usbx = hhcd->Instance;
  usbx->GAHBCFG = usbx->GAHBCFG & ~USB_OTG_GAHBCFG_GINT;
  // A core that does not leave its reset cannot be configured: report it rather than carry on.
  if (core_init(usbx, hhcd->Init) != HAL_OK) {
    hhcd->State = HAL_HCD_STATE_TIMEOUT;
    return HAL_TIMEOUT;
  }
  force_host_mode(usbx);
  if (host_init(usbx, hhcd->Init) != HAL_OK) {
    hhcd->State = HAL_HCD_STATE_TIMEOUT;
    return HAL_TIMEOUT;
  }
  hhcd->State = HAL_HCD_STATE_READY;
  return HAL_OK;
}

void HAL_HCD_IRQHandler(HCD_HandleTypeDef* hhcd) {
  USB_OTG_GlobalTypeDef* usbx = hhcd->Instance;
  if ((usbx->GINTSTS & USB_OTG_GINTSTS_CMOD) == 0u) {
    return;
  }
  const uint32_t pending = usbx->GINTSTS & usbx->GINTMSK;
  if (pending == 0u) {
    return;
  }
  // Nothing is queued, so these have nothing to report: acknowledge them.
  constexpr uint32_t ignored = USB_OTG_GINTSTS_IPXFR | USB_OTG_GINTSTS_MMIS | USB_OTG_GINTSTS_WKUPINT;
  if ((pending & ignored) != 0u) {
    usbx->GINTSTS = pending & ignored;
  }
  if ((pending & USB_OTG_GINTSTS_DISCINT) != 0u) {
    usbx->GINTSTS = USB_OTG_GINTSTS_DISCINT;
    HAL_HCD_Disconnect_Callback(hhcd);
  }
  if ((pending & USB_OTG_GINTSTS_HPRTINT) != 0u) {
    serve_port(hhcd);
  }
  if ((pending & USB_OTG_GINTSTS_SOF) != 0u) {
    usbx->GINTSTS = USB_OTG_GINTSTS_SOF;
    HAL_HCD_SOF_Callback(hhcd);
  }
  if ((pending & USB_OTG_GINTSTS_HCINT) != 0u) {
    clear_channel_flags(usbx);
  }
  if ((pending & USB_OTG_GINTSTS_RXFLVL) != 0u) {
    drain_receive_fifo(usbx);
  }
}

__attribute__((weak)) void HAL_HCD_MspInit(HCD_HandleTypeDef* hhcd) {
  (void)hhcd;
}
__attribute__((weak)) void HAL_HCD_SOF_Callback(HCD_HandleTypeDef* hhcd) {
  (void)hhcd;
}
__attribute__((weak)) void HAL_HCD_Connect_Callback(HCD_HandleTypeDef* hhcd) {
  (void)hhcd;
}
__attribute__((weak)) void HAL_HCD_Disconnect_Callback(HCD_HandleTypeDef* hhcd) {
  (void)hhcd;
}
__attribute__((weak)) void HAL_HCD_PortEnabled_Callback(HCD_HandleTypeDef* hhcd) {
  (void)hhcd;
}
__attribute__((weak)) void HAL_HCD_PortDisabled_Callback(HCD_HandleTypeDef* hhcd) {
  (void)hhcd;
}
__attribute__((weak)) void HAL_HCD_HC_NotifyURBChange_Callback(HCD_HandleTypeDef* hhcd, uint8_t chnum,
                                                               HCD_URBStateTypeDef urb_state) {
  (void)hhcd;
  (void)chnum;
  (void)urb_state;
}

}  // extern "C"
