/*
 * Turns pin, timer, exception and routine events of a running board into a value change dump.
 * Hooks set by the constructor and by follow_routines() call at() to stamp the time and then
 * stream the change to a temporary file, while initial_, current_ and changed_ keep a signal's
 * first value, its latest value and whether it moved. finish() removes the hooks, builds the
 * header from changed_ and the final pin configuration, and copies the temporary file after it.
 * Signal numbers index these arrays and also yield the VCD identifiers, so the streamed changes
 * and the later header must use the same numbering.
 */
#include "board/vcd_writer.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "base/error.hpp"
#include "cpu/exceptions.hpp"
#include "periph/gpio/gpio_fabric.hpp"
#include "periph/gpio/pin_map.hpp"
#include "periph/gpio/pin_signals.hpp"

namespace vboard {
namespace {

// A VCD identifier: printable ASCII from '!' to '~', base 94, shortest first.
std::string identifier(int number) {
  // Digits come out lowest first: 0 gives '!', 93 gives '~' and 94 gives '!' followed by a double
  // quote. The do loop lets 0 produce a character, and since no larger number ends in '!', two
  // signals cannot share an identifier.
  std::string text;
  do {
    text += static_cast<char>('!' + number % 94);
    number /= 94;
  } while (number > 0);
  return text;
}

// A string value holds no white space.
std::string vcd_text(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n'; }, '_');
  // An empty token would break the line it is put in, so it becomes a dash, the same text call()
  // writes when no routine is running.
  return text.empty() ? std::string("-") : text;
}

// "TIM6_DAC_IRQHandler" -> "TIM6_DAC"; "SysTick_Handler" -> "SysTick".
std::string handler_stem(std::string name) {
  for (const char* suffix : {"_IRQHandler", "_Handler"}) {
    const size_t length = std::strlen(suffix);
    // A name that is nothing but the suffix is kept, as cutting it would leave an empty stem.
    if (name.size() > length && name.compare(name.size() - length, length, suffix) == 0) {
      name.resize(name.size() - length);
      break;
    }
  }
  return name;
}

// Maps a timer name to a zero-based index, or -1 when the dump has no channels for it: "TIM8"
// gives 7, "TIM15" and "LPTIM1" give -1. The digits are checked first, so stoi is not handed a
// name like "TIM1_CH1".
int timer_index(const std::string& name) {
  if (name.rfind("TIM", 0) != 0 || name.size() < 4 || name.find_first_not_of("0123456789", 3) != std::string::npos) {
    return -1;
  }
  const int number = std::stoi(name.substr(3));
  return number >= 1 && number <= 14 ? number - 1 : -1;
}

}  // namespace

// Both files are opened before the hooks are set, so a failure to open throws without leaving the
// machine with callbacks into a half-built writer. file_ is built from path_, not from the moved
// argument, which works because path_ is declared before it.
VcdWriter::VcdWriter(Machine& machine, const SymbolTable& symbols, std::string path, uint64_t max_bytes)
    : machine_(machine),
      symbols_(symbols),
      path_(std::move(path)),
      file_(path_, "--vcd " + path_),
      max_bytes_(max_bytes) {
  // The changes wait in a temporary file nobody else can name, removed as soon as it is open.
  std::error_code error;
  std::string name = (std::filesystem::temp_directory_path(error) / "vboard-vcd-XXXXXX").string();
  const int fd = ::mkstemp(name.data());
  if (fd >= 0) {
    ::unlink(name.c_str());
    // Opened for reading as well, because finish() rewinds this stream and copies it.
    body_ = ::fdopen(fd, "w+");
  }
  if (body_ == nullptr) {
    throw BadInput("--vcd " + path_ + ": no temporary file for the dump's changes (" + std::strerror(errno) +
                   "); set TMPDIR to a writable directory");
  }
  // The hooks below compare new levels with current_, so it has to be filled before the first of
  // them can fire.
  take_start_values();
  GpioFabric* fabric = machine_.context().gpio.get();
  if (fabric != nullptr) {
    fabric->set_level_listener([this](int port, int pin, bool level) {
      at(machine_.context().now());
      scalar(port * gpio_pins_per_port + pin, level ? '1' : '0');
    });
  }
  machine_.exceptions().set_observer([this](int exception) { exception_changed(exception); });
  machine_.context().timer_output = [this](const std::string& timer, int channel, std::optional<bool> level,
                                           Picoseconds when) {
    const int index = timer_index(timer);
    if (index < 0 || channel < 1 || channel > channels) {
      return;
    }
    at(when);
    // Channels count from 1: channel 2 of TIM3 has index 2 and so signal channel_base + 2 * 4 + 2
    // - 1, which is channel_base + 9. A missing level is written as z.
    scalar(channel_base + index * channels + channel - 1, level ? (*level ? '1' : '0') : 'z');
  };
}

// Takes the board's present state as the dump's first values and its time as the start. It has to
// run before any change is streamed, since it leaves the temporary file, written_ and changed_ as
// they are.
void VcdWriter::take_start_values() {
  start_ = machine_.now();
  last_time_ = start_;
  // Exception slot 0 is not visited below and keeps this 0, as do the pins when there is no GPIO
  // fabric.
  initial_.fill('0');
  GpioFabric* fabric = machine_.context().gpio.get();
  for (int port = 0; port < gpio_port_count; ++port) {
    for (int pin = 0; pin < gpio_pins_per_port; ++pin) {
      if (fabric != nullptr && fabric->pin_level(port, pin)) {
        initial_[static_cast<size_t>(port * gpio_pins_per_port + pin)] = '1';
      }
    }
  }
  const ExceptionState& state = machine_.exceptions();
  for (int exception = 1; exception < exception_slots; ++exception) {
    initial_[static_cast<size_t>(pending_base + exception)] = state.pending(exception) ? '1' : '0';
    initial_[static_cast<size_t>(active_base + exception)] = state.active(exception) ? '1' : '0';
  }
  for (int i = 0; i < timer_count * channels; ++i) {
    initial_[static_cast<size_t>(channel_base + i)] = 'z';
  }
  current_ = initial_;
}

VcdWriter::~VcdWriter() {
  detach();
  if (body_ != nullptr) {
    std::fclose(body_);
  }
}

// The hooks capture this, so they must be gone before the writer is, and the machine must outlive
// the writer. May run twice, from finish() and then from the destructor; clearing recorder_ keeps
// the second call away from a recorder that may no longer exist.
void VcdWriter::detach() {
  if (GpioFabric* fabric = machine_.context().gpio.get(); fabric != nullptr) {
    fabric->set_level_listener(nullptr);
  }
  machine_.exceptions().set_observer(nullptr);
  machine_.context().timer_output = nullptr;
  if (recorder_ != nullptr) {
    recorder_->set_call_listener(nullptr);
    recorder_ = nullptr;
  }
}

void VcdWriter::follow_routines(FlightRecorder& recorder, const std::vector<std::string>& routines) {
  routines_ = routines;
  recorder_ = &recorder;
  recorder.set_call_listener([this](const CallTraceEntry& entry) { call(entry); });
}

// Writes a timestamp line when time has moved on. An earlier time is raised to the last one: after
// #500, a change reported for 300 joins those under #500 without a new line. time_written_ covers
// the first change, which needs its own line even when it falls exactly on the start time.
void VcdWriter::at(Picoseconds time) {
  time = std::max(time, last_time_);
  if (time_written_ && time == last_time_) {
    return;
  }
  last_time_ = time;
  time_written_ = true;
  if (truncated_ || failed_) {
    return;
  }
  const int length = std::fprintf(body_, "#%llu\n", static_cast<unsigned long long>(time));
  failed_ = length < 0;
  // A failed fprintf returns a negative number, which would become a huge count if it were cast
  // unclamped.
  written_ += static_cast<uint64_t>(std::max(length, 0));
}

// Expects at() to have been called for the moment of the change, as the line written here carries
// no time of its own.
void VcdWriter::scalar(int signal, char value) {
  auto& now = current_[static_cast<size_t>(signal)];
  if (now == value) {
    return;
  }
  now = value;
  // Noted even after the dump has stopped, so the header still declares a signal that first moved
  // later.
  changed_[static_cast<size_t>(signal)] = true;
  if (truncated_ || failed_) {
    return;
  }
  // Tested before writing, so a line is not cut short: with a bound of 10 and 9 bytes written, a
  // 3-byte line still goes out whole and the next scalar change stops the dump.
  if (written_ >= max_bytes_) {
    truncated_ = true;
    truncated_at_ = last_time_;
    return;
  }
  const int length = std::fprintf(body_, "%c%s\n", value, code(signal).c_str());
  failed_ = length < 0;
  written_ += static_cast<uint64_t>(std::max(length, 0));
}

void VcdWriter::exception_changed(int exception) {
  if (exception < 1 || exception >= exception_slots) {
    return;
  }
  const ExceptionState& state = machine_.exceptions();
  // The observer passes just the number, so both states are read back here, and scalar() drops the
  // one that did not change.
  at(machine_.context().now());
  scalar(pending_base + exception, state.pending(exception) ? '1' : '0');
  scalar(active_base + exception, state.active(exception) ? '1' : '0');
}

// Follows nesting with a stack, so that leaving an inner routine brings back the outer one: enter
// A, enter B, leave B writes A again. Functions outside routines_ are ignored on entry and exit
// alike, which keeps pushes and pops paired. An exit with an empty stack is possible when a
// routine was already running as the listener was set.
void VcdWriter::call(const CallTraceEntry& entry) {
  if (std::find(routines_.begin(), routines_.end(), entry.function) == routines_.end()) {
    return;
  }
  if (entry.entry) {
    routine_stack_.push_back(entry.function);
  } else if (!routine_stack_.empty()) {
    routine_stack_.pop_back();
  }
  changed_[routine_signal] = true;
  at(entry.time);
  if (truncated_ || failed_) {
    return;
  }
  const std::string value = routine_stack_.empty() ? std::string("-") : vcd_text(routine_stack_.back());
  const int length = std::fprintf(body_, "s%s %s\n", value.c_str(), code(routine_signal).c_str());
  failed_ = length < 0;
  written_ += static_cast<uint64_t>(std::max(length, 0));
}

std::string VcdWriter::code(int signal) {
  return identifier(signal);
}

std::string VcdWriter::exception_label(int exception) const {
  const std::string name = exception_name(exception);
  if (exception < exception_number::first_irq) {
    return name;
  }
  // Word n of the vector table holds the handler address of exception n: exception 70, which is
  // IRQ54, is read at vtor + 280.
  const uint32_t vector = machine_.exceptions().vtor + 4U * static_cast<uint32_t>(exception);
  if (!machine_.debug_address_valid(vector, 4)) {
    return name;
  }
  // Bit 0 of a vector marks Thumb code and is not part of the address, so it is cleared before the
  // lookup.
  const auto handler = symbols_.function_at(machine_.debug_read(vector, 4) & ~1U);
  if (!handler || handler->demangled == "Default_Handler") {
    return name;
  }
  return name + "_" + vcd_text(handler_stem(handler->demangled));
}

std::string VcdWriter::finish() {
  if (finished_) {
    return {};
  }
  finished_ = true;
  // Nothing may be appended once the changes are being closed off and read back.
  detach();
  // The last change may carry a later time than the machine's clock, and the closing timestamp
  // must not go backwards.
  const Picoseconds end = std::max(machine_.now(), last_time_);
  if (truncated_) {
    std::fprintf(body_, "$comment the dump stops here: it reached its bound of %llu bytes $end\n",
                 static_cast<unsigned long long>(max_bytes_));
    machine_.log().warning("--vcd " + path_ + ": the dump reached its bound of " + std::to_string(max_bytes_ >> 20) +
                           " MiB at " + std::to_string(*truncated_at_ / 1'000'000) +
                           " us; later changes are not in it");
  } else if (!failed_) {
    // A last timestamp without changes lets a viewer draw the final values up to the end of the
    // run.
    std::fprintf(body_, "#%llu\n", static_cast<unsigned long long>(end));
  }
  // Writes are buffered, so a full disk may show up only at the flush. This is settled before
  // file_ receives its first byte.
  const bool body_ok = !failed_ && std::fflush(body_) == 0 && std::ferror(body_) == 0;
  if (!body_ok) {
    std::fclose(body_);
    body_ = nullptr;
    return "--vcd " + path_ + ": the temporary file of its changes could not be written (" + std::strerror(errno) +
           "); nothing written";
  }

  std::ostringstream out;
  out << "$comment vboard: the virtual STM32F746 board; virtual time in ps $end\n";
  out << "$version vboard $end\n$timescale 1ps $end\n$scope module board $end\n";

  // The pins: those the firmware configured (the pin map's rows, which name their final mode) and those whose
  // level changed.
  std::vector<PinMapRow> rows;
  if (const GpioFabric* fabric = machine_.context().gpio.get(); fabric != nullptr) {
    rows = pin_map(*fabric);
  }
  std::vector<std::pair<int, std::string>> pins;  // signal, name
  for (int signal = 0; signal < pin_count; ++signal) {
    const int port = signal / gpio_pins_per_port;
    const int pin = signal % gpio_pins_per_port;
    const std::string name = pin_name(port, pin);
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const PinMapRow& r) { return r.pin == name; });
    const bool configured = row != rows.end() && row->owner != "(reset)";
    if (!configured && !changed_[static_cast<size_t>(signal)]) {
      continue;
    }
    std::string label = name;
    if (row != rows.end() && !row->additional.empty()) {
      label += "_" + row->signal;  // a function that takes the pin whatever its GPIO mode (RTC_TS on PI8)
    } else if (row != rows.end()) {
      if (row->mode == "alternate") {
        label += "_" + alternate_signal(port, pin, row->alternate);
      } else if (row->mode == "analog") {
        label += "_" + analog_signal(port, pin);
      } else if (row->mode == "output") {
        label += "_OUT";
      } else {
        label += "_IN";
      }
    } else {
      label += "_IN";  // never configured: an input, as at reset
    }
    pins.emplace_back(signal, label);
  }
  // A scope is opened at its first listed pin, so a port without one leaves no empty module in the
  // header.
  for (int port = 0; port < gpio_port_count; ++port) {
    bool opened = false;
    for (const auto& [signal, label] : pins) {
      if (signal / gpio_pins_per_port != port) {
        continue;
      }
      if (!opened) {
        out << "$scope module GPIO" << static_cast<char>('A' + port) << " $end\n";
        opened = true;
      }
      out << "$var wire 1 " << code(signal) << " " << label << " $end\n";
    }
    if (opened) {
      out << "$upscope $end\n";
    }
  }
  for (int timer = 0; timer < timer_count; ++timer) {
    bool opened = false;
    for (int channel = 0; channel < channels; ++channel) {
      const int signal = channel_base + timer * channels + channel;
      if (!changed_[static_cast<size_t>(signal)]) {
        continue;
      }
      if (!opened) {
        out << "$scope module TIM" << timer + 1 << " $end\n";
        opened = true;
      }
      out << "$var wire 1 " << code(signal) << " CH" << channel + 1 << " $end\n";
    }
    if (opened) {
      out << "$upscope $end\n";
    }
  }
  std::vector<int> exceptions;
  for (int exception = 1; exception < exception_slots; ++exception) {
    // Both wires are declared even if just one of them changed; the start values further down rely
    // on that by writing both.
    if (changed_[static_cast<size_t>(pending_base + exception)] ||
        changed_[static_cast<size_t>(active_base + exception)]) {
      exceptions.push_back(exception);
    }
  }
  if (!exceptions.empty()) {
    out << "$scope module interrupts $end\n";
    for (const int exception : exceptions) {
      const std::string label = exception_label(exception);
      out << "$var wire 1 " << code(pending_base + exception) << " " << label << "_pending $end\n";
      out << "$var wire 1 " << code(active_base + exception) << " " << label << "_active $end\n";
    }
    out << "$upscope $end\n";
  }
  // Declared unconditionally, to match its start value, which is also written unconditionally.
  out << "$var string 1 " << code(routine_signal) << " routine $end\n";
  out << "$upscope $end\n$enddefinitions $end\n";

  // The values at the start of the run, of the signals declared.
  out << "#" << start_ << "\n$dumpvars\n";
  // Taken from initial_, because current_ holds the levels at the end of the run by now.
  for (const auto& [signal, label] : pins) {
    out << initial_[static_cast<size_t>(signal)] << code(signal) << "\n";
  }
  // take_start_values() sets every channel to z, hence the constant.
  for (int signal = channel_base; signal < routine_signal; ++signal) {
    if (changed_[static_cast<size_t>(signal)]) {
      out << 'z' << code(signal) << "\n";
    }
  }
  for (const int exception : exceptions) {
    out << initial_[static_cast<size_t>(pending_base + exception)] << code(pending_base + exception) << "\n";
    out << initial_[static_cast<size_t>(active_base + exception)] << code(active_base + exception) << "\n";
  }
  out << "s- " << code(routine_signal) << "\n$end\n";

  file_.write(out.str());
  // A stream must be repositioned between writing and reading. rewind also clears the error flag,
  // so the later ferror speaks of the reads alone.
  std::rewind(body_);
  std::string chunk(1 << 16, '\0');
  for (;;) {
    const size_t got = std::fread(chunk.data(), 1, chunk.size(), body_);
    // Zero means either the end of the file or a read error; ferror tells them apart and has to be
    // asked before the stream is closed.
    if (got == 0) {
      break;
    }
    file_.write(std::string_view(chunk.data(), got));
  }
  const bool read_ok = std::ferror(body_) == 0;
  std::fclose(body_);
  // Keeps the destructor from closing the stream a second time.
  body_ = nullptr;
  std::string failure = file_.finish();
  if (failure.empty() && !read_ok) {
    failure = "--vcd " + path_ + ": the temporary file of its changes could not be read back";
  }
  return failure;
}

}  // namespace vboard
