#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/output_file.hpp"
#include "image/symbols.hpp"
#include "periph/serial/usart.hpp"

namespace vboard {

class Machine;

// --uart INSTANCE=FILE: what a USART sends goes to FILE as raw bytes as it is sent ("-": standard output).
struct UartCaptureRequest {
  std::string instance;  // "USART1" ... "UART8"
  std::string path;
};

// What one USART sent during the run: every byte went to the destination as it was sent; the report keeps
// the first frames with their timing (max_uart_frames), the count of all and the last one.
struct UartTranscript {
  std::string instance;
  std::string path;
  uint64_t bytes = 0;             // frames sent while captured
  std::vector<UartFrame> frames;  // the first of them, up to max_uart_frames
  std::optional<UartFrame> last;  // the last one sent
  std::string lost;               // why the bytes did not all reach the destination; empty when they did
  [[nodiscard]] uint64_t dropped() const { return bytes - frames.size(); }
};

inline constexpr size_t max_uart_frames = 10'000;

// Parses "USART1=FILE" or "USART1=-"; BadInput otherwise.
UartCaptureRequest parse_uart_capture(const std::string& text);

// The captures of one run: each requested USART's frames go to their file as they end. An instance the board
// does not have, one named twice, or a file that cannot be written (OutputFile) is BadInput.
class UartCaptures {
 public:
  UartCaptures(Machine& machine, const std::vector<UartCaptureRequest>& requests);
  [[nodiscard]] std::vector<UartTranscript> transcripts() const;
  // Closes the files; one line for each capture that lost bytes.
  std::vector<std::string> close();

 private:
  struct Capture {
    Capture(UartCaptureRequest request, OutputFile file) : request(std::move(request)), file(std::move(file)) {}
    UartCaptureRequest request;
    OutputFile file;
    uint64_t bytes = 0;
    std::vector<UartFrame> frames;
    std::optional<UartFrame> last;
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
