#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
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

// What a name a user typed (--until, --call, --set, --print) is in the image: its symbol, or else the names it
// could mean.
struct SymbolLookup {
  std::optional<Symbol> symbol;
  std::vector<std::string> ambiguous;  // several qualified names end in the name: give the whole one
  std::vector<std::string> closest;    // none does: the names a slip of the keyboard away, closest first

  // "; several functions or variables end in f: a::f, b::f; give the whole name", "; did you mean Fft_init?",
  // or empty.
  [[nodiscard]] std::string hint() const;
};

// The image's symbol table: lookup by name, matching mangled and demangled names, and by address.
class SymbolTable {
 public:
  void add(Symbol symbol);
  // The symbol of that exact name, mangled or readable.
  [[nodiscard]] std::optional<Symbol> find(const std::string& name) const;
  // As a user names it: the exact name first, else the last component of exactly one readable qualified name
  // of a function or variable ("configure_hse" is "(anonymous namespace)::configure_hse"). The readable name
  // is what the report shows, so taking it needs no word of its own. Suggestions compare the name with both
  // the whole readable names and their last components, letters in any case.
  [[nodiscard]] SymbolLookup lookup(const std::string& name) const;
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
