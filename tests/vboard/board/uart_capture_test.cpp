#include "board/uart_capture.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "thumb_fixture.hpp"

namespace vboard::testing {
namespace {

constexpr uint32_t rcc_apb2enr = 0x40023844;
constexpr uint32_t usart1 = 0x40011000;

// USART1 at 2 Mbaud (BRR 16 with OVER8, of the 16 MHz HSI) and a loop that writes the next byte to TDR whenever TXE is
// set: a firmware that sends without end.
class EndlessSender : public ThumbFixture {
 protected:
  EndlessSender() {
    code(thread, {
                     0x69CA,  // loop: ldr r2, [r1, #0x1C]   ISR
                     0x0612,  //       lsls r2, r2, #24      TXE to N
                     0xD5FC,  //       bpl loop
                     0x6288,  //       str r0, [r1, #0x28]   TDR
                     0x3001,  //       adds r0, #1
                     0xE7F9,  //       b loop
                 });
    board.engine().set_reg(UC_ARM_REG_R0, 0);
    board.engine().set_reg(UC_ARM_REG_R1, usart1);
    board.debug_write(rcc_apb2enr, 4, 1U << 4);   // USART1EN
    board.debug_write(usart1 + 0x0C, 4, 16);      // BRR
    board.debug_write(usart1 + 0x00, 4, 0x8009);  // CR1: OVER8, UE, TE
  }
};

// Every byte reaches the file; the transcript keeps the first frames, the count of all and the last one.
TEST_F(EndlessSender, ACaptureKeepsTheFirstFramesAndCountsAll) {
  const auto path = std::filesystem::temp_directory_path() / ("vboard_endless_" + std::to_string(::getpid()));
  UartCaptures captures(board, {UartCaptureRequest{"USART1", path.string()}});
  const auto* usart = dynamic_cast<const Usart*>(board.model("USART1"));
  ASSERT_NE(usart, nullptr);
  for (int slice = 0; slice < 10000 && usart->frames_sent() < max_uart_frames + 500; ++slice) {
    run(500'000);
  }
  const UartTranscript transcript = captures.transcripts()[0];
  EXPECT_TRUE(captures.close().empty());
  const auto written = std::filesystem::file_size(path);
  std::filesystem::remove(path);
  ASSERT_GE(transcript.bytes, max_uart_frames + 500);
  EXPECT_EQ(transcript.frames.size(), max_uart_frames);
  EXPECT_EQ(transcript.dropped(), transcript.bytes - max_uart_frames);
  EXPECT_EQ(written, transcript.bytes);
  ASSERT_TRUE(transcript.last);
  EXPECT_GT(transcript.last->end, transcript.frames.back().end);
  EXPECT_EQ(transcript.last->value, (transcript.bytes - 1) & 0xFFU) << "bytes 0, 1, 2, ... in order";
}

}  // namespace
}  // namespace vboard::testing
