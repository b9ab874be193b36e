/*
 * Routes guest loads and stores at peripheral addresses to the model whose range holds them, and
 * logs and counts those that find no model or a stopped clock. attach() records a route and has
 * the engine map its range with a heap-held Page as callback context; while mapping is deferred,
 * small ranges wait for map_attached(). An access enters at page_read or page_write, passes
 * through read or write, which bracket it in the log, and ends in read_routed or write_routed,
 * which find the route, check the gate, call the model and tell the observer. peek, models and
 * register_name share the route lookup but leave the access counter alone.
 */
#include "board/bus.hpp"

#include <algorithm>

#include "base/error.hpp"
#include "base/hex.hpp"
#include "base/memory_map.hpp"

namespace vboard {

// The ranges are half open, so neighbours may touch: 0x400 bytes at 0x40020000 and a row at
// 0x40020400 do not overlap. The model is kept by address and must outlive the bus.
void Bus::attach(std::string name, uint32_t base, uint32_t size, ClockGate gate, Peripheral& model) {
  for (const auto& existing : routes_) {
    if (base < existing.base + existing.size && existing.base < base + size) {
      throw BoardError("board table: " + name + " overlaps " + existing.name);
    }
  }
  routes_.push_back(Route{std::move(name), base, size, gate, &model});
  // A large aligned range (an external memory bank) is one mapping: Unicorn's mappings are looked up one by one,
  // so tens of thousands of 4 KB pages would slow every access down.
  if (size >= large_window && base % memory_map::page_size == 0 && size % memory_map::page_size == 0) {
    // The engine holds the raw Page pointer, so the Page lives on the heap, where growth of
    // windows_ does not move it. A large range is mapped here at once, even while deferring.
    auto entry = std::make_unique<Page>(Page{this, base});
    engine_.map_mmio(base, size, &Bus::page_read, entry.get(), &Bus::page_write, entry.get());
    windows_.push_back(Window{base, size, std::move(entry)});
    return;
  }
  // Rounds down to a page: a row at 0x40023800 of 0x400 bytes starts at page 0x40023000 and needs
  // that page alone.
  const uint32_t first_page = base & ~(memory_map::page_size - 1);
  for (uint32_t page = first_page; page < base + size; page += memory_map::page_size) {
    // Rows may share a page; it is mapped once, and route() tells the rows apart on access.
    if (pages_.count(page) != 0) {
      continue;
    }
    if (deferring_) {
      // The null entry marks the page as taken, so a later row on it adds no second note and
      // contains() already answers true.
      pages_.emplace(page, nullptr);
      unmapped_pages_.push_back(page);
      continue;
    }
    auto entry = std::make_unique<Page>(Page{this, page});
    engine_.map_mmio(page, memory_map::page_size, &Bus::page_read, entry.get(), &Bus::page_write, entry.get());
    pages_.emplace(page, std::move(entry));
  }
}

void Bus::map_attached() {
  deferring_ = false;
  std::sort(unmapped_pages_.begin(), unmapped_pages_.end());
  // Pages 0x40000000, 0x40001000 and 0x40004000 become two mappings: 0x2000 bytes at the first and
  // 0x1000 at the last.
  for (size_t first = 0; first < unmapped_pages_.size();) {
    size_t last = first;
    while (last + 1 < unmapped_pages_.size() &&
           unmapped_pages_[last + 1] == unmapped_pages_[last] + memory_map::page_size) {
      ++last;
    }
    const uint32_t base = unmapped_pages_[first];
    const uint32_t size = unmapped_pages_[last] - base + memory_map::page_size;
    auto entry = std::make_unique<Page>(Page{this, base});
    engine_.map_mmio(base, size, &Bus::page_read, entry.get(), &Bus::page_write, entry.get());
    runs_.push_back(std::move(entry));
    first = last + 1;
  }
  unmapped_pages_.clear();
}

// Tells whether an address lies in an attached page or window, not whether a model answers there;
// models() tells that.
bool Bus::contains(uint32_t address) const {
  for (const auto& window : windows_) {
    if (address >= window.base && address - window.base < window.size) {
      return true;
    }
  }
  return pages_.count(address & ~(memory_map::page_size - 1)) != 0;
}

const Bus::Route* Bus::route(uint32_t address) const {
  // Ranges do not overlap, so a hit on the remembered route is the one the scan would find. The
  // index test covers an empty table.
  if (last_route_ < routes_.size()) {
    const Route& last = routes_[last_route_];
    if (address >= last.base && address - last.base < last.size) {
      return &last;
    }
  }
  for (size_t i = 0; i < routes_.size(); ++i) {
    if (address >= routes_[i].base && address - routes_[i].base < routes_[i].size) {
      last_route_ = i;
      return &routes_[i];
    }
  }
  return nullptr;
}

bool Bus::clocked(const Route& target) const {
  return target.gate.enable_register == RccEnableRegister::none || gate_check_(target.gate);
}

uint32_t Bus::read(uint32_t address, unsigned size) {
  // The log's entries made during the access name it, with the value the read returned.
  log_.begin_access(address, false, 0);
  const uint32_t value = read_routed(address, size);
  log_.end_access(value);
  return value;
}

uint32_t Bus::read_routed(uint32_t address, unsigned size) {
  const Route* target = route(address);
  if (target == nullptr) {
    ++state_changing_accesses_;
    log_.unimplemented("read of unmodelled peripheral address " + hex32(address));
    return 0;
  }
  if (!clocked(*target)) {
    ++state_changing_accesses_;
    log_.guest_error(target->name + ": read at " + hex32(address) + " while its clock is off (reads 0)");
    observe(*target, address, size, false, 0, 0, false);
    return 0;
  }
  const uint32_t offset = address - target->base;
  // A repeatable read leaves the counter alone, so a loop that only polls such registers shows no
  // change in it.
  if (!target->model->read_is_repeatable(offset)) {
    ++state_changing_accesses_;
  }
  const uint32_t value = target->model->read(offset, size);
  observe(*target, address, size, false, value, 0, true);
  return value;
}

std::string Bus::register_name(uint32_t address) const {
  const Route* target = route(address);
  if (target == nullptr) {
    return hex32(address);
  }
  const uint32_t offset = address - target->base;
  std::string name = target->model->register_name(offset);
  if (name.empty()) {
    // Offset 0x6 has no name of its own, so the register at 0x4 gives it.
    name = target->model->register_name(offset & ~3U);  // a byte or halfword of a named register
  }
  return target->name + (name.empty() ? "+" + hex_short(offset) : "." + name);
}

void Bus::observe(const Route& target, uint32_t address, unsigned size, bool write, uint32_t value, uint32_t before,
                  bool clocked) const {
  if (!observer_) {
    return;
  }
  BusAccess access;
  access.address = address;
  access.size = size;
  access.write = write;
  access.value = value;
  access.before = before;
  access.clocked = clocked;
  access.peripheral = &target.name;
  access.offset = address - target.base;
  access.model = target.model;
  // Only a write that reached the model can change the word; otherwise `after` repeats `before`.
  // The peek covers the whole word, so a byte write at offset 0x15 reports the word at 0x14.
  access.after = write && clocked ? target.model->peek(access.offset & ~3U, 4) : before;
  observer_(access);
}

void Bus::debug_write(uint32_t address, unsigned size, uint32_t value) {
  const BoardLog::OriginScope debugger(log_, LogOrigin::debugger);
  AccessObserver observer = std::move(observer_);
  // A moved-from std::function has no specified state, and the write path tests the observer for
  // emptiness, so it is cleared explicitly.
  observer_ = nullptr;
  write(address, size, value);
  observer_ = std::move(observer);
}

void Bus::write(uint32_t address, unsigned size, uint32_t value) {
  log_.begin_access(address, true, value);
  write_routed(address, size, value);
  log_.end_access(value);
}

void Bus::write_routed(uint32_t address, unsigned size, uint32_t value) {
  ++state_changing_accesses_;
  const Route* target = route(address);
  if (target == nullptr) {
    log_.unimplemented("write of " + hex32(value) + " to unmodelled peripheral address " + hex32(address));
    return;
  }
  if (!clocked(*target)) {
    log_.guest_error(target->name + ": write of " + hex32(value) + " at " + hex32(address) +
                     " while its clock is off (ignored)");
    observe(*target, address, size, true, value, 0, false);
    return;
  }
  // Must be taken ahead of the model's write. Without an observer nobody would see it, so the peek
  // is saved.
  const uint32_t before = observer_ ? target->model->peek((address - target->base) & ~3U, 4) : 0;
  target->model->write(address - target->base, size, value);
  observe(*target, address, size, true, value, before, true);
}

uint32_t Bus::peek(uint32_t address, unsigned size) const {
  const Route* target = route(address);
  if (target == nullptr || !clocked(*target)) {
    return 0;
  }
  return target->model->peek(address - target->base, size);
}

bool Bus::models(uint32_t address) const {
  const Route* target = route(address);
  return target != nullptr && target->model->has_register(address - target->base);
}

uint64_t Bus::page_read(uc_engine* /*uc*/, uint64_t offset, unsigned size, void* context) {
  auto* page = static_cast<Page*>(context);
  // The offset counts from the start of the mapping, be it a page, a run or a window, so the
  // context's base restores the full address.
  return page->bus->read(page->base + static_cast<uint32_t>(offset), size);
}

void Bus::page_write(uc_engine* /*uc*/, uint64_t offset, unsigned size, uint64_t value, void* context) {
  auto* page = static_cast<Page*>(context);
  page->bus->write(page->base + static_cast<uint32_t>(offset), size, static_cast<uint32_t>(value));
}

}  // namespace vboard
