/*
 * Loads a 32-bit little-endian Arm executable into an ElfImage: the bytes to place in memory, the
 * entry address and the named symbols. load works from the outside in: file kind, ELF identity,
 * header, program headers, then overlaps, symbols and section names. Earlier checks guard the
 * reads that follow them, so the order matters, and an image that fails one ends in a BadInput
 * that says what is wrong. Segment bytes are copied, so they outlive the libelf session and the
 * file descriptor. identity hashes only what gets loaded.
 */
#include "image/elf_image.hpp"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "base/error.hpp"
#include "base/hex.hpp"
#include "base/memory_map.hpp"
#include "base/state_stream.hpp"

namespace vboard {
namespace {

// Owns the descriptor and closes it on each way out of load, exceptions included. Copying is
// deleted because two owners would close the same number twice, and by then it may belong to
// another file.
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

// Both hints are appended to a finished message, which is why they begin with a semicolon.
const std::string fix_hint = "; pass the firmware image build/target/firmware.elf (make firmware builds it)";

const std::string damaged_hint = "; the file is damaged: rebuild it (make firmware) or copy it again";

std::string kind_of_file(mode_t mode) {
  if (S_ISDIR(mode)) {
    return "a directory";
  }
  if (S_ISFIFO(mode)) {
    return "a FIFO";
  }
  if (S_ISCHR(mode)) {
    return "a character device";
  }
  if (S_ISBLK(mode)) {
    return "a block device";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  return "not a regular file";
}

// Whether [offset, offset + size) lies inside a file of `file_size` bytes.
bool inside_file(uint64_t offset, uint64_t size, size_t file_size) {
  // Written without offset + size, which could wrap: offset 100 and size 2^64 - 50 would add up to
  // 50. An empty range exactly at the end of the file counts as inside.
  return offset <= file_size && size <= file_size - offset;
}

GElf_Shdr section_header(Elf* elf, size_t index, const std::string& path) {
  GElf_Shdr header;
  Elf_Scn* section = elf_getscn(elf, index);
  if (section == nullptr || gelf_getshdr(section, &header) == nullptr) {
    throw BadInput("image " + path + ": section header " + std::to_string(index) + " is unreadable" + damaged_hint);
  }
  return header;
}

// The board finds main, the handlers and the self-test's variables by name, so the symbol table must be there
// and whole: every check names what is wrong rather than running an image whose names are lost.
void read_symbols(Elf* elf, const std::string& path, size_t file_size, SymbolTable& table) {
  const std::string image = "image " + path;
  GElf_Ehdr header;
  if (gelf_getehdr(elf, &header) == nullptr) {
    throw BadInput(image + " has a damaged ELF header" + damaged_hint);
  }
  // e_shoff 0 means no section header table. The entry size must be 40 bytes before the extent
  // checks below may multiply a count by it.
  if (header.e_shoff != 0 && header.e_shentsize != sizeof(Elf32_Shdr)) {
    throw BadInput(image + ": section headers of " + std::to_string(header.e_shentsize) +
                   " bytes; an ELF32 section header is " + std::to_string(sizeof(Elf32_Shdr)) + damaged_hint);
  }
  // The count as the ELF header gives it, or (past 0xff00 sections) as section 0 holds it.
  const auto cut_short = [&](uint64_t count) {
    if (!inside_file(header.e_shoff, count * sizeof(Elf32_Shdr), file_size)) {
      throw BadInput(image + " is cut short: its section headers (" + std::to_string(count) + " at offset " +
                     std::to_string(header.e_shoff) + ") run past the end of the file (" + std::to_string(file_size) +
                     " bytes)" + damaged_hint);
    }
  };
  if (header.e_shoff != 0) {
    // e_shnum 0 sends libelf to section 0 for the count, so that one header must lie in the file
    // before elf_getshdrnum reads it; the real count is checked afterwards.
    cut_short(header.e_shnum == 0 ? 1 : header.e_shnum);
  }
  size_t section_count = 0;
  if (elf_getshdrnum(elf, &section_count) != 0) {
    throw BadInput(image + ": the section header table is unreadable" + damaged_hint);
  }
  if (header.e_shoff != 0) {
    cut_short(section_count);
  }
  std::optional<size_t> symtab_index;
  // Section 0 is the reserved null section. The first SHT_SYMTAB is used; a dynamic symbol table
  // has another type and does not count. Without section headers the loop does not run and the
  // next check reports the missing symbols.
  for (size_t i = 1; i < section_count; ++i) {
    if (section_header(elf, i, path).sh_type == SHT_SYMTAB) {
      symtab_index = i;
      break;
    }
  }
  if (!symtab_index) {
    throw BadInput(image +
                   " has no symbol table (stripped?): the board needs the symbols to find main, the handlers and "
                   "the self-test's variables; pass the unstripped build/target/firmware.elf, or strip only the "
                   "debug information (arm-none-eabi-strip --strip-debug keeps the symbols)");
  }
  const GElf_Shdr symtab = section_header(elf, *symtab_index, path);
  const std::string where = image + ": the symbol table (section " + std::to_string(*symtab_index) + ")";
  // Fixes the entry size at 16 bytes, so the division for the symbol count below cannot be by zero
  // and leaves no remainder.
  if (symtab.sh_entsize != sizeof(Elf32_Sym) || symtab.sh_size % sizeof(Elf32_Sym) != 0) {
    throw BadInput(where + " has entries of " + std::to_string(symtab.sh_entsize) + " bytes in " +
                   std::to_string(symtab.sh_size) + "; an ELF32 symbol is " + std::to_string(sizeof(Elf32_Sym)) +
                   damaged_hint);
  }
  if (!inside_file(symtab.sh_offset, symtab.sh_size, file_size)) {
    throw BadInput(where + " runs past the end of the file" + damaged_hint);
  }
  // sh_link holds the index of the string table with the names; its range is checked before it is
  // used to fetch a header.
  if (symtab.sh_link == 0 || symtab.sh_link >= section_count) {
    throw BadInput(where + " links its names to section " + std::to_string(symtab.sh_link) + " (sh_link), which " +
                   (symtab.sh_link == 0 ? std::string("is the null section")
                                        : "does not exist (" + std::to_string(section_count) + " sections)") +
                   damaged_hint);
  }
  const GElf_Shdr strtab = section_header(elf, symtab.sh_link, path);
  if (strtab.sh_type != SHT_STRTAB) {
    throw BadInput(where + " links its names to section " + std::to_string(symtab.sh_link) +
                   " (sh_link), which is not a string table (type " + std::to_string(strtab.sh_type) + ")" +
                   damaged_hint);
  }
  if (!inside_file(strtab.sh_offset, strtab.sh_size, file_size)) {
    throw BadInput(image + ": the symbol names (section " + std::to_string(symtab.sh_link) +
                   ") run past the end of the file" + damaged_hint);
  }
  Elf_Data* data = elf_getdata(elf_getscn(elf, *symtab_index), nullptr);
  if (data == nullptr) {
    throw BadInput(where + " is unreadable: " + elf_errmsg(-1) + damaged_hint);
  }
  // A table of 4800 bytes holds 4800 / 16 = 300 entries; the loop reads 1 to 299, as entry 0 is
  // reserved and names nothing.
  const size_t count = symtab.sh_size / symtab.sh_entsize;
  for (size_t i = 1; i < count; ++i) {
    GElf_Sym raw;
    if (gelf_getsym(data, static_cast<int>(i), &raw) == nullptr) {
      throw BadInput(where + ": symbol " + std::to_string(i) + " is unreadable" + damaged_hint);
    }
    const char* name = elf_strptr(elf, symtab.sh_link, raw.st_name);
    if (name == nullptr) {
      throw BadInput(where + ": the name of symbol " + std::to_string(i) + " (offset " + std::to_string(raw.st_name) +
                     ") lies outside its string table (" + std::to_string(strtab.sh_size) + " bytes)" + damaged_hint);
    }
    if (*name == '\0' || raw.st_shndx == SHN_UNDEF) {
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
      // Thumb function symbols have bit 0 set as a mark of the instruction set: 0x08000401 stands
      // for code at 0x08000400. Only functions are changed, since a byte variable may really lie
      // at an odd address.
      symbol.address &= ~1U;
    }
    // Reading name[0] relies on the test for empty names above. The kind test keeps a function or
    // object whose name starts with $.
    if (symbol.kind == SymbolKind::other && (symbol.name[0] == '$' || type == STT_SECTION || type == STT_FILE)) {
      continue;  // Arm mapping symbols ($t, $d) and section/file entries name no variable or function
    }
    table.add(std::move(symbol));
  }
}

// Loading writes each segment's file bytes at its physical address and fills the rest of its memory size: the
// bytes of one segment that another's range covers would depend on the load order. (Segments without file
// bytes, such as .bss and the stack placed after .data's image, may share an address.)
void refuse_overlaps(const std::vector<LoadSegment>& segments, const std::string& path) {
  for (size_t a = 0; a < segments.size(); ++a) {
    const LoadSegment& first = segments[a];
    if (first.bytes.empty()) {
      continue;
    }
    // 64-bit, so a segment ending at the top of the address space does not wrap. The ranges are
    // half open: bytes ending at 0x08000100 do not touch a segment beginning there.
    const uint64_t begin = first.physical_address;
    const uint64_t end = begin + first.bytes.size();
    // Goes over the pairs in both orders because the test is not symmetric: the first segment
    // counts with its file bytes, the other with its whole memory size. Starting at a + 1 would
    // miss an earlier segment's zero-filled tail that covers the bytes of a later one.
    for (size_t b = 0; b < segments.size(); ++b) {
      const LoadSegment& other = segments[b];
      const uint64_t other_begin = other.physical_address;
      const uint64_t other_end = other_begin + other.memory_size;
      if (a == b || begin >= other_end || other_begin >= end) {
        continue;
      }
      throw BadInput("image " + path + ": load segments overlap: the " + std::to_string(first.bytes.size()) +
                     " bytes of the one at " + hex32(first.physical_address) + " and the " +
                     std::to_string(other.memory_size) + " bytes of the one at " + hex32(other.physical_address) +
                     " share " + hex32(static_cast<uint32_t>(std::max(begin, other_begin))) + damaged_hint);
    }
  }
}

// libdw finds the debug information by section name: without the section-name table every lookup fails.
void check_section_names(Elf* elf, const std::string& path) {
  size_t count = 0;
  size_t names = 0;
  if (elf_getshdrnum(elf, &count) != 0 || count == 0) {
    return;  // no section headers: read_symbols says what that means
  }
  if (elf_getshdrstrndx(elf, &names) != 0 || names == 0 || names >= count) {
    throw BadInput("image " + path + ": the section names (e_shstrndx " + std::to_string(names) +
                   ") point to no section (" + std::to_string(count) + " sections)" + damaged_hint);
  }
  GElf_Shdr header;
  Elf_Scn* section = elf_getscn(elf, names);
  if (section == nullptr || gelf_getshdr(section, &header) == nullptr || header.sh_type != SHT_STRTAB) {
    throw BadInput("image " + path + ": the section names (e_shstrndx " + std::to_string(names) +
                   ") point to a section that is not a string table" + damaged_hint);
  }
  // Another string table (the symbol names) would give every section a wrong name: the table names itself.
  const char* own_name = elf_strptr(elf, names, header.sh_name);
  // sh_name is an offset into this very table, so with the right table it leads to .shstrtab.
  if (own_name == nullptr || std::strcmp(own_name, ".shstrtab") != 0) {
    throw BadInput("image " + path + ": the section names (e_shstrndx " + std::to_string(names) +
                   ") point to a string table that is not .shstrtab" + damaged_hint);
  }
}

}  // namespace

ElfImage ElfImage::load(const std::string& path) {
  // A FIFO or a device would block in open() or read for ever: look before opening, and look again at what
  // was opened (without blocking), in case the path changed in between.
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    throw BadInput("cannot open image " + path + ": " + std::strerror(errno) + fix_hint);
  }
  if (!S_ISREG(info.st_mode)) {
    throw BadInput("image " + path + " is " + kind_of_file(info.st_mode) + ", not a regular file" + fix_hint);
  }
  // O_NONBLOCK keeps open from waiting for a FIFO's writer, and O_NOCTTY keeps a terminal from
  // becoming the controlling one, should the path have changed since stat.
  FileHandle file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    throw BadInput("cannot open image " + path + ": " + std::strerror(errno) + fix_hint);
  }
  // Asks the descriptor, not the path, so the answer holds for the file that is read from here on.
  if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    throw BadInput("image " + path + " is " + kind_of_file(info.st_mode) + ", not a regular file" + fix_hint);
  }
  if (info.st_size == 0) {
    throw BadInput("image " + path + " is empty" + fix_hint);
  }
  // libelf requires this call before any other. A failure lies with the library and not with the
  // image, hence the other exception type.
  if (elf_version(EV_CURRENT) == EV_NONE) {
    throw BoardError(std::string("libelf: ") + elf_errmsg(-1));
  }
  // Declared after file, so it is destroyed first: elf_end runs while the descriptor is still
  // open.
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

  // Only a linked executable has the final addresses that the segments below are placed at.
  if (header.e_type != ET_EXEC) {
    const std::string kind = header.e_type == ET_REL    ? "a relocatable object (ET_REL), not a linked image"
                             : header.e_type == ET_CORE ? "a core dump (ET_CORE), not an image"
                             : header.e_type == ET_DYN  ? "a shared object (ET_DYN), not a linked image"
                                                        : "of ELF type " + std::to_string(header.e_type) +
                                                             ", not an executable image (ET_EXEC)";
    throw BadInput("image " + path + " is " + kind + "; the board runs a linked firmware image" + fix_hint);
  }
  if (header.e_phnum != 0 && header.e_phentsize != sizeof(Elf32_Phdr)) {
    throw BadInput("image " + path + ": program headers of " + std::to_string(header.e_phentsize) +
                   " bytes (e_phentsize); an ELF32 program header is " + std::to_string(sizeof(Elf32_Phdr)) +
                   damaged_hint);
  }

  ElfImage image;
  image.path = path;
  // Kept as the header gives it, bit 0 included, unlike the function symbols, whose bit 0 is
  // cleared.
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
    // The physical address is where the bytes are stored, which for .data is its copy in flash and
    // not the RAM address it is used at. ELF32 fields are 32 bits wide, so the casts lose nothing.
    const auto address = static_cast<uint32_t>(segment.p_paddr);
    const auto memory_size = static_cast<uint32_t>(segment.p_memsz);
    if (segment.p_filesz > segment.p_memsz) {
      throw BadInput("image " + path + ": load segment at " + hex32(address) + " holds " +
                     std::to_string(segment.p_filesz) + " bytes in the file but only " + std::to_string(memory_size) +
                     " in memory (p_filesz > p_memsz)" + damaged_hint);
    }
    if (!find_memory_region(address, memory_size)) {
      throw BadInput("image " + path + ": load segment at " + hex32(address) + " (" + std::to_string(memory_size) +
                     " bytes) lies outside flash (0x08000000, 1 MiB, or its ITCM view at 0x00200000), ITCM RAM " +
                     "(0x00000000, 16 KiB) and SRAM (0x20000000, 320 KiB); fix the linker script's memory regions");
    }
    // Subtracts only after p_offset is known to be at most raw_size, so nothing wraps. It must
    // precede the copy below, which reads straight from raw.
    if (raw == nullptr || segment.p_offset > raw_size || segment.p_filesz > raw_size - segment.p_offset) {
      throw BadInput("image " + path + ": load segment at " + hex32(address) + " runs past the end of the file" +
                     fix_hint);
    }
    LoadSegment load;
    load.physical_address = address;
    load.memory_size = memory_size;
    // Only the file's bytes are kept; with p_filesz 0x100 and p_memsz 0x300 the other 0x200 bytes
    // follow from memory_size. With p_filesz 0 the vector stays empty, which refuse_overlaps tests
    // for.
    load.bytes.assign(raw + segment.p_offset, raw + segment.p_offset + segment.p_filesz);
    image.segments.push_back(std::move(load));
  }
  if (image.segments.empty()) {
    throw BadInput("image " + path + " has no loadable segment" + fix_hint);
  }
  refuse_overlaps(image.segments, path);
  // Comes before check_section_names, which passes a file without section headers and leaves that
  // case to read_symbols.
  read_symbols(elf.get(), path, raw_size, image.symbols);
  check_section_names(elf.get(), path);
  return image;
}

// Depends on the segments alone, in their order: images that differ only in path, entry, symbols
// or debug information get the same value. Address and memory size are hashed along with the
// bytes, so equal bytes at another address count as a different image.
uint64_t ElfImage::identity() const {
  uint64_t hash = fnv1a64({});
  for (const auto& segment : segments) {
    StateWriter header;
    header.u32(segment.physical_address);
    header.u32(segment.memory_size);
    // Each result seeds the next call, which chains the segments into one hash.
    hash = fnv1a64(header.data(), hash);
    hash = fnv1a64(segment.bytes, hash);
  }
  return hash;
}

}  // namespace vboard
