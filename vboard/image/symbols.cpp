/*
 * Stores ELF symbols in the order they were added and resolves names and addresses by scanning
 * them linearly. Each symbol gets a readable name on entry, so later searches can compare both
 * spellings without demangling again. A lookup tries the exact name, then a unique last component,
 * then near spellings, and stops at the first stage that gives an answer. Where several symbols
 * fit, binding decides, and on a full tie the one added first stays.
 */
#include "image/symbols.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "base/names.hpp"

namespace vboard {
namespace {

// Lower wins: global 0, weak 1, local 2. The order differs from the enum's declaration, so the
// enumerators cannot be compared directly.
int binding_rank(SymbolBinding binding) {
  switch (binding) {
    case SymbolBinding::global:
      return 0;
    case SymbolBinding::weak:
      return 1;
    case SymbolBinding::local:
      return 2;
  }
  return 3;
}

// "f" of "(anonymous namespace)::f", "ns::S::f"; the name itself when it is not qualified.
std::string_view last_component(std::string_view name) {
  const auto colons = name.rfind("::");
  return colons == std::string_view::npos ? name : name.substr(colons + 2);
}

}  // namespace

// Ambiguous names come first; lookup fills at most one of the two lists, and neither when it found
// a symbol.
std::string SymbolLookup::hint() const {
  if (!ambiguous.empty()) {
    std::string names;
    for (const auto& name : ambiguous) {
      names += (names.empty() ? "" : ", ") + name;
    }
    return "; several functions or variables are called so: " + names + "; give the whole name";
  }
  return did_you_mean(closest);
}

std::string readable_name(const std::string& raw) {
  if (raw.rfind("_Z", 0) != 0) {
    return raw;
  }
  int status = 0;
  // __cxa_demangle allocates its result with malloc, so the deleter must be free, not delete.
  std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(raw.c_str(), nullptr, nullptr, &status),
                                                   &std::free);
  if (status != 0 || !text) {
    return raw;
  }
  std::string name = text.get();
  // Drop the parameter list, which is the last balanced "(...)" once the member function's qualifiers after
  // it are gone. Parentheses before it stay: "(anonymous namespace)::configure_hse(RCC_OscInitTypeDef const&)"
  // is the function "(anonymous namespace)::configure_hse".
  for (const std::string_view qualifier : {" const", " volatile", " &&", " &", " noexcept"}) {
    if (name.size() > qualifier.size() && name.ends_with(qualifier)) {
      name.erase(name.size() - qualifier.size());
    }
  }
  if (name.empty() || name.back() != ')') {
    return name;
  }
  // Scanning backwards while counting depth skips parentheses nested in the parameters: for
  // "run(void (*)(int))" the depth returns to 0 only at the parenthesis after "run".
  int depth = 0;
  for (size_t i = name.size(); i-- > 0;) {
    if (name[i] == ')') {
      ++depth;
    } else if (name[i] == '(' && --depth == 0) {
      // A match at index 0 would leave an empty name, so the full demangled text is returned
      // instead.
      return i == 0 ? std::string(text.get()) : name.substr(0, i);
    }
  }
  return text.get();
}

void SymbolTable::add(Symbol symbol) {
  if (symbol.demangled.empty()) {
    symbol.demangled = readable_name(symbol.name);
  }
  symbols_.push_back(std::move(symbol));
}

std::optional<Symbol> SymbolTable::find(const std::string& name) const {
  std::optional<Symbol> best;
  for (const auto& symbol : symbols_) {
    if (symbol.name != name && symbol.demangled != name) {
      continue;
    }
    // A symbol of kind other is only a fallback: it never replaces a match, and the next test lets
    // a function or object replace it whatever their bindings.
    if (symbol.kind == SymbolKind::other && best) {
      continue;
    }
    if (!best || (best->kind == SymbolKind::other && symbol.kind != SymbolKind::other) ||
        binding_rank(symbol.binding) < binding_rank(best->binding)) {
      best = symbol;
    }
  }
  return best;
}

SymbolLookup SymbolTable::lookup(const std::string& name) const {
  SymbolLookup result;
  result.symbol = find(name);
  if (result.symbol || name.empty()) {
    return result;
  }
  std::vector<std::string> qualified;
  for (const auto& symbol : symbols_) {
    if (symbol.kind == SymbolKind::other || symbol.demangled.size() == name.size() ||
        last_component(symbol.demangled) != name) {
      continue;
    }
    // Overloads share one readable name once their parameters are dropped, so they count as one
    // candidate, not as an ambiguity.
    if (std::find(qualified.begin(), qualified.end(), symbol.demangled) == qualified.end()) {
      qualified.push_back(symbol.demangled);
    }
  }
  if (qualified.size() == 1) {
    result.symbol = find(qualified.front());
    return result;
  }
  if (qualified.size() > 1) {
    result.ambiguous = std::move(qualified);
    return result;
  }
  // The closest by the whole name or by its last component, whichever is nearer.
  const size_t limit = slip_limit(name);
  std::vector<std::pair<size_t, std::string>> scored;
  for (const auto& symbol : symbols_) {
    if (symbol.kind == SymbolKind::other || symbol.demangled.empty()) {
      continue;
    }
    // Taking the smaller distance keeps qualifiers the user left out from counting as typing
    // errors.
    const size_t distance = std::min(edit_distance(name, symbol.demangled),
                                     edit_distance(name, std::string(last_component(symbol.demangled))));
    if (distance <= limit) {
      scored.emplace_back(distance, symbol.demangled);
    }
  }
  // Stable, so names at equal distance stay in table order.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [distance, readable] : scored) {
    if (result.closest.size() == 3) {
      break;
    }
    if (std::find(result.closest.begin(), result.closest.end(), readable) == result.closest.end()) {
      result.closest.push_back(readable);
    }
  }
  return result;
}

std::optional<Symbol> SymbolTable::function_at(uint32_t address) const {
  std::optional<Symbol> best;
  for (const auto& symbol : symbols_) {
    if (symbol.kind != SymbolKind::function) {
      continue;
    }
    // A symbol without a size matches only its own address. Otherwise the end is exclusive: 0x100
    // with size 0x10 covers 0x100 to 0x10F. Subtracting after the lower-bound test avoids
    // wraparound in address plus size.
    const bool inside = symbol.size == 0 ? address == symbol.address
                                         : address >= symbol.address && address - symbol.address < symbol.size;
    if (!inside) {
      continue;
    }
    // Between overlapping functions of equal binding the larger one wins.
    if (!best || binding_rank(symbol.binding) < binding_rank(best->binding) ||
        (binding_rank(symbol.binding) == binding_rank(best->binding) && symbol.size > best->size)) {
      best = symbol;
    }
  }
  return best;
}

}  // namespace vboard
