/*
 * Copies the bytes the board's USARTs send to files or standard output, and reports USARTs whose
 * baud rate strays from what the firmware's handle asks for. The constructor opens every
 * destination and then installs a sink on each USART, which records frames and writes bytes as
 * they come. transcripts() copies what has been recorded so far, and close() finishes the files
 * and returns their failures. The rate check is independent of the captures and reads the handles
 * from guest memory.
 */
#include "board/uart_capture.hpp"

#include <cmath>
#include <cstdio>
#include <iostream>

#include "base/error.hpp"
#include "base/hex.hpp"
#include "board/board_table.hpp"
#include "board/machine.hpp"

namespace vboard {

UartCaptureRequest parse_uart_capture(const std::string& text) {
  // The first equals sign splits the text, so "USART1=a=b" names the path "a=b".
  const auto equals = text.find('=');
  if (equals == std::string::npos || equals == 0 || equals + 1 == text.size()) {
    throw BadInput("--uart " + text + ": write INSTANCE=FILE or INSTANCE=- (standard output), e.g. USART1=-");
  }
  return UartCaptureRequest{text.substr(0, equals), text.substr(equals + 1)};
}

UartCaptures::UartCaptures(Machine& machine, const std::vector<UartCaptureRequest>& requests) {
  for (const auto& request : requests) {
    auto* usart = dynamic_cast<Usart*>(machine.model(request.instance));
    if (usart == nullptr) {
      throw BadInput("--uart " + request.instance + "=" + request.path +
                     ": no such USART on the board; use USART1, USART2, USART3, UART4, UART5, USART6, UART7 or UART8");
    }
    for (const auto& other : captures_) {
      if (other->request.instance == request.instance) {
        throw BadInput("--uart " + request.instance + ": captured twice; give each USART one destination");
      }
    }
    const std::string what = "--uart " + request.instance + "=" + request.path;
    captures_.push_back(std::make_unique<Capture>(
        request, request.path == "-" ? OutputFile::standard_output(what) : OutputFile(request.path, what)));
  }
  // Emptied once every capture could be opened, so a refused one leaves the others' files as they were.
  for (const auto& capture : captures_) {
    capture->file.begin();
    // The sink keeps this raw pointer, so the Capture must outlive any call of the sink. It is
    // held by unique_ptr, so its address does not change when the vector moves its elements.
    Capture* self = capture.get();
    dynamic_cast<Usart*>(machine.model(capture->request.instance))->set_sink([self](const UartFrame& frame) {
      ++self->bytes;
      // Past the limit frames are no longer kept, but `bytes` goes on counting and `last` still
      // follows the newest one.
      if (self->frames.size() < max_uart_frames) {
        self->frames.push_back(frame);
      }
      self->last = frame;
      // The file gets the low eight bits only: a nine-bit frame of 0x141 is written as 0x41, while
      // the recorded frame keeps its full value.
      const char byte = static_cast<char>(frame.value & 0xFFU);
      self->file.write(std::string_view(&byte, 1));
      // Flushed after each byte, so output can be followed while the machine is still running.
      self->file.flush();
    });
  }
}

std::vector<UartTranscript> UartCaptures::transcripts() const {
  std::vector<UartTranscript> transcripts;
  for (const auto& capture : captures_) {
    transcripts.push_back(UartTranscript{capture->request.instance, capture->request.path, capture->bytes,
                                         capture->frames, capture->last, capture->file.failure()});
  }
  return transcripts;
}

// One failure does not stop the loop, so every file is finished and all the losses are reported
// together.
std::vector<std::string> UartCaptures::close() {
  std::vector<std::string> lost;
  for (const auto& capture : captures_) {
    if (const std::string failure = capture->file.finish(); !failure.empty()) {
      lost.push_back(failure);
    }
  }
  return lost;
}

void check_uart_handle_rates(Machine& machine, const SymbolTable& symbols) {
  for (const auto& symbol : symbols.all()) {
    // Two words are read from the handle, the USART's base address at offset 0 and the requested
    // rate at offset 4, so a smaller object is passed over.
    if (symbol.kind != SymbolKind::object || symbol.name.rfind("huart", 0) != 0 || symbol.size < 8) {
      continue;
    }
    const uint32_t instance = machine.debug_read(symbol.address, 4);
    const uint32_t asked = machine.debug_read(symbol.address + 4, 4);
    for (const auto& row : stm32f746_board()) {
      if (row.base != instance) {
        continue;
      }
      const auto* usart = dynamic_cast<const Usart*>(machine.model(std::string(row.name)));
      // A USART that is not enabled has no rate to judge yet, and a requested rate of 0 would be a
      // division by zero below.
      if (usart == nullptr || !usart->enabled() || asked == 0 || usart->baud() == 0) {
        break;
      }
      // Running at 117600 when 115200 was asked is 100 * 2400 / 115200, about 2.08% off, and is
      // reported only if the tolerance is smaller.
      const double off = 100.0 * std::fabs(usart->baud() - asked) / asked;
      if (off > usart->tolerance_percent()) {
        char text[200];
        // snprintf cuts a message that does not fit and still ends it with a null, so long names
        // cannot overrun the buffer.
        std::snprintf(text, sizeof text,
                      "%s: runs at %.0f baud, %.2f%% from the %u baud %s.Init.BaudRate asks for; its receiver "
                      "tolerates %.2f%%",
                      usart->name().c_str(), usart->baud(), off, asked, symbol.name.c_str(),
                      usart->tolerance_percent());
        machine.log().guest_error(text);
      }
      break;
    }
  }
}

}  // namespace vboard
