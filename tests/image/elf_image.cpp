/*
 * Loads an ELF file once, in the constructor, and answers lookups from memory afterwards. One pass
 * over the sections fills a map of named symbols and a list of allocated sections with their
 * bytes; the three queries only search these. Opening or format errors throw, while a lookup that
 * finds nothing returns an empty optional.
 */
#include "elf_image.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace {

struct ElfHandle {
  int fd = -1;
  Elf* elf = nullptr;
  // Runs on the constructor's throwing paths as well, and ends the libelf session before closing
  // the descriptor it reads from.
  ~ElfHandle() {
    if (elf != nullptr) {
      elf_end(elf);
    }
    if (fd >= 0) {
      close(fd);
    }
  }
};

}  // namespace

ElfImage::ElfImage(const std::string& path) {
  // libelf requires this version handshake before elf_begin.
  if (elf_version(EV_CURRENT) == EV_NONE) {
    throw std::runtime_error("libelf: " + std::string(elf_errmsg(-1)));
  }
  ElfHandle h;
  h.fd = open(path.c_str(), O_RDONLY);
  if (h.fd < 0) {
    throw std::runtime_error(path + ": cannot open (build the firmware first: make firmware)");
  }
  h.elf = elf_begin(h.fd, ELF_C_READ, nullptr);
  if (h.elf == nullptr || elf_kind(h.elf) != ELF_K_ELF) {
    throw std::runtime_error(path + ": not an ELF file");
  }

  Elf_Scn* scn = nullptr;
  while ((scn = elf_nextscn(h.elf, scn)) != nullptr) {
    GElf_Shdr shdr;
    gelf_getshdr(scn, &shdr);
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (shdr.sh_type == SHT_SYMTAB && data != nullptr) {
      const size_t count = shdr.sh_size / shdr.sh_entsize;
      for (size_t i = 0; i < count; ++i) {
        GElf_Sym sym;
        gelf_getsym(data, static_cast<int>(i), &sym);
        const char* name = elf_strptr(h.elf, shdr.sh_link, sym.st_name);
        if (name == nullptr || *name == '\0') {
          continue;
        }
        ImageSymbol s{static_cast<uint32_t>(sym.st_value), static_cast<uint32_t>(sym.st_size),
                      GELF_ST_BIND(sym.st_info) == STB_WEAK, GELF_ST_TYPE(sym.st_info) == STT_FUNC};
        // Keep the global or weak definition over a local one of the same name.
        if (!symbols_.contains(name) || GELF_ST_BIND(sym.st_info) != STB_LOCAL) {
          symbols_[name] = s;
        }
      }
    } else if (shdr.sh_type == SHT_PROGBITS && (shdr.sh_flags & SHF_ALLOC) != 0 && data != nullptr &&
               data->d_buf != nullptr) {
      const auto* bytes = static_cast<const uint8_t*>(data->d_buf);
      // Copies the bytes, because libelf's buffer is gone once the handle is destroyed.
      sections_.push_back({static_cast<uint32_t>(shdr.sh_addr), {bytes, bytes + data->d_size}});
    }
  }
}

std::optional<ImageSymbol> ElfImage::symbol(const std::string& name) const {
  const auto it = symbols_.find(name);
  if (it == symbols_.end()) {
    return std::nullopt;
  }
  return it->second;
}

std::optional<uint32_t> ElfImage::word_at(uint32_t address) const {
  for (const auto& s : sections_) {
    // All four bytes must lie in one section; a word straddling two is not found.
    if (address >= s.address && address + 4 <= s.address + s.bytes.size()) {
      uint32_t w = 0;
      std::memcpy(&w, &s.bytes[address - s.address], sizeof w);
      return w;
    }
  }
  return std::nullopt;
}

std::optional<std::string> ElfImage::function_at(uint32_t address) const {
  for (const auto& [name, s] : symbols_) {
    // Thumb function symbols have bit 0 set: 0x08000101 means code starting at 0x08000100. With
    // aliases, the alphabetically first name wins.
    const uint32_t start = s.value & ~1u;
    if (s.function && address >= start && address < start + s.size) {
      return name;
    }
  }
  return std::nullopt;
}
