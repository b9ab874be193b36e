#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vboard {

enum class SymbolKind { function, object, other };
enum class SymbolBinding { local, global, weak };

struct Symbol {
  std::string name;       // as in the ELF symbol table (possibly mangled)
  std::string demangled;  // the readable, fully qualified name; C++ parameters dropped ("Fft_init" for "_Z8Fft_initv")
  uint32_t address = 0;   // Thumb bit cleared for functions
  uint32_t size = 0;
  SymbolKind kind = SymbolKind::other;
  SymbolBinding binding = SymbolBinding::local;
};

// The image's symbol table: lookup by name, matching mangled and demangled names, and by address.
class SymbolTable {
 public:
  void add(Symbol symbol);
  [[nodiscard]] std::optional<Symbol> find(const std::string& name) const;
  // The function that contains `address`; of aliases (weak handlers on Default_Handler) the global one wins.
  [[nodiscard]] std::optional<Symbol> function_at(uint32_t address) const;
  [[nodiscard]] const std::vector<Symbol>& all() const { return symbols_; }

 private:
  std::vector<Symbol> symbols_;
};

// The qualified name of a C++ mangled name, its parameter list removed ("(anonymous namespace)::f" for
// "_ZN12_GLOBAL__N_11fEv"); the input itself when it is not mangled.
std::string readable_name(const std::string& raw);

}  // namespace vboard
