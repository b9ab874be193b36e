#include "image/elf_image.hpp"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/error.hpp"
#include "base/hex.hpp"
#include "base/memory_map.hpp"

namespace vboard {
namespace {

class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

struct ElfCloser {
  void operator()(Elf* elf) const { elf_end(elf); }
};

const std::string fix_hint = "; pass the firmware image build/target/firmware.elf (make firmware builds it)";

void read_symbols(Elf* elf, const std::string& path, SymbolTable& table) {
  Elf_Scn* section = nullptr;
  while ((section = elf_nextscn(elf, section)) != nullptr) {
    GElf_Shdr header;
    if (gelf_getshdr(section, &header) == nullptr || header.sh_type != SHT_SYMTAB) {
      continue;
    }
    Elf_Data* data = elf_getdata(section, nullptr);
    if (data == nullptr || header.sh_entsize == 0) {
      throw BadInput("image " + path + ": unreadable symbol table" + fix_hint);
    }
    const size_t count = header.sh_size / header.sh_entsize;
    for (size_t i = 0; i < count; ++i) {
      GElf_Sym raw;
      if (gelf_getsym(data, static_cast<int>(i), &raw) == nullptr) {
        continue;
      }
      const char* name = elf_strptr(elf, header.sh_link, raw.st_name);
      if (name == nullptr || *name == '\0' || raw.st_shndx == SHN_UNDEF) {
        continue;
      }
      Symbol symbol;
      symbol.name = name;
      symbol.size = static_cast<uint32_t>(raw.st_size);
      const int type = GELF_ST_TYPE(raw.st_info);
      symbol.kind =
          type == STT_FUNC ? SymbolKind::function : (type == STT_OBJECT ? SymbolKind::object : SymbolKind::other);
      const int bind = GELF_ST_BIND(raw.st_info);
      symbol.binding =
          bind == STB_GLOBAL ? SymbolBinding::global : (bind == STB_WEAK ? SymbolBinding::weak : SymbolBinding::local);
      symbol.address = static_cast<uint32_t>(raw.st_value);
      if (symbol.kind == SymbolKind::function) {
        symbol.address &= ~1U;
      }
      if (symbol.kind == SymbolKind::other && (symbol.name[0] == '$' || type == STT_SECTION || type == STT_FILE)) {
        continue;  // Arm mapping symbols ($t, $d) and section/file entries name no variable or function
      }
      table.add(std::move(symbol));
    }
  }
}

}  // namespace

ElfImage ElfImage::load(const std::string& path) {
  FileHandle file(open(path.c_str(), O_RDONLY));
  if (file.get() < 0) {
    throw BadInput("cannot open image " + path + ": " + std::strerror(errno) + fix_hint);
  }
  struct stat info {};
  if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    throw BadInput("image " + path + " is not a regular file" + fix_hint);
  }
  if (info.st_size == 0) {
    throw BadInput("image " + path + " is empty" + fix_hint);
  }
  if (elf_version(EV_CURRENT) == EV_NONE) {
    throw BoardError(std::string("libelf: ") + elf_errmsg(-1));
  }
  std::unique_ptr<Elf, ElfCloser> elf(elf_begin(file.get(), ELF_C_READ, nullptr));
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF) {
    throw BadInput("image " + path + " is not an ELF file" + fix_hint);
  }
  size_t ident_size = 0;
  const char* ident = elf_getident(elf.get(), &ident_size);
  if (ident == nullptr || ident_size < EI_NIDENT) {
    throw BadInput("image " + path + " has a damaged ELF header" + fix_hint);
  }
  if (ident[EI_CLASS] != ELFCLASS32) {
    throw BadInput("image " + path + " is not a 32-bit ELF (it is ELF64); the board runs 32-bit Arm images" + fix_hint);
  }
  if (ident[EI_DATA] != ELFDATA2LSB) {
    throw BadInput("image " + path + " is big-endian; the Cortex-M7 image must be little-endian" + fix_hint);
  }
  GElf_Ehdr header;
  if (gelf_getehdr(elf.get(), &header) == nullptr) {
    throw BadInput("image " + path + " has a damaged ELF header" + fix_hint);
  }
  if (header.e_machine != EM_ARM) {
    throw BadInput("image " + path + " is not for Arm (ELF machine " + std::to_string(header.e_machine) +
                   "); build it with the arm-none-eabi toolchain" + fix_hint);
  }

  ElfImage image;
  image.path = path;
  image.entry = static_cast<uint32_t>(header.e_entry);

  size_t segment_count = 0;
  if (elf_getphdrnum(elf.get(), &segment_count) != 0) {
    throw BadInput("image " + path + " has no readable program headers" + fix_hint);
  }
  size_t raw_size = 0;
  const char* raw = elf_rawfile(elf.get(), &raw_size);
  for (size_t i = 0; i < segment_count; ++i) {
    GElf_Phdr segment;
    if (gelf_getphdr(elf.get(), static_cast<int>(i), &segment) == nullptr) {
      throw BadInput("image " + path + " has a damaged program header" + fix_hint);
    }
    if (segment.p_type != PT_LOAD || segment.p_memsz == 0) {
      continue;
    }
    const auto address = static_cast<uint32_t>(segment.p_paddr);
    const auto memory_size = static_cast<uint32_t>(segment.p_memsz);
    if (segment.p_filesz > segment.p_memsz || !find_memory_region(address, memory_size)) {
      throw BadInput("image " + path + ": load segment at " + hex32(address) + " (" + std::to_string(memory_size) +
                     " bytes) lies outside flash (0x08000000, 1 MiB) and SRAM " +
                     "(0x20000000, 320 KiB); fix the linker script's memory regions");
    }
    if (raw == nullptr || segment.p_offset > raw_size || segment.p_filesz > raw_size - segment.p_offset) {
      throw BadInput("image " + path + ": load segment at " + hex32(address) + " runs past the end of the file" +
                     fix_hint);
    }
    LoadSegment load;
    load.physical_address = address;
    load.memory_size = memory_size;
    load.bytes.assign(raw + segment.p_offset, raw + segment.p_offset + segment.p_filesz);
    image.segments.push_back(std::move(load));
  }
  if (image.segments.empty()) {
    throw BadInput("image " + path + " has no loadable segment" + fix_hint);
  }
  read_symbols(elf.get(), path, image.symbols);
  return image;
}

}  // namespace vboard
