#include "image/symbols.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace vboard {
namespace {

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

}  // namespace

std::string readable_name(const std::string& raw) {
  if (raw.rfind("_Z", 0) != 0) {
    return raw;
  }
  int status = 0;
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
  int depth = 0;
  for (size_t i = name.size(); i-- > 0;) {
    if (name[i] == ')') {
      ++depth;
    } else if (name[i] == '(' && --depth == 0) {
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

std::optional<Symbol> SymbolTable::function_at(uint32_t address) const {
  std::optional<Symbol> best;
  for (const auto& symbol : symbols_) {
    if (symbol.kind != SymbolKind::function) {
      continue;
    }
    const bool inside = symbol.size == 0 ? address == symbol.address
                                         : address >= symbol.address && address - symbol.address < symbol.size;
    if (!inside) {
      continue;
    }
    if (!best || binding_rank(symbol.binding) < binding_rank(best->binding) ||
        (binding_rank(symbol.binding) == binding_rank(best->binding) && symbol.size > best->size)) {
      best = symbol;
    }
  }
  return best;
}

}  // namespace vboard
