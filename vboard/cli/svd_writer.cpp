/*
 * Writes the board's models out as a CMSIS-SVD document, the XML form in which debuggers read
 * register layouts. board_svd() walks the machine's register blocks and passes each row to
 * write_register(), and both build their lines with element(). The text is gathered in a string
 * and handed back, so svd_command() leaves the output to its caller. Peripherals, registers,
 * fields and interrupt numbers come from the models; the device and CPU properties are fixed text.
 */
#include "cli/svd_writer.hpp"

#include <array>
#include <sstream>

#include "base/error.hpp"
#include "base/hex.hpp"
#include "base/xml_text.hpp"
#include "board/machine.hpp"
#include "board/register_names.hpp"
#include "cpu/nvic.hpp"

namespace vboard::cli {
namespace {

// RM0385 "STM32F74xxx and STM32F75xxx vector table": position 0 to 97.
constexpr std::array<const char*, 98> vector_names{"WWDG",
                                                   "PVD",
                                                   "TAMP_STAMP",
                                                   "RTC_WKUP",
                                                   "FLASH",
                                                   "RCC",
                                                   "EXTI0",
                                                   "EXTI1",
                                                   "EXTI2",
                                                   "EXTI3",
                                                   "EXTI4",
                                                   "DMA1_Stream0",
                                                   "DMA1_Stream1",
                                                   "DMA1_Stream2",
                                                   "DMA1_Stream3",
                                                   "DMA1_Stream4",
                                                   "DMA1_Stream5",
                                                   "DMA1_Stream6",
                                                   "ADC",
                                                   "CAN1_TX",
                                                   "CAN1_RX0",
                                                   "CAN1_RX1",
                                                   "CAN1_SCE",
                                                   "EXTI9_5",
                                                   "TIM1_BRK_TIM9",
                                                   "TIM1_UP_TIM10",
                                                   "TIM1_TRG_COM_TIM11",
                                                   "TIM1_CC",
                                                   "TIM2",
                                                   "TIM3",
                                                   "TIM4",
                                                   "I2C1_EV",
                                                   "I2C1_ER",
                                                   "I2C2_EV",
                                                   "I2C2_ER",
                                                   "SPI1",
                                                   "SPI2",
                                                   "USART1",
                                                   "USART2",
                                                   "USART3",
                                                   "EXTI15_10",
                                                   "RTC_Alarm",
                                                   "OTG_FS_WKUP",
                                                   "TIM8_BRK_TIM12",
                                                   "TIM8_UP_TIM13",
                                                   "TIM8_TRG_COM_TIM14",
                                                   "TIM8_CC",
                                                   "DMA1_Stream7",
                                                   "FMC",
                                                   "SDMMC1",
                                                   "TIM5",
                                                   "SPI3",
                                                   "UART4",
                                                   "UART5",
                                                   "TIM6_DAC",
                                                   "TIM7",
                                                   "DMA2_Stream0",
                                                   "DMA2_Stream1",
                                                   "DMA2_Stream2",
                                                   "DMA2_Stream3",
                                                   "DMA2_Stream4",
                                                   "ETH",
                                                   "ETH_WKUP",
                                                   "CAN2_TX",
                                                   "CAN2_RX0",
                                                   "CAN2_RX1",
                                                   "CAN2_SCE",
                                                   "OTG_FS",
                                                   "DMA2_Stream5",
                                                   "DMA2_Stream6",
                                                   "DMA2_Stream7",
                                                   "USART6",
                                                   "I2C3_EV",
                                                   "I2C3_ER",
                                                   "OTG_HS_EP1_OUT",
                                                   "OTG_HS_EP1_IN",
                                                   "OTG_HS_WKUP",
                                                   "OTG_HS",
                                                   "DCMI",
                                                   "CRYP",
                                                   "HASH_RNG",
                                                   "FPU",
                                                   "UART7",
                                                   "UART8",
                                                   "SPI4",
                                                   "SPI5",
                                                   "SPI6",
                                                   "SAI1",
                                                   "LTDC",
                                                   "LTDC_ER",
                                                   "DMA2D",
                                                   "SAI2",
                                                   "QUADSPI",
                                                   "LPTIM1",
                                                   "CEC",
                                                   "I2C4_EV",
                                                   "I2C4_ER",
                                                   "SPDIF_RX"};
// The position of a name is its interrupt number, so an insertion shifts all names behind it. This
// check compares only the declared length; names missing from the list would leave null pointers
// at the end without failing it.
static_assert(vector_names.size() == device_irq_count);


// Indents by two spaces for each depth, so depth 5 gives ten. Only the value is escaped; the name
// goes out as it is and must be a valid XML tag.
void element(std::ostream& out, int depth, const std::string& name, const std::string& value) {
  out << std::string(static_cast<size_t>(depth) * 2, ' ') << "<" << name << ">" << xml_text(value) << "</" << name
      << ">\n";
}

// The container tags carry their indentation in the text, while element() gets it as a depth: 5
// inside a register, 7 inside a field. The two have to be changed together.
void write_register(std::ostream& out, const RegisterRow& row) {
  out << "        <register>\n";
  element(out, 5, "name", row.name);
  // The row's name serves as the description too.
  element(out, 5, "description", row.name);
  // Relative to the peripheral's baseAddress: with base 0x40020000, offset 0x14 describes the
  // register at 0x40020014.
  element(out, 5, "addressOffset", hex_short(row.offset));
  element(out, 5, "size", "32");
  element(out, 5, "access", register_access(row));
  element(out, 5, "resetValue", hex32(row.reset));
  // All 32 bits are set, which declares every bit of the reset value as defined.
  element(out, 5, "resetMask", "0xFFFFFFFF");
  // A register without named fields gets no <fields> element at all instead of an empty one.
  if (!row.fields.empty()) {
    out << "          <fields>\n";
    for (const auto& field : row.fields) {
      out << "            <field>\n";
      element(out, 7, "name", field.name);
      element(out, 7, "description", field.name);
      // A field is placed by its lowest bit and its width: bits 4 to 7 are written as bitOffset 4
      // and bitWidth 4.
      element(out, 7, "bitOffset", std::to_string(field.lsb));
      element(out, 7, "bitWidth", std::to_string(field.width));
      // Worked out from the row as well as the field, so it can differ from the access written for
      // the whole register.
      element(out, 7, "access", field_access(row, field));
      // Tells a debugger that writing 1 to the field clears it. Without the element, SVD takes a
      // written value as the new content.
      if (field_one_to_clear(row, field)) {
        element(out, 7, "modifiedWriteValues", "oneToClear");
      }
      out << "            </field>\n";
    }
    out << "          </fields>\n";
  }
  out << "        </register>\n";
}

}  // namespace

std::string interrupt_name(int irq) {
  // The sign is tested before the cast, which would turn a negative number into a huge index.
  // Number 28 gives TIM2, while 98 lies just past the table and gives IRQ98.
  if (irq >= 0 && static_cast<size_t>(irq) < vector_names.size()) {
    return vector_names[static_cast<size_t>(irq)];
  }
  return "IRQ" + std::to_string(irq);
}

// The SVD schema fixes the order of the elements within their parent, so a new one has to go to
// its place in the sequence, not simply to the end.
std::string board_svd(const Machine& machine) {
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<device schemaVersion=\"1.3\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xs:noNamespaceSchemaLocation=\"CMSIS-SVD.xsd\">\n";
  element(out, 1, "vendor", "STMicroelectronics");
  element(out, 1, "name", "STM32F746");
  element(out, 1, "version", "1.0");
  element(out, 1, "description",
          "STM32F746 as the virtual board models it: every peripheral, register and field of its models");
  out << "  <cpu>\n";
  element(out, 2, "name", "CM7");
  element(out, 2, "revision", "r0p1");
  element(out, 2, "endian", "little");
  element(out, 2, "mpuPresent", "true");
  element(out, 2, "fpuPresent", "true");
  // States that the floating-point unit has no double precision.
  element(out, 2, "fpuDP", "false");
  element(out, 2, "icachePresent", "true");
  element(out, 2, "dcachePresent", "true");
  // Four implemented bits give 16 priority levels.
  element(out, 2, "nvicPrioBits", "4");
  element(out, 2, "vendorSystickConfig", "false");
  // Taken from the table's size, so it follows the number of vectors, 98 here.
  element(out, 2, "deviceNumInterrupts", std::to_string(vector_names.size()));
  out << "  </cpu>\n";
  element(out, 1, "addressUnitBits", "8");
  element(out, 1, "width", "32");
  // The size, resetValue and resetMask at this level are defaults for the whole device;
  // write_register() writes its own for each register, and those take precedence.
  element(out, 1, "size", "32");
  element(out, 1, "resetValue", "0x00000000");
  element(out, 1, "resetMask", "0xFFFFFFFF");
  out << "  <peripherals>\n";
  for (const auto& entry : board_registers(machine)) {
    // The null test has to come first, since rows() is called through the pointer. Skipping blocks
    // without rows also means that <registers> below is not left empty.
    if (entry.block == nullptr || entry.block->rows().empty()) {
      continue;  // a memory window (SDRAM), not registers
    }
    const PeripheralInfo& info = *entry.info;
    out << "    <peripheral>\n";
    element(out, 3, "name", std::string(info.name));
    element(out, 3, "description", std::string(info.name));
    // An absolute address, to which the debugger adds each register's addressOffset.
    element(out, 3, "baseAddress", hex32(info.base));
    out << "      <addressBlock>\n";
    element(out, 4, "offset", "0x0");
    // The size of the peripheral's whole address range, which may reach beyond its last register.
    element(out, 4, "size", hex_short(info.size));
    element(out, 4, "usage", "registers");
    out << "      </addressBlock>\n";
    // A peripheral with several interrupts gets one element for each, and one without interrupts
    // gets none.
    for (const int irq : info.irqs) {
      out << "      <interrupt>\n";
      // The name comes from the vector table and not from the peripheral, so peripherals that
      // share a vector show the same name and number.
      element(out, 4, "name", interrupt_name(irq));
      element(out, 4, "value", std::to_string(irq));
      out << "      </interrupt>\n";
    }
    out << "      <registers>\n";
    // rows_by_offset() yields pointers and sets the order in which the registers appear in the
    // output.
    for (const auto* row : rows_by_offset(*entry.block)) {
      write_register(out, *row);
    }
    out << "      </registers>\n";
    out << "    </peripheral>\n";
  }
  out << "  </peripherals>\n</device>\n";
  return out.str();
}

int svd_command(int argc, const char* const* argv, std::string& out) {
  // The program name and the subcommand fill the first two places, so an argument of svd itself
  // starts at index 2.
  if (argc > 2) {
    const std::string arg = argv[2];
    if (arg == "--help" || arg == "-h") {
      // The help text goes out the same way as the document, through `out` with a return of 0.
      out =
          "Usage: vboard svd > board.svd\n"
          "  Writes the board's register description (CMSIS-SVD) to standard output, for a debugger's register\n"
          "  view: every peripheral, register and field of the board's models with its reset value and access.\n";
      return 0;
    }
    // Only the first extra argument is looked at and named, which is enough because svd accepts
    // none besides the help options.
    throw BadInput("svd takes no arguments (" + arg + "); redirect the output: vboard svd > board.svd");
  }
  // A default-constructed board is enough here: the description is taken from its models, and no
  // firmware image is loaded or run.
  const Machine machine;
  out = board_svd(machine);
  return 0;
}

}  // namespace vboard::cli
