#pragma once
// USB on-the-go controllers OTG_FS and OTG_HS (RM0385, section 42.15): core global registers, host-mode
// registers, the host channels and the power and clock gating register. Both controllers share the layout; the
// full-speed core has fewer channels and less FIFO RAM.

#include <cstddef>
#include <cstdint>

#include "memory_map.h"

struct USB_OTG_GlobalTypeDef {
  volatile uint32_t GOTGCTL;      // 0x000
  volatile uint32_t GOTGINT;      // 0x004: rc_w1
  volatile uint32_t GAHBCFG;      // 0x008
  volatile uint32_t GUSBCFG;      // 0x00C
  volatile uint32_t GRSTCTL;      // 0x010: the reset and flush bits are set by software, cleared by the core
  volatile uint32_t GINTSTS;      // 0x014: mostly rc_w1
  volatile uint32_t GINTMSK;      // 0x018
  volatile uint32_t GRXSTSR;      // 0x01C: read-only
  volatile uint32_t GRXSTSP;      // 0x020: read-only, reading pops the receive FIFO's status
  volatile uint32_t GRXFSIZ;      // 0x024
  volatile uint32_t HNPTXFSIZ;    // 0x028: host non-periodic transmit FIFO size (DIEPTXF0 in device mode)
  volatile uint32_t HNPTXSTS;     // 0x02C: read-only
  uint32_t reserved0[2];          // 0x030
  volatile uint32_t GCCFG;        // 0x038
  volatile uint32_t CID;          // 0x03C
  uint32_t reserved1[5];          // 0x040
  volatile uint32_t GLPMCFG;      // 0x054
  uint32_t reserved2[42];         // 0x058
  volatile uint32_t HPTXFSIZ;     // 0x100
  volatile uint32_t DIEPTXF[15];  // 0x104: device IN endpoint transmit FIFO sizes 1-15
};

static_assert(offsetof(USB_OTG_GlobalTypeDef, GOTGCTL) == 0x000);
static_assert(offsetof(USB_OTG_GlobalTypeDef, GOTGINT) == 0x004);
static_assert(offsetof(USB_OTG_GlobalTypeDef, GAHBCFG) == 0x008);
static_assert(offsetof(USB_OTG_GlobalTypeDef, GUSBCFG) == 0x00C);
static_assert(offsetof(USB_OTG_GlobalTypeDef, GRSTCTL) == 0x010);
static_assert(offsetof(USB_OTG_GlobalTypeDef, GINTSTS) == 0x014);
static_assert(offsetof(USB_OTG_GlobalTypeDef, GINTMSK) == 0x018);
static_assert(offsetof(USB_OTG_GlobalTypeDef, GRXSTSR) == 0x01C);
static_assert(offsetof(USB_OTG_GlobalTypeDef, GRXSTSP) == 0x020);
static_assert(offsetof(USB_OTG_GlobalTypeDef, GRXFSIZ) == 0x024);
static_assert(offsetof(USB_OTG_GlobalTypeDef, HNPTXFSIZ) == 0x028);
static_assert(offsetof(USB_OTG_GlobalTypeDef, HNPTXSTS) == 0x02C);
static_assert(offsetof(USB_OTG_GlobalTypeDef, GCCFG) == 0x038);
static_assert(offsetof(USB_OTG_GlobalTypeDef, CID) == 0x03C);
static_assert(offsetof(USB_OTG_GlobalTypeDef, GLPMCFG) == 0x054);
static_assert(offsetof(USB_OTG_GlobalTypeDef, HPTXFSIZ) == 0x100);
static_assert(offsetof(USB_OTG_GlobalTypeDef, DIEPTXF) == 0x104);
static_assert(sizeof(USB_OTG_GlobalTypeDef) == 0x140);

struct USB_OTG_HostTypeDef {
  volatile uint32_t HCFG;      // 0x400
  volatile uint32_t HFIR;      // 0x404
  volatile uint32_t HFNUM;     // 0x408: read-only
  uint32_t reserved0;          // 0x40C
  volatile uint32_t HPTXSTS;   // 0x410: read-only
  volatile uint32_t HAINT;     // 0x414: read-only, one bit per channel
  volatile uint32_t HAINTMSK;  // 0x418
};

static_assert(offsetof(USB_OTG_HostTypeDef, HCFG) == 0x00);
static_assert(offsetof(USB_OTG_HostTypeDef, HFIR) == 0x04);
static_assert(offsetof(USB_OTG_HostTypeDef, HFNUM) == 0x08);
static_assert(offsetof(USB_OTG_HostTypeDef, HPTXSTS) == 0x10);
static_assert(offsetof(USB_OTG_HostTypeDef, HAINT) == 0x14);
static_assert(offsetof(USB_OTG_HostTypeDef, HAINTMSK) == 0x18);
static_assert(sizeof(USB_OTG_HostTypeDef) == 0x1C);

struct USB_OTG_HostChannelTypeDef {
  volatile uint32_t HCCHAR;    // 0x00
  volatile uint32_t HCSPLT;    // 0x04
  volatile uint32_t HCINT;     // 0x08: rc_w1
  volatile uint32_t HCINTMSK;  // 0x0C
  volatile uint32_t HCTSIZ;    // 0x10
  volatile uint32_t HCDMA;     // 0x14
  uint32_t reserved[2];        // 0x18
};

static_assert(offsetof(USB_OTG_HostChannelTypeDef, HCCHAR) == 0x00);
static_assert(offsetof(USB_OTG_HostChannelTypeDef, HCSPLT) == 0x04);
static_assert(offsetof(USB_OTG_HostChannelTypeDef, HCINT) == 0x08);
static_assert(offsetof(USB_OTG_HostChannelTypeDef, HCINTMSK) == 0x0C);
static_assert(offsetof(USB_OTG_HostChannelTypeDef, HCTSIZ) == 0x10);
static_assert(offsetof(USB_OTG_HostChannelTypeDef, HCDMA) == 0x14);
static_assert(sizeof(USB_OTG_HostChannelTypeDef) == 0x20);

// Offsets from the controller's base.
inline constexpr uint32_t USB_OTG_HOST_BASE = 0x400u;
inline constexpr uint32_t USB_OTG_HOST_PORT_BASE = 0x440u;
inline constexpr uint32_t USB_OTG_HOST_CHANNEL_BASE = 0x500u;
inline constexpr uint32_t USB_OTG_HOST_CHANNEL_SIZE = 0x20u;
inline constexpr uint32_t USB_OTG_PCGCCTL_BASE = 0xE00u;
inline constexpr uint32_t USB_OTG_FIFO_BASE = 0x1000u;
inline constexpr uint32_t USB_OTG_FIFO_SIZE = 0x1000u;

// Host channels each core implements, and its FIFO RAM in 32-bit words.
inline constexpr uint32_t USB_OTG_FS_HOST_CHANNELS = 12u;
inline constexpr uint32_t USB_OTG_HS_HOST_CHANNELS = 16u;
inline constexpr uint32_t USB_OTG_FS_FIFO_WORDS = 320u;
inline constexpr uint32_t USB_OTG_HS_FIFO_WORDS = 1024u;

inline constexpr uint32_t USB_OTG_HS_PERIPH_BASE = 0x40040000u;
inline constexpr uint32_t USB_OTG_FS_PERIPH_BASE = AHB2PERIPH_BASE;

inline USB_OTG_GlobalTypeDef* const USB_OTG_FS = reinterpret_cast<USB_OTG_GlobalTypeDef*>(USB_OTG_FS_PERIPH_BASE);
inline USB_OTG_GlobalTypeDef* const USB_OTG_HS = reinterpret_cast<USB_OTG_GlobalTypeDef*>(USB_OTG_HS_PERIPH_BASE);

inline USB_OTG_HostTypeDef* usb_otg_host(USB_OTG_GlobalTypeDef* usbx) {
  return reinterpret_cast<USB_OTG_HostTypeDef*>(reinterpret_cast<uintptr_t>(usbx) + USB_OTG_HOST_BASE);
}
// The host port control and status register HPRT.
inline volatile uint32_t& usb_otg_hprt(USB_OTG_GlobalTypeDef* usbx) {
  return *reinterpret_cast<volatile uint32_t*>(reinterpret_cast<uintptr_t>(usbx) + USB_OTG_HOST_PORT_BASE);
}
inline USB_OTG_HostChannelTypeDef* usb_otg_channel(USB_OTG_GlobalTypeDef* usbx, uint32_t channel) {
  return reinterpret_cast<USB_OTG_HostChannelTypeDef*>(reinterpret_cast<uintptr_t>(usbx) + USB_OTG_HOST_CHANNEL_BASE +
                                                       channel * USB_OTG_HOST_CHANNEL_SIZE);
}
// The power and clock gating control register PCGCCTL.
inline volatile uint32_t& usb_otg_pcgcctl(USB_OTG_GlobalTypeDef* usbx) {
  return *reinterpret_cast<volatile uint32_t*>(reinterpret_cast<uintptr_t>(usbx) + USB_OTG_PCGCCTL_BASE);
}
// The data FIFO window of `channel`: every access pops (read) or pushes (write) one word.
inline volatile uint32_t& usb_otg_fifo(USB_OTG_GlobalTypeDef* usbx, uint32_t channel) {
  return *reinterpret_cast<volatile uint32_t*>(reinterpret_cast<uintptr_t>(usbx) + USB_OTG_FIFO_BASE +
                                               channel * USB_OTG_FIFO_SIZE);
}

// GAHBCFG
inline constexpr uint32_t USB_OTG_GAHBCFG_GINT = 1u << 0;
inline constexpr uint32_t USB_OTG_GAHBCFG_HBSTLEN_POS = 1;
inline constexpr uint32_t USB_OTG_GAHBCFG_HBSTLEN = 0xFu << USB_OTG_GAHBCFG_HBSTLEN_POS;
inline constexpr uint32_t USB_OTG_GAHBCFG_HBSTLEN_INCR4 = 3u << USB_OTG_GAHBCFG_HBSTLEN_POS;
inline constexpr uint32_t USB_OTG_GAHBCFG_DMAEN = 1u << 5;
inline constexpr uint32_t USB_OTG_GAHBCFG_TXFELVL = 1u << 7;
inline constexpr uint32_t USB_OTG_GAHBCFG_PTXFELVL = 1u << 8;

// GUSBCFG
inline constexpr uint32_t USB_OTG_GUSBCFG_TOCAL = 7u << 0;
inline constexpr uint32_t USB_OTG_GUSBCFG_PHYSEL = 1u << 6;  // 1: the embedded full-speed transceiver
inline constexpr uint32_t USB_OTG_GUSBCFG_SRPCAP = 1u << 8;
inline constexpr uint32_t USB_OTG_GUSBCFG_HNPCAP = 1u << 9;
inline constexpr uint32_t USB_OTG_GUSBCFG_TRDT = 0xFu << 10;
inline constexpr uint32_t USB_OTG_GUSBCFG_PHYLPCS = 1u << 15;
inline constexpr uint32_t USB_OTG_GUSBCFG_ULPIFSLS = 1u << 17;
inline constexpr uint32_t USB_OTG_GUSBCFG_ULPIAR = 1u << 18;
inline constexpr uint32_t USB_OTG_GUSBCFG_ULPICSM = 1u << 19;
inline constexpr uint32_t USB_OTG_GUSBCFG_ULPIEVBUSD = 1u << 20;  // the ULPI transceiver drives VBUS externally
inline constexpr uint32_t USB_OTG_GUSBCFG_ULPIEVBUSI = 1u << 21;
inline constexpr uint32_t USB_OTG_GUSBCFG_TSDPS = 1u << 22;
inline constexpr uint32_t USB_OTG_GUSBCFG_PCCI = 1u << 23;
inline constexpr uint32_t USB_OTG_GUSBCFG_PTCI = 1u << 24;
inline constexpr uint32_t USB_OTG_GUSBCFG_ULPIIPD = 1u << 25;
inline constexpr uint32_t USB_OTG_GUSBCFG_FHMOD = 1u << 29;
inline constexpr uint32_t USB_OTG_GUSBCFG_FDMOD = 1u << 30;

// GRSTCTL
inline constexpr uint32_t USB_OTG_GRSTCTL_CSRST = 1u << 0;
inline constexpr uint32_t USB_OTG_GRSTCTL_HSRST = 1u << 1;
inline constexpr uint32_t USB_OTG_GRSTCTL_FCRST = 1u << 2;
inline constexpr uint32_t USB_OTG_GRSTCTL_RXFFLSH = 1u << 4;
inline constexpr uint32_t USB_OTG_GRSTCTL_TXFFLSH = 1u << 5;
inline constexpr uint32_t USB_OTG_GRSTCTL_TXFNUM_POS = 6;
inline constexpr uint32_t USB_OTG_GRSTCTL_TXFNUM = 0x1Fu << USB_OTG_GRSTCTL_TXFNUM_POS;
inline constexpr uint32_t USB_OTG_GRSTCTL_TXFNUM_ALL = 0x10u << USB_OTG_GRSTCTL_TXFNUM_POS;
inline constexpr uint32_t USB_OTG_GRSTCTL_DMAREQ = 1u << 30;
inline constexpr uint32_t USB_OTG_GRSTCTL_AHBIDL = 1u << 31;

// GINTSTS and GINTMSK share the bit positions (CMOD is status only).
inline constexpr uint32_t USB_OTG_GINTSTS_CMOD = 1u << 0;  // 1: the core is in host mode
inline constexpr uint32_t USB_OTG_GINTSTS_MMIS = 1u << 1;
inline constexpr uint32_t USB_OTG_GINTSTS_OTGINT = 1u << 2;
inline constexpr uint32_t USB_OTG_GINTSTS_SOF = 1u << 3;
inline constexpr uint32_t USB_OTG_GINTSTS_RXFLVL = 1u << 4;
inline constexpr uint32_t USB_OTG_GINTSTS_NPTXFE = 1u << 5;
inline constexpr uint32_t USB_OTG_GINTSTS_IPXFR = 1u << 21;  // incomplete periodic transfer
inline constexpr uint32_t USB_OTG_GINTSTS_HPRTINT = 1u << 24;
inline constexpr uint32_t USB_OTG_GINTSTS_HCINT = 1u << 25;
inline constexpr uint32_t USB_OTG_GINTSTS_PTXFE = 1u << 26;
inline constexpr uint32_t USB_OTG_GINTSTS_CIDSCHG = 1u << 28;
inline constexpr uint32_t USB_OTG_GINTSTS_DISCINT = 1u << 29;
inline constexpr uint32_t USB_OTG_GINTSTS_SRQINT = 1u << 30;
inline constexpr uint32_t USB_OTG_GINTSTS_WKUPINT = 1u << 31;

inline constexpr uint32_t USB_OTG_GINTMSK_MMISM = USB_OTG_GINTSTS_MMIS;
inline constexpr uint32_t USB_OTG_GINTMSK_SOFM = USB_OTG_GINTSTS_SOF;
inline constexpr uint32_t USB_OTG_GINTMSK_RXFLVLM = USB_OTG_GINTSTS_RXFLVL;
inline constexpr uint32_t USB_OTG_GINTMSK_IPXFRM = USB_OTG_GINTSTS_IPXFR;
inline constexpr uint32_t USB_OTG_GINTMSK_PRTIM = USB_OTG_GINTSTS_HPRTINT;
inline constexpr uint32_t USB_OTG_GINTMSK_HCIM = USB_OTG_GINTSTS_HCINT;
inline constexpr uint32_t USB_OTG_GINTMSK_DISCINT = USB_OTG_GINTSTS_DISCINT;
inline constexpr uint32_t USB_OTG_GINTMSK_WUIM = USB_OTG_GINTSTS_WKUPINT;

// GRXSTSR / GRXSTSP in host mode
inline constexpr uint32_t USB_OTG_GRXSTSP_CHNUM = 0xFu << 0;
inline constexpr uint32_t USB_OTG_GRXSTSP_BCNT_POS = 4;
inline constexpr uint32_t USB_OTG_GRXSTSP_BCNT = 0x7FFu << USB_OTG_GRXSTSP_BCNT_POS;
inline constexpr uint32_t USB_OTG_GRXSTSP_PKTSTS_POS = 17;
inline constexpr uint32_t USB_OTG_GRXSTSP_PKTSTS = 0xFu << USB_OTG_GRXSTSP_PKTSTS_POS;

// FIFO size registers: start address in the low half, depth in words in the high half.
inline constexpr uint32_t USB_OTG_FIFO_DEPTH_POS = 16;

// GCCFG
inline constexpr uint32_t USB_OTG_GCCFG_PWRDWN = 1u << 16;  // 1: the embedded transceiver is powered
inline constexpr uint32_t USB_OTG_GCCFG_BCDEN = 1u << 17;
inline constexpr uint32_t USB_OTG_GCCFG_VBDEN = 1u << 21;

// HCFG
inline constexpr uint32_t USB_OTG_HCFG_FSLSPCS = 3u << 0;
inline constexpr uint32_t USB_OTG_HCFG_FSLSS = 1u << 2;  // full and low speed only

// HPRT
inline constexpr uint32_t USB_OTG_HPRT_PCSTS = 1u << 0;
inline constexpr uint32_t USB_OTG_HPRT_PCDET = 1u << 1;    // rc_w1
inline constexpr uint32_t USB_OTG_HPRT_PENA = 1u << 2;     // rc_w1: writing 1 disables the port
inline constexpr uint32_t USB_OTG_HPRT_PENCHNG = 1u << 3;  // rc_w1
inline constexpr uint32_t USB_OTG_HPRT_POCA = 1u << 4;
inline constexpr uint32_t USB_OTG_HPRT_POCCHNG = 1u << 5;  // rc_w1
inline constexpr uint32_t USB_OTG_HPRT_PRES = 1u << 6;
inline constexpr uint32_t USB_OTG_HPRT_PSUSP = 1u << 7;
inline constexpr uint32_t USB_OTG_HPRT_PRST = 1u << 8;
inline constexpr uint32_t USB_OTG_HPRT_PPWR = 1u << 12;
inline constexpr uint32_t USB_OTG_HPRT_PSPD_POS = 17;
inline constexpr uint32_t USB_OTG_HPRT_PSPD = 3u << USB_OTG_HPRT_PSPD_POS;
// Bits a read-modify-write of HPRT must write as 0, or it would disable the port or clear a pending change.
inline constexpr uint32_t USB_OTG_HPRT_WRITE_CLEARS =
    USB_OTG_HPRT_PENA | USB_OTG_HPRT_PCDET | USB_OTG_HPRT_PENCHNG | USB_OTG_HPRT_POCCHNG;

// HCINT / HCINTMSK
inline constexpr uint32_t USB_OTG_HCINT_ALL = 0x7FFu;
