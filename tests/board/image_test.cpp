// Checks on the built image: the vector table word by word, the memory layout and the reset path's code.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "image/elf_image.hpp"

namespace {

// Compares the linked firmware file with tables of expected handler names and with fixed
// addresses, without running the firmware. The fixture loads the ELF image once, and the tests
// share it through static helpers that look up a symbol or read a flash word. The handler tests
// walk a list built from the two name tables below. The reset-path tests run the cross
// disassembler on the same file and inspect the instructions parsed from its text.
constexpr uint32_t kVectorTableAddress = 0x08000000u;
// 2 words for stack top and reset, 14 core entries and 98 device entries: 2 + 14 + 98 = 114.
constexpr int kVectorWords = 114;

// clang-format off
// Words 2 to 15 of the table; an empty name marks a reserved word, which must be 0.
const std::array<const char*, 14> kCoreVectors = {
    "NMI_Handler", "HardFault_Handler", "MemManage_Handler", "BusFault_Handler", "UsageFault_Handler",
    "", "", "", "", "SVC_Handler", "DebugMon_Handler", "", "PendSV_Handler", "SysTick_Handler"};

// Device interrupts 0 to 97 by their interrupt names; 79 does not exist on this chip.
const std::array<const char*, 98> kDeviceVectors = {
    "WWDG", "PVD", "TAMP_STAMP", "RTC_WKUP", "FLASH", "RCC", "EXTI0", "EXTI1", "EXTI2", "EXTI3", "EXTI4",
    "DMA1_Stream0", "DMA1_Stream1", "DMA1_Stream2", "DMA1_Stream3", "DMA1_Stream4", "DMA1_Stream5",
    "DMA1_Stream6", "ADC", "CAN1_TX", "CAN1_RX0", "CAN1_RX1", "CAN1_SCE", "EXTI9_5", "TIM1_BRK_TIM9",
    "TIM1_UP_TIM10", "TIM1_TRG_COM_TIM11", "TIM1_CC", "TIM2", "TIM3", "TIM4", "I2C1_EV", "I2C1_ER", "I2C2_EV",
    "I2C2_ER", "SPI1", "SPI2", "USART1", "USART2", "USART3", "EXTI15_10", "RTC_Alarm", "OTG_FS_WKUP",
    "TIM8_BRK_TIM12", "TIM8_UP_TIM13", "TIM8_TRG_COM_TIM14", "TIM8_CC", "DMA1_Stream7", "FMC", "SDMMC1",
    "TIM5", "SPI3", "UART4", "UART5", "TIM6_DAC", "TIM7", "DMA2_Stream0", "DMA2_Stream1", "DMA2_Stream2",
    "DMA2_Stream3", "DMA2_Stream4", "ETH", "ETH_WKUP", "CAN2_TX", "CAN2_RX0", "CAN2_RX1", "CAN2_SCE", "OTG_FS",
    "DMA2_Stream5", "DMA2_Stream6", "DMA2_Stream7", "USART6", "I2C3_EV", "I2C3_ER", "OTG_HS_EP1_OUT",
    "OTG_HS_EP1_IN", "OTG_HS_WKUP", "OTG_HS", "DCMI", "", "RNG", "FPU", "UART7", "UART8", "SPI4", "SPI5",
    "SPI6", "SAI1", "LTDC", "LTDC_ER", "DMA2D", "SAI2", "QUADSPI", "LPTIM1", "CEC", "I2C4_EV", "I2C4_ER",
    "SPDIF_RX"};
// clang-format on

// The handlers the system defines itself; every other name must resolve to Default_Handler.
const std::vector<std::string> kOwnHandlers = {"SVC_Handler",         "PendSV_Handler",    "SysTick_Handler",
                                               "TIM6_DAC_IRQHandler", "OTG_FS_IRQHandler", "OTG_HS_IRQHandler",
                                               "LTDC_IRQHandler",     "DMA2D_IRQHandler"};

struct VectorEntry {
  // Index counted from the stack-top word, so the entry lies 4 * word bytes into the table.
  int word;
  std::string handler;  // empty: reserved, must be 0
};

// Leaves out words 0 and 1, which have their own test. Device interrupt n lands in word n + 16:
// TIM6_DAC is interrupt 54, so word 70, at 0x08000118.
std::vector<VectorEntry> expected_vectors() {
  std::vector<VectorEntry> table;
  for (size_t i = 0; i < kCoreVectors.size(); ++i) {
    table.push_back({static_cast<int>(i) + 2, kCoreVectors[i]});
  }
  for (size_t n = 0; n < kDeviceVectors.size(); ++n) {
    const std::string irq = kDeviceVectors[n];
    // The empty name must stay empty to keep marking a reserved word; with the suffix added it
    // would be looked up as a symbol.
    table.push_back({static_cast<int>(n) + 16, irq.empty() ? "" : irq + "_IRQHandler"});
  }
  return table;
}

class Image : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { image_ = std::make_unique<vboard::ElfImage>(vboard::ElfImage::load(FIRMWARE_ELF)); }
  static void TearDownTestSuite() { image_.reset(); }

  // A missing symbol records a failure and yields 0, so the calling test carries on and may report
  // further mismatches that follow from it.
  static uint32_t symbol_value(const std::string& name) {
    const auto s = image_->symbols.find(name);
    EXPECT_TRUE(s.has_value()) << "symbol " << name << " missing from the image";
    return s ? s->address : 0;
  }
  // The 32-bit little-endian word the image loads at `address`, from the segment that holds it.
  static std::optional<uint32_t> word_at(uint32_t address) {
    for (const auto& segment : image_->segments) {
      // The first comparison keeps the unsigned subtraction from wrapping. The second demands all
      // four bytes: in a 456-byte segment offset 452 passes (456 <= 456) and 453 does not.
      if (address >= segment.physical_address && address - segment.physical_address + 4 <= segment.bytes.size()) {
        uint32_t word = 0;
        // Copying the bytes avoids an aligned 32-bit access into the byte buffer.
        std::memcpy(&word, &segment.bytes[address - segment.physical_address], sizeof word);
        return word;
      }
    }
    return std::nullopt;
  }
  static uint32_t vector_word(int word) {
    const auto w = word_at(kVectorTableAddress + 4u * static_cast<uint32_t>(word));
    EXPECT_TRUE(w.has_value()) << "vector word " << word << " not in the image";
    // The fallback must not be 0, because a word absent from the image would then also satisfy the
    // check for a reserved entry.
    return w.value_or(0xDEADBEEFu);
  }

  static std::unique_ptr<vboard::ElfImage> image_;
};

std::unique_ptr<vboard::ElfImage> Image::image_;

TEST_F(Image, VectorTableIs114WordsAtTheStartOfFlash) {
  const auto table = image_->symbols.find("g_pfnVectors");
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->address, kVectorTableAddress);
  EXPECT_EQ(table->size, 4u * kVectorWords);
  // Guards the name tables themselves: adding or dropping a name would shift the later entries.
  // The 2 stands for the words the list omits.
  EXPECT_EQ(expected_vectors().size() + 2, static_cast<size_t>(kVectorWords));
}

TEST_F(Image, FirstTwoWordsAreStackTopAndResetHandler) {
  EXPECT_EQ(vector_word(0), 0x20050000u);
  EXPECT_EQ(vector_word(0), symbol_value("_estack"));
  // Cortex-M vectors carry the Thumb state in bit 0, so a handler at 0x08000200 is stored as
  // 0x08000201. The OR gives the same value whether or not the symbol's address already has that
  // bit.
  EXPECT_EQ(vector_word(1), symbol_value("Reset_Handler") | 1u);
  EXPECT_TRUE(image_->symbols.find("Reset_Handler")->binding == vboard::SymbolBinding::weak);
}

TEST_F(Image, EveryHandlerWordPointsAtItsNamedHandlerOrDefaultHandler) {
  const uint32_t default_handler = symbol_value("Default_Handler") | 1u;
  for (const auto& [word, handler] : expected_vectors()) {
    SCOPED_TRACE("word " + std::to_string(word) + " " + handler);
    const uint32_t value = vector_word(word);
    if (handler.empty()) {
      EXPECT_EQ(value, 0u);
      continue;
    }
    const auto sym = image_->symbols.find(handler);
    // Must be fatal, since the lines below dereference the symbol.
    ASSERT_TRUE(sym.has_value()) << handler << " is not declared";
    EXPECT_EQ(value, sym->address | 1u) << "entry does not hold " << handler;
    // A weak name has not been replaced, so its address must equal the default handler's. A strong
    // one is accepted only if it is listed as the system's own.
    if (sym->binding == vboard::SymbolBinding::weak) {
      EXPECT_EQ(value, default_handler) << "a weak handler must be the alias of Default_Handler";
    } else {
      EXPECT_NE(std::find(kOwnHandlers.begin(), kOwnHandlers.end(), handler), kOwnHandlers.end())
          << handler << " replaces Default_Handler but is not one of the system's own handlers";
    }
  }
}

TEST_F(Image, MemoryLayoutSymbols) {
  EXPECT_EQ(symbol_value("_estack"), 0x20050000u);
  EXPECT_EQ(symbol_value("_sdata"), 0x20000000u);
  // For these two linker symbols the address itself is the value: 512 bytes of heap and 1024 of
  // stack.
  EXPECT_EQ(symbol_value("_Min_Heap_Size"), 0x200u);
  EXPECT_EQ(symbol_value("_Min_Stack_Size"), 0x400u);
  EXPECT_EQ(symbol_value("end"), symbol_value("_ebss"));
  EXPECT_LE(symbol_value("_edata"), symbol_value("_sbss"));
  // Start-up code that copies or clears whole words needs these bounds to be multiples of 4.
  for (const char* bound : {"_sidata", "_sdata", "_edata", "_sbss", "_ebss"}) {
    EXPECT_EQ(symbol_value(bound) % 4, 0u) << bound << " is not word aligned";
  }
  // The initial values of the data section must start behind the 456-byte table, at 0x080001C8 or
  // later, and within 1 MiB of the start of flash.
  EXPECT_GE(symbol_value("_sidata"), symbol_value("g_pfnVectors") + 4u * kVectorWords);
  EXPECT_LT(symbol_value("_sidata"), 0x08100000u);
}

TEST_F(Image, TestSignalIsInitialisedWritableData) {
  const auto signal = image_->symbols.find("testInput_f32_10khz");
  ASSERT_TRUE(signal.has_value());
  EXPECT_EQ(signal->size, 8192u);
  // A constant left in flash would fail here, as its address lies below the start of RAM data.
  EXPECT_GE(signal->address, symbol_value("_sdata"));
  EXPECT_LE(signal->address + signal->size, symbol_value("_edata"));
}

// Returns standard output only. The exit status is dropped, so callers recognise a failed command
// by missing output.
std::string run_command(const std::string& command) {
  std::string output;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) {
    return output;
  }
  std::array<char, 512> buffer{};
  // A line longer than 511 characters arrives in pieces, which the appending joins again.
  while (fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) {
    output += buffer.data();
  }
  return output;
}

struct Instruction {
  std::string mnemonic;
  std::string operands;
};

// Reset_Handler's instructions in address order, as the cross toolchain's disassembler reads them.
std::vector<Instruction> disassemble_reset_handler() {
  // Without the raw encodings the mnemonic directly follows the address, as the pattern below
  // expects.
  const std::string text =
      run_command(std::string(ARM_OBJDUMP) + " -d --no-show-raw-insn " + "--disassemble=Reset_Handler " + FIRMWARE_ELF);
  // "8000204: bl 80004a0 <main>" gives "bl" and "80004a0 <main>". The function's label line has no
  // colon right after the address, and ".word" data starts with a dot, so neither matches.
  const std::regex line(R"(^\s*[0-9a-f]+:\s+([a-z][a-z0-9.]*)\s*(.*)$)");
  std::vector<Instruction> code;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_match(l, m, line)) {
      code.push_back({m[1], m[2]});
    }
  }
  return code;
}

bool is_floating_point(const Instruction& i) {
  // Arm's unified syntax starts floating-point mnemonics with v, such as vldr and vmov.
  return i.mnemonic.starts_with("v");
}

// The Cortex-M floating-point unit is disabled out of reset, and using it before access is granted
// raises a fault.
TEST_F(Image, ResetHandlerRunsNoFloatingPointInstructionBeforeSystemInit) {
  const auto code = disassemble_reset_handler();
  ASSERT_FALSE(code.empty()) << "no disassembly of Reset_Handler";
  // Declared outside the loop so that reaching the end shows the call was not found.
  size_t i = 0;
  for (; i < code.size(); ++i) {
    if (code[i].mnemonic == "bl" && code[i].operands.find("<SystemInit>") != std::string::npos) {
      break;
    }
    EXPECT_FALSE(is_floating_point(code[i])) << code[i].mnemonic << " " << code[i].operands;
    // An earlier call could run floating-point code in its callee, which this listing does not
    // show.
    EXPECT_NE(code[i].mnemonic, "bl") << "a call before SystemInit: " << code[i].operands;
  }
  ASSERT_LT(i, code.size()) << "Reset_Handler does not call SystemInit";
}

TEST_F(Image, ResetHandlerCallsSystemInitThenInitArrayThenMain) {
  std::vector<std::string> calls;
  for (const auto& i : disassemble_reset_handler()) {
    if (i.mnemonic == "bl") {
      const auto open = i.operands.find('<');
      // In "80004a0 <main>" the brackets are at 8 and 13, so 4 characters from position 9 give
      // "main".
      calls.push_back(i.operands.substr(open + 1, i.operands.find('>') - open - 1));
    }
  }
  // Whole-list equality also rejects an extra, missing or repeated call. The order compared is
  // that of addresses in the listing.
  EXPECT_EQ(calls, (std::vector<std::string>{"SystemInit", "__libc_init_array", "main"}));
}

}  // namespace
