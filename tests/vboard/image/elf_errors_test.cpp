/*
 * Builds small ELF32 images in memory, breaks one property at a time, and checks that
 * `ElfImage::load` refuses each with a one-line `BadInput` naming the cause. A case's `ElfShape`
 * goes through `make_elf` to bytes, `write` puts them in a directory of the running test, and
 * `refusal` turns the load into a string to search. One test loads an intact image, which shows
 * that the refusals come from the broken field and not from the builder. The last two suites need
 * no files: they check how mangled symbol names become readable ones, and how a `SymbolTable`
 * resolves a name typed by a user.
 */
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "image/elf_image.hpp"

namespace vboard {
namespace {

// A minimal ELF32 image as a linker and strip leave it: one PT_LOAD segment of 4 bytes at `address`, then the
// sections .text, .symtab, .strtab and .shstrtab with the section headers last, as in a real image. Each
// field can be broken the way a case needs.
struct ElfShape {
  uint8_t elf_class = ELFCLASS32;
  uint8_t data = ELFDATA2LSB;
  uint16_t machine = EM_ARM;
  uint32_t address = 0x08000000;
  uint32_t file_size = 4;    // p_filesz
  // Equal to `file_size` by default; raising only `file_size` gives a segment with more bytes in
  // the file than in memory.
  uint32_t memory_size = 4;  // p_memsz
  bool symbols = true;       // false: no .symtab and .strtab, as strip leaves an image
  std::string function_name = "main";
  std::optional<uint32_t> symtab_link;                // sh_link of .symtab (the .strtab's index when unset)
  std::optional<uint32_t> name_offset;                // st_name of the function (1 when unset)
  // Taken off after all offsets are computed, so the headers still describe the full file.
  size_t cut = 0;                                     // bytes cut off the end of the file
  uint16_t type = ET_EXEC;                            // e_type
  // Changes only the size the header states; the entries written stay 32 bytes each.
  uint16_t program_header_size = sizeof(Elf32_Phdr);  // e_phentsize
  std::optional<uint16_t> section_names;              // e_shstrndx (.shstrtab's index when unset)
  // Both segments point at the same file offset, so the file holds the code bytes once.
  std::optional<uint32_t> second_segment;             // a second PT_LOAD of the same 4 bytes at this address
};

// Copies the object's bytes as they lie in memory, so T must be trivially copyable and the fields
// land in the host's byte order. The image is thus little-endian, as EI_DATA says by default, when
// the host is.
template <typename T>
void append(std::vector<uint8_t>& bytes, const T& value) {
  const auto* raw = reinterpret_cast<const uint8_t*>(&value);
  bytes.insert(bytes.end(), raw, raw + sizeof value);
}

// Being no template, this overload wins for a `std::string`; the generic one would copy the string
// object itself, pointer and size included, instead of its characters.
void append(std::vector<uint8_t>& bytes, const std::string& text) {
  bytes.insert(bytes.end(), text.begin(), text.end());
}

// Lays the file out as ELF header, program headers, body, section headers. The body is filled
// first, because each section's offset is `code_offset` plus the body's size just before its bytes
// are appended; moving an append above its offset line would make that section point past its own
// data. With the default shape the code starts at 52 + 32 = 84, .symtab at 88, .strtab at 136,
// .shstrtab at 151 and the section headers at 184, for 384 bytes in all.
std::vector<uint8_t> make_elf(const ElfShape& shape) {
  // Offset 0 is the empty name, so the function's name starts at 1. For "main", with its NUL,
  // "refIndex" starts at 6.
  const std::string strtab = std::string(1, '\0') + shape.function_name + '\0' + "refIndex" + '\0';
  // The explicit length keeps the embedded NULs, at the first of which the string would otherwise
  // end. The names start at 1, 7, 15 and 23, the `sh_name` values used below; renaming a section
  // shifts those after it.
  const std::string shstrtab = std::string("\0.text\0.symtab\0.strtab\0.shstrtab\0", 33);
  const uint16_t segment_count = shape.second_segment ? 2 : 1;
  const uint32_t code_offset = sizeof(Elf32_Ehdr) + segment_count * sizeof(Elf32_Phdr);
  // The file really holds all the bytes `p_filesz` claims, so a `file_size` of 8 is wrong only
  // against `p_memsz`, not for running off the end of the file.
  const uint32_t code_size = std::max(shape.file_size, 4U);

  std::vector<uint8_t> body(code_size, 0);
  // Index 0 is reserved in ELF, so the real sections count from 1: .text 1, .symtab 2, .strtab 3,
  // .shstrtab 4. Without symbols .shstrtab moves down to 2.
  std::vector<Elf32_Shdr> sections(1);  // the null section
  Elf32_Shdr text{};
  text.sh_name = 1;
  text.sh_type = SHT_PROGBITS;
  text.sh_flags = SHF_ALLOC | SHF_EXECINSTR;
  text.sh_addr = shape.address;
  text.sh_offset = code_offset;
  text.sh_size = 4;
  sections.push_back(text);
  if (shape.symbols) {
    Elf32_Shdr symtab{};
    symtab.sh_name = 7;
    symtab.sh_type = SHT_SYMTAB;
    symtab.sh_offset = code_offset + static_cast<uint32_t>(body.size());
    // .strtab is pushed right after this section, which makes it index 3.
    symtab.sh_link = shape.symtab_link.value_or(3);
    // For a symbol table this is the index of the first symbol that is not local: only the null
    // symbol at 0 comes before the two global ones.
    symtab.sh_info = 1;
    symtab.sh_entsize = sizeof(Elf32_Sym);
    append(body, Elf32_Sym{});
    Elf32_Sym function{};
    function.st_name = shape.name_offset.value_or(1);
    // Bit 0 marks a Thumb function and is not part of its address; the loading test expects it to
    // be cleared.
    function.st_value = shape.address | 1U;
    function.st_size = 4;
    function.st_info = ELF32_ST_INFO(STB_GLOBAL, STT_FUNC);
    function.st_shndx = 1;
    append(body, function);
    Elf32_Sym variable{};
    // Skips the leading NUL, the function's name and its NUL: 4 + 2 = 6 for "main". Derived from
    // the size, so another `function_name` keeps it right.
    variable.st_name = static_cast<uint32_t>(shape.function_name.size()) + 2;
    variable.st_value = 0x20000000;
    variable.st_size = 4;
    variable.st_info = ELF32_ST_INFO(STB_GLOBAL, STT_OBJECT);
    variable.st_shndx = 1;
    append(body, variable);
    // The null symbol, the function and the variable; a further symbol must be counted here too.
    symtab.sh_size = 3 * sizeof(Elf32_Sym);
    sections.push_back(symtab);
    Elf32_Shdr names{};
    names.sh_name = 15;
    names.sh_type = SHT_STRTAB;
    names.sh_offset = code_offset + static_cast<uint32_t>(body.size());
    names.sh_size = static_cast<uint32_t>(strtab.size());
    append(body, strtab);
    sections.push_back(names);
  }
  Elf32_Shdr section_names{};
  section_names.sh_name = 23;
  section_names.sh_type = SHT_STRTAB;
  section_names.sh_offset = code_offset + static_cast<uint32_t>(body.size());
  section_names.sh_size = static_cast<uint32_t>(shstrtab.size());
  append(body, shstrtab);
  sections.push_back(section_names);
  // Aligns the section headers to 4 bytes. `code_offset` is itself a multiple of 4 (84 or 116), so
  // padding the body is enough. The default body is already 100 bytes; without symbols it grows
  // from 37 to 40.
  while (body.size() % 4 != 0) {
    body.push_back(0);
  }

  Elf32_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = shape.elf_class;
  header.e_ident[EI_DATA] = shape.data;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = shape.type;
  header.e_machine = shape.machine;
  header.e_version = EV_CURRENT;
  header.e_entry = shape.address | 1U;
  header.e_phoff = sizeof(Elf32_Ehdr);
  // Taken after the padding, since the section headers follow the padded body directly.
  header.e_shoff = code_offset + static_cast<uint32_t>(body.size());
  header.e_ehsize = sizeof(Elf32_Ehdr);
  header.e_phentsize = shape.program_header_size;
  header.e_phnum = segment_count;
  header.e_shentsize = sizeof(Elf32_Shdr);
  header.e_shnum = static_cast<uint16_t>(sections.size());
  // .shstrtab is pushed last whether or not there are symbols, so its index is the count less one:
  // 4 with symbols, 2 without.
  header.e_shstrndx = shape.section_names.value_or(static_cast<uint16_t>(sections.size() - 1));
  Elf32_Phdr segment{};
  segment.p_type = PT_LOAD;
  segment.p_offset = code_offset;
  segment.p_vaddr = shape.address;
  segment.p_paddr = shape.address;
  segment.p_filesz = shape.file_size;
  segment.p_memsz = shape.memory_size;
  segment.p_flags = PF_R | PF_X;

  std::vector<uint8_t> bytes;
  append(bytes, header);
  append(bytes, segment);
  // Reuses the first program header with only its addresses changed. The room for this entry is
  // already in `code_offset` through `segment_count`.
  if (shape.second_segment) {
    segment.p_vaddr = *shape.second_segment;
    segment.p_paddr = *shape.second_segment;
    append(bytes, segment);
  }
  bytes.insert(bytes.end(), body.begin(), body.end());
  for (const auto& section : sections) {
    append(bytes, section);
  }
  // The clamp keeps the unsigned subtraction from wrapping when `cut` exceeds the file size; such
  // a cut leaves an empty file.
  bytes.resize(bytes.size() - std::min(shape.cut, bytes.size()));
  return bytes;
}

std::vector<uint8_t> text(const char* content) {
  // Two pointers cannot become bytes of an initializer list, so the braces select the range
  // constructor. The terminating NUL is left out.
  return {content, content + std::strlen(content)};
}

class ImageFiles : public ::testing::Test {
 protected:
  // The process id and the test's name keep tests that run in parallel processes out of each
  // other's files.
  std::filesystem::path directory =
      std::filesystem::temp_directory_path() / ("vboard_elf_" + std::to_string(::getpid()) + "_" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // A parameterized test's name contains a slash, as in
  // "IsRejectedAsBadInputNamingTheCause/Empty", so the path can have two levels to create.
  void SetUp() override { std::filesystem::create_directories(directory); }
  void TearDown() override { std::filesystem::remove_all(directory); }

  // The stream is closed, and so flushed, when the function returns, before the caller can open
  // the path. Each call in a test overwrites the same image.elf.
  std::string write(const std::vector<uint8_t>& bytes) {
    const auto path = directory / "image.elf";
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  // The BadInput message of loading `path`, or a note that it loaded.
  static std::string refusal(const std::string& path) {
    // Only `BadInput` is caught: any other exception escapes and fails the test, so a wrong
    // exception type is not mistaken for a refusal.
    try {
      ElfImage::load(path);
    } catch (const BadInput& error) {
      return error.what();
    }
    return "<loaded>";
  }
};

// `name` becomes the suffix of the test's name, so it must be unique and hold only letters, digits
// and underscores.
struct BadFileCase {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* message_part;
};

class ElfErrorTest : public ImageFiles, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(ElfErrorTest, IsRejectedAsBadInputNamingTheCause) {
  const std::string message = refusal(write(GetParam().bytes));
  EXPECT_NE(message.find(GetParam().message_part), std::string::npos) << message;
  // The message has to fit on one line, whatever the bytes of the file were.
  EXPECT_EQ(message.find('\n'), std::string::npos) << message;
}

// Takes a plain function pointer, so the lambdas passed in must not capture. Each starts from the
// default shape and states only what it breaks.
ElfShape shaped(void (*change)(ElfShape&)) {
  ElfShape shape;
  change(shape);
  return shape;
}

// The expected texts contain figures that follow from `make_elf`, so a change to its layout
// reaches them: "5 sections" is the null section plus four, and section 2 is the symbol table. The
// SRAM case starts at 0x2004FFFE and ends with byte 0x20050001, so checking the start address
// alone would let it through; the ITCM case does the same around 0x4000. In the overlap case the
// segments cover 0x08000000-3 and 0x08000002-5, and 0x08000002 is the first byte they share.
INSTANTIATE_TEST_SUITE_P(
    Cases, ElfErrorTest,
    ::testing::Values(
        BadFileCase{"Empty", {}, "is empty"},
        BadFileCase{"NotElf", text("#!/bin/sh\necho not an image\n"), "not an ELF"},
        BadFileCase{"Elf64", make_elf(shaped([](ElfShape& s) { s.elf_class = ELFCLASS64; })), "not a 32-bit"},
        BadFileCase{"BigEndian", make_elf(shaped([](ElfShape& s) { s.data = ELFDATA2MSB; })), "big-endian"},
        BadFileCase{"X86", make_elf(shaped([](ElfShape& s) { s.machine = EM_386; })), "not for Arm"},
        BadFileCase{"SegmentOutsideTheMap", make_elf(shaped([](ElfShape& s) { s.address = 0x60000000; })),
                    "outside flash"},
        BadFileCase{"SegmentPastTheEndOfSram", make_elf(shaped([](ElfShape& s) { s.address = 0x2004FFFE; })),
                    "outside flash"},
        BadFileCase{"SegmentPastTheEndOfItcmRam", make_elf(shaped([](ElfShape& s) { s.address = 0x00003FFE; })),
                    "outside flash"},
        // In flash, but with more file bytes than memory: the header is wrong, not the place.
        BadFileCase{"FileBytesBeyondMemorySize", make_elf(shaped([](ElfShape& s) { s.file_size = 8; })),
                    "holds 8 bytes in the file but only 4 in memory (p_filesz > p_memsz)"},
        BadFileCase{"OneByteCutOffTheEnd", make_elf(shaped([](ElfShape& s) { s.cut = 1; })),
                    "is cut short: its section headers (5 at offset"},
        BadFileCase{"Stripped", make_elf(shaped([](ElfShape& s) { s.symbols = false; })),
                    "has no symbol table (stripped?): the board needs the symbols"},
        BadFileCase{"SymbolNamesLinkedToTheNullSection", make_elf(shaped([](ElfShape& s) { s.symtab_link = 0; })),
                    "links its names to section 0 (sh_link), which is the null section"},
        BadFileCase{"SymbolNamesLinkedPastTheLastSection", make_elf(shaped([](ElfShape& s) { s.symtab_link = 9; })),
                    "links its names to section 9 (sh_link), which does not exist (5 sections)"},
        // The first index past the table: sections are numbered 0 to count - 1.
        BadFileCase{"SymbolNamesLinkedToTheSectionCount", make_elf(shaped([](ElfShape& s) { s.symtab_link = 5; })),
                    "links its names to section 5 (sh_link), which does not exist (5 sections)"},
        BadFileCase{"RelocatableObject", make_elf(shaped([](ElfShape& s) { s.type = ET_REL; })),
                    "is a relocatable object (ET_REL), not a linked image"},
        BadFileCase{"CoreDump", make_elf(shaped([](ElfShape& s) { s.type = ET_CORE; })),
                    "is a core dump (ET_CORE), not an image"},
        BadFileCase{"WrongProgramHeaderSize", make_elf(shaped([](ElfShape& s) { s.program_header_size = 40; })),
                    "program headers of 40 bytes (e_phentsize); an ELF32 program header is 32"},
        BadFileCase{"SectionNamesPastTheLastSection", make_elf(shaped([](ElfShape& s) { s.section_names = 7; })),
                    "the section names (e_shstrndx 7) point to no section (5 sections)"},
        BadFileCase{"SectionNamesInTheSymbolTable", make_elf(shaped([](ElfShape& s) { s.section_names = 2; })),
                    "the section names (e_shstrndx 2) point to a section that is not a string table"},
        BadFileCase{"SectionNamesInTheSymbolNames", make_elf(shaped([](ElfShape& s) { s.section_names = 3; })),
                    "the section names (e_shstrndx 3) point to a string table that is not .shstrtab"},
        // Two segments whose bytes land on the same flash: what the board runs depends on the load order.
        BadFileCase{"OverlappingSegments", make_elf(shaped([](ElfShape& s) { s.second_segment = 0x08000002; })),
                    "load segments overlap: the 4 bytes of the one at 0x08000000 and the 4 bytes of the one at "
                    "0x08000002 share 0x08000002"},
        BadFileCase{"SymbolNamesLinkedToCode", make_elf(shaped([](ElfShape& s) { s.symtab_link = 1; })),
                    "which is not a string table"},
        BadFileCase{"SymbolNameOutOfRange", make_elf(shaped([](ElfShape& s) { s.name_offset = 4000; })),
                    "the name of symbol 1 (offset 4000) lies outside its string table"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageFiles, MissingFileIsBadInput) {
  EXPECT_NE(refusal("/nonexistent/firmware.elf").find("cannot open image"), std::string::npos);
}

// A FIFO would block open() until a writer came: it is refused by what it is, without opening it.
TEST_F(ImageFiles, FifoAndDirectoryAreRefusedWithoutOpening) {
  const auto fifo = directory / "image.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Loads on another thread so that a blocked open can be noticed. The future's destructor waits
  // for that thread, which is why the failure path must release the loader before it returns; it
  // also keeps `fifo`, captured by reference, alive long enough.
  auto refused = std::async(std::launch::async, [&] { return refusal(fifo.string()); });
  if (refused.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // The loader is stuck opening the FIFO: a writer lets it go, so the test fails instead of hanging.
    ::close(::open(fifo.c_str(), O_WRONLY));
    FAIL() << "the loader blocked opening a FIFO";
  }
  EXPECT_NE(refused.get().find("is a FIFO, not a regular file"), std::string::npos);
  EXPECT_NE(refusal(directory.string()).find("is a directory, not a regular file"), std::string::npos);
}

TEST_F(ImageFiles, WholeImageLoadsItsSegmentAndSymbols) {
  const auto image = ElfImage::load(write(make_elf(shaped([](ElfShape& s) { s.address = 0x08000100; }))));
  ASSERT_EQ(image.segments.size(), 1U);
  EXPECT_EQ(image.segments[0].physical_address, 0x08000100U);
  const auto main = image.symbols.find("main");
  // Ends the test on a missing symbol, since the lines below dereference the result.
  ASSERT_TRUE(main);
  EXPECT_EQ(main->address, 0x08000100U);  // Thumb bit cleared
  EXPECT_EQ(main->kind, SymbolKind::function);
  ASSERT_TRUE(image.symbols.find("refIndex"));
  EXPECT_EQ(image.symbols.find("refIndex")->kind, SymbolKind::object);
}

// The readable name keeps every qualifier and drops only the parameter list.
struct NameCase {
  const char* mangled;
  const char* readable;
};

class ReadableNameTest : public ::testing::TestWithParam<NameCase> {};

// The cases rule out simply cutting at a parenthesis. The first one in "(anonymous
// namespace)::configure_hse(...)" belongs to the qualifier, and the last opening one in
// "Foo::run(void (*)(int))" lies inside the parameter list. For a const method the trailing
// qualifier goes too: "Foo::get() const" gives "Foo::get".
TEST_P(ReadableNameTest, KeepsTheQualifiedNameWithoutParameters) {
  EXPECT_EQ(readable_name(GetParam().mangled), GetParam().readable);
}

// `_Znot_mangled` has the prefix of a mangled name but does not demangle, so it must come back
// unchanged, like the plain C name `Reset_Handler`.
INSTANTIATE_TEST_SUITE_P(Cases, ReadableNameTest,
                         ::testing::Values(NameCase{"_Z8Fft_initv", "Fft_init"},
                                           NameCase{"Reset_Handler", "Reset_Handler"},
                                           NameCase{"_ZL12MX_GPIO_Initv", "MX_GPIO_Init"},
                                           NameCase{"_ZN12_GLOBAL__N_113configure_hseERK18RCC_OscInitTypeDef",
                                                    "(anonymous namespace)::configure_hse"},
                                           NameCase{"_ZN12_GLOBAL__N_1L19dckcfgr2_selectionsE",
                                                    "(anonymous namespace)::dckcfgr2_selections"},
                                           NameCase{"_ZNK3Foo3getEv", "Foo::get"},
                                           NameCase{"_ZN3Foo3runEPFviE", "Foo::run"},
                                           NameCase{"_Znot_mangled", "_Znot_mangled"}),
                         [](const auto& info) {
                           std::string name = info.param.mangled;
                           for (char& c : name) {
                             // GoogleTest accepts only letters, digits and underscores in a test
                             // name. The cast is needed because `isalnum` is undefined for
                             // negative values, which a plain char can hold.
                             c = std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
                           }
                           return name;
                         });

// A name as a user types it: exact, or the last part of one qualified name; several are listed, and a name that
// is none of them gets the closest by whole name or last part.
struct LookupCase {
  const char* name;
  std::string typed;
  std::string found;                  // the symbol's readable name, or empty
  std::vector<std::string> ambiguous;
  std::vector<std::string> closest;
};

class SymbolLookupTest : public ::testing::TestWithParam<LookupCase> {};

// Each case gets a fresh table with the same six symbols. They are added by mangled name alone,
// while the result is compared by `demangled`, so the readable name has to be derived on the way.
TEST_P(SymbolLookupTest, FindsWhatTheUserMeant) {
  SymbolTable table;
  const auto add = [&](const std::string& name, SymbolKind kind) {
    // The table's size before the add spaces the symbols 0x100 apart, so each has its own address:
    // 0x08000000, 0x08000100 and so on.
    table.add(Symbol{name, {}, static_cast<uint32_t>(0x08000000 + 0x100 * table.all().size()), 16, kind,
                     SymbolBinding::global});
  };
  add("_ZN12_GLOBAL__N_113configure_hseERK18RCC_OscInitTypeDef", SymbolKind::function);
  add("_Z8Fft_initv", SymbolKind::function);
  add("_ZN1a5resetEv", SymbolKind::function);
  add("_ZN1b5resetEv", SymbolKind::function);
  add("refIndex", SymbolKind::object);
  add("section_start", SymbolKind::other);
  const auto lookup = table.lookup(GetParam().typed);
  // No symbol reads as an empty string, which is what `found` holds in the cases that expect none.
  EXPECT_EQ(lookup.symbol ? lookup.symbol->demangled : std::string(), GetParam().found);
  EXPECT_EQ(lookup.ambiguous, GetParam().ambiguous);
  EXPECT_EQ(lookup.closest, GetParam().closest);
}

// A last part must match whole: "reset" fits both `a::reset` and `b::reset`, while "hse" is only a
// piece of `configure_hse` and gets no suggestion either. A symbol of kind `other` is found by its
// exact name but not offered for a slip: "section_start" resolves, "section_star" yields nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, SymbolLookupTest,
    ::testing::Values(LookupCase{"WholeName", "Fft_init", "Fft_init", {}, {}},
                      LookupCase{"MangledName", "_Z8Fft_initv", "Fft_init", {}, {}},
                      LookupCase{"LastPartOfOne", "configure_hse", "(anonymous namespace)::configure_hse", {}, {}},
                      LookupCase{"LastPartOfSeveral", "reset", "", {"a::reset", "b::reset"}, {}},
                      LookupCase{"SlipOfTheLastPart", "configure_hsee", "", {}, {"(anonymous namespace)::configure_hse"}},
                      LookupCase{"OtherCase", "refindex", "", {}, {"refIndex"}},
                      LookupCase{"PartOfAPart", "hse", "", {}, {}},
                      LookupCase{"NotCodeNorData", "section_start", "section_start", {}, {}},
                      LookupCase{"SlipToNeitherCodeNorData", "section_star", "", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vboard
