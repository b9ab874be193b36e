#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "image/symbols.hpp"
#include "periph/serial/usart.hpp"

namespace vboard {

class Machine;

// --uart INSTANCE=FILE: what a USART sends goes to FILE as raw bytes as it is sent ("-": standard output).
struct UartCaptureRequest {
  std::string instance;  // "USART1" ... "UART8"
  std::string path;
};

// What one USART sent during the run, frame by frame with its timing.
struct UartTranscript {
  std::string instance;
  std::string path;
  std::vector<UartFrame> frames;
};

// Parses "USART1=FILE" or "USART1=-"; BadInput otherwise.
UartCaptureRequest parse_uart_capture(const std::string& text);

// The captures of one run: each requested USART's frames go to their file as they end. An instance the board
// does not have, one named twice, or a file that cannot be written is BadInput.
class UartCaptures {
 public:
  UartCaptures(Machine& machine, const std::vector<UartCaptureRequest>& requests);
  [[nodiscard]] std::vector<UartTranscript> transcripts() const;

 private:
  struct Capture {
    UartCaptureRequest request;
    const Usart* usart;
    std::unique_ptr<std::ofstream> file;  // null for standard output
  };
  std::vector<std::unique_ptr<Capture>> captures_;
};

// The firmware-intent check of the USART rates: each UART_HandleTypeDef of the image (an object named huart*,
// whose first two words are Instance and Init.BaudRate in the HAL's layout) names the rate the firmware asked
// for; a USART that its registers run at more than the receiver's tolerance away from that rate is a guest
// error. The models themselves know only their registers; this check, at the end of a run, is the one place
// that reads what the firmware meant.
void check_uart_handle_rates(Machine& machine, const SymbolTable& symbols);

}  // namespace vboard
