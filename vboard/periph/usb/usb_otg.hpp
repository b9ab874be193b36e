#pragma once

#include <memory>

#include "cpu/event_queue.hpp"
#include "periph/board_context.hpp"
#include "periph/clock_gate.hpp"
#include "periph/register_block.hpp"

namespace vboard {

// What sets the two controllers apart.
struct UsbOtgVariant {
  const char* name;        // "OTG_FS", "OTG_HS"
  int irq;                 // global interrupt line
  ClockGate bus_gate;      // the controller's RCC enable
  bool high_speed;         // OTG_HS: ULPI interface, DMA, split transactions
  unsigned host_channels;  // 12 on OTG_FS, 16 on OTG_HS
  const char* reset_stuck_fault;
};

// A USB OTG controller in its core and host registers (RM0385 "USB on-the-go full-speed/high-speed"). See
// usb_otg.cpp for what is modelled.
class UsbOtg : public RegisterPeripheral {
 public:
  UsbOtg(const UsbOtgVariant& variant, BoardContext& context);

  void reset(ResetKind kind) override;
  void update_irq() override;
  [[nodiscard]] std::vector<Figure> figures() const override;
  void inject_fault(std::string_view name) override;
  void on_event(uint32_t kind, uint64_t argument) override;
  void save_state(StateWriter& out) const override;
  void load_state(StateReader& in) override;

  // usb-fs-reset-stuck / usb-hs-reset-stuck: the core never leaves a soft reset.
  static FaultList fs_faults();
  static FaultList hs_faults();

  [[nodiscard]] bool host_mode() const;
  [[nodiscard]] bool in_core_reset() const;

 private:
  enum EventKind : uint32_t { core_reset_kind, mode_change_kind };  // mode change: argument 1 to host mode
  static std::vector<RegisterRow> register_table(UsbOtg* self, const UsbOtgVariant& variant);
  [[nodiscard]] bool uses_ulpi() const;
  // The clock of the PHY the core is set to use is running: the ULPI clock (RCC AHB1ENR OTGHSULPIEN) for a
  // ULPI core, the 48 MHz domain for the embedded full-speed transceiver.
  [[nodiscard]] bool phy_clock_running() const;
  void start_core_reset();
  void finish_core_reset();
  void on_usbcfg_written(uint32_t old_value, uint32_t new_value);
  void on_rstctl_written(uint32_t new_value);
  // Recomputes the summary bits (GINTSTS HPRTINT and HCINT, HAINT) and the interrupt line.
  void update();

  UsbOtgVariant variant_;
  BoardContext& context_;
  EventQueue::Id reset_event_ = 0;
  EventQueue::Id mode_event_ = 0;
  bool reset_stuck_ = false;  // injected fault
};

std::unique_ptr<Peripheral> make_otg_fs(BoardContext& context);
std::unique_ptr<Peripheral> make_otg_hs(BoardContext& context);

}  // namespace vboard
