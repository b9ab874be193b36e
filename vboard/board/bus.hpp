#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/board_log.hpp"
#include "board/board_table.hpp"
#include "cpu/engine.hpp"
#include "periph/peripheral.hpp"

namespace vboard {

// A guest access as the flight recorder sees it. For a write, `before` and `after` are the register word as a
// debugger would read it around the write.
struct BusAccess {
  uint32_t address = 0;
  unsigned size = 4;
  bool write = false;
  uint32_t value = 0;
  uint32_t before = 0;
  uint32_t after = 0;
  bool clocked = true;  // false: the peripheral's clock is off, so a write was ignored and a read gave 0
  const std::string* peripheral = nullptr;
  uint32_t offset = 0;
  const Peripheral* model = nullptr;
};

// The peripheral bus: Unicorn maps 4 KB pages, so each page is mapped once and an access is routed by its
// offset to the model whose range holds it. The clock gate of the model is checked on every access: an
// unclocked peripheral ignores writes and reads zero, as the chip does, and the guest-error log says so.
class Bus {
 public:
  using GateCheck = std::function<bool(const ClockGate&)>;

  Bus(Engine& engine, BoardLog& log) : engine_(engine), log_(log) {}
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  void attach(std::string name, uint32_t base, uint32_t size, ClockGate gate, Peripheral& model);
  // Between the two, attach() only notes its pages; map_attached() maps each run of adjacent pages as one
  // mapping. Every mapping makes Unicorn rebuild its whole address map, so a board of sixty rows mapped page by
  // page costs more than the boot's first million instructions. Pages no row holds stay unmapped either way.
  void defer_mapping() { deferring_ = true; }
  void map_attached();
  void set_gate_check(GateCheck check) { gate_check_ = std::move(check); }
  // Sees every guest access to a modelled peripheral (not a debugger's); null for none.
  using AccessObserver = std::function<void(const BusAccess&)>;
  void set_access_observer(AccessObserver observer) { observer_ = std::move(observer); }

  [[nodiscard]] bool contains(uint32_t address) const;
  uint32_t read(uint32_t address, unsigned size);
  void write(uint32_t address, unsigned size, uint32_t value);
  // A debugger's write: the same path, without the access observer.
  void debug_write(uint32_t address, unsigned size, uint32_t value);
  [[nodiscard]] uint32_t peek(uint32_t address, unsigned size) const;
  // True where a model holds `address`: a mapped page's address outside every row, or at an offset its model has
  // no register for, is not modelled (a guest access there is logged as unimplemented and reads 0).
  [[nodiscard]] bool models(uint32_t address) const;
  // "RCC.CR" for a register the model names, "WWDG+0x4" for an offset it does not, the bare address where no
  // row holds it.
  [[nodiscard]] std::string register_name(uint32_t address) const;
  // Guest accesses that changed or may have changed some state: every write, and every read that logs, has a
  // side effect or may read differently next time (see Peripheral::read_is_repeatable). The run loop compares
  // it before and after a loop iteration to know whether the iteration left the peripherals alone.
  [[nodiscard]] uint64_t state_changing_accesses() const { return state_changing_accesses_; }

 private:
  struct Route {
    std::string name;
    uint32_t base;
    uint32_t size;
    ClockGate gate;
    Peripheral* model;
  };
  struct Page {
    Bus* bus;
    uint32_t base;
  };

  static uint64_t page_read(uc_engine* uc, uint64_t offset, unsigned size, void* context);
  static void page_write(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* context);
  [[nodiscard]] const Route* route(uint32_t address) const;
  uint32_t read_routed(uint32_t address, unsigned size);
  void write_routed(uint32_t address, unsigned size, uint32_t value);
  [[nodiscard]] bool clocked(const Route& target) const;
  void observe(const Route& target, uint32_t address, unsigned size, bool write, uint32_t value, uint32_t before,
               bool clocked) const;

  Engine& engine_;
  BoardLog& log_;
  GateCheck gate_check_ = [](const ClockGate&) { return true; };
  AccessObserver observer_ = nullptr;
  std::vector<Route> routes_;
  uint64_t state_changing_accesses_ = 0;
  std::map<uint32_t, std::unique_ptr<Page>> pages_;  // the page's own context, or null inside a mapped run
  std::vector<uint32_t> unmapped_pages_;              // noted while deferring
  std::vector<std::unique_ptr<Page>> runs_;           // the context of each run map_attached() mapped
  bool deferring_ = false;
  mutable size_t last_route_ = 0;  // where the last access went: the next one mostly goes there too
  static constexpr uint32_t large_window = 0x100000;
  struct Window {
    uint32_t base;
    uint32_t size;
    std::unique_ptr<Page> page;
  };
  std::vector<Window> windows_;
};

}  // namespace vboard
