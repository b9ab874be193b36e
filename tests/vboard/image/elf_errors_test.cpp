#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "image/elf_image.hpp"

namespace vboard {
namespace {

// A minimal ELF32 with one PT_LOAD segment of 4 bytes at `address`, with header fields that each case breaks.
std::vector<uint8_t> tiny_elf(uint8_t elf_class, uint8_t data, uint16_t machine, uint32_t address) {
  Elf32_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = elf_class;
  header.e_ident[EI_DATA] = data;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_EXEC;
  header.e_machine = machine;
  header.e_version = EV_CURRENT;
  header.e_entry = address | 1U;
  header.e_phoff = sizeof(Elf32_Ehdr);
  header.e_ehsize = sizeof(Elf32_Ehdr);
  header.e_phentsize = sizeof(Elf32_Phdr);
  header.e_phnum = 1;
  Elf32_Phdr segment{};
  segment.p_type = PT_LOAD;
  segment.p_offset = sizeof(Elf32_Ehdr) + sizeof(Elf32_Phdr);
  segment.p_vaddr = address;
  segment.p_paddr = address;
  segment.p_filesz = 4;
  segment.p_memsz = 4;
  segment.p_flags = PF_R | PF_X;
  std::vector<uint8_t> bytes(sizeof header + sizeof segment + 4, 0);
  std::memcpy(bytes.data(), &header, sizeof header);
  std::memcpy(bytes.data() + sizeof header, &segment, sizeof segment);
  return bytes;
}

struct BadFileCase {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* message_part;
};

class ElfErrorTest : public ::testing::TestWithParam<BadFileCase> {
 protected:
  std::filesystem::path directory = std::filesystem::temp_directory_path() /
                                    ("vboard_elf_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                     "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { std::filesystem::create_directories(directory); }
  void TearDown() override { std::filesystem::remove_all(directory); }
};

TEST_P(ElfErrorTest, IsRejectedAsBadInputNamingTheCause) {
  const auto& param = GetParam();
  const auto path = directory / "image.elf";
  {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(param.bytes.data()), static_cast<std::streamsize>(param.bytes.size()));
  }
  try {
    ElfImage::load(path.string());
    FAIL() << "loaded a bad image";
  } catch (const BadInput& error) {
    EXPECT_NE(std::string(error.what()).find(param.message_part), std::string::npos) << error.what();
  }
}

std::vector<uint8_t> text(const char* content) {
  return {content, content + std::strlen(content)};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ElfErrorTest,
    ::testing::Values(
        BadFileCase{"Empty", {}, "is empty"},
        BadFileCase{"NotElf", text("#!/bin/sh\necho not an image\n"), "not an ELF"},
        BadFileCase{"Elf64", tiny_elf(ELFCLASS64, ELFDATA2LSB, EM_ARM, 0x08000000), "not a 32-bit"},
        BadFileCase{"BigEndian", tiny_elf(ELFCLASS32, ELFDATA2MSB, EM_ARM, 0x08000000), "big-endian"},
        BadFileCase{"X86", tiny_elf(ELFCLASS32, ELFDATA2LSB, EM_386, 0x08000000), "not for Arm"},
        BadFileCase{"SegmentOutsideTheMap", tiny_elf(ELFCLASS32, ELFDATA2LSB, EM_ARM, 0x60000000), "outside flash"},
        BadFileCase{"SegmentPastTheEndOfSram", tiny_elf(ELFCLASS32, ELFDATA2LSB, EM_ARM, 0x2004FFFE), "outside flash"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ElfImage, MissingFileIsBadInput) {
  EXPECT_THROW(ElfImage::load("/nonexistent/firmware.elf"), BadInput);
}

TEST(ElfImage, ValidSegmentLoadsAtItsPhysicalAddress) {
  const auto path = std::filesystem::temp_directory_path() / "vboard_elf_valid.elf";
  const auto bytes = tiny_elf(ELFCLASS32, ELFDATA2LSB, EM_ARM, 0x08000100);
  {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const auto image = ElfImage::load(path.string());
  std::filesystem::remove(path);
  ASSERT_EQ(image.segments.size(), 1U);
  EXPECT_EQ(image.segments[0].physical_address, 0x08000100U);
}

}  // namespace
}  // namespace vboard
