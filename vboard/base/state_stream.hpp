#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "base/error.hpp"

namespace vboard {

// A saved board state that cannot be used: damaged, truncated, of another format version, or for another image.
// A BadInput, so the command exits with 64 on it.
class BadState : public BadInput {
 public:
  using BadInput::BadInput;
};

// FNV-1a, 64 bits: an image's identity and a state file's checksum.
inline uint64_t fnv1a64(std::span<const uint8_t> bytes, uint64_t hash = 0xCBF29CE484222325ULL) {
  for (const uint8_t byte : bytes) {
    hash = (hash ^ byte) * 0x100000001B3ULL;
  }
  return hash;
}

// The bytes one owner of board state (the core, a memory, a model, the event queue, ...) writes about itself.
// Values go in little-endian order at fixed widths; the owner reads them back in the same order with a
// StateReader. Nothing here knows what the values mean: each owner writes and reads its own members, so a new
// model adds its state in its own file.
class StateWriter {
 public:
  void u8(uint8_t value) { bytes_.push_back(value); }
  void boolean(bool value) { u8(value ? 1 : 0); }
  void u16(uint16_t value) { put(value, 2); }
  void u32(uint32_t value) { put(value, 4); }
  void u64(uint64_t value) { put(value, 8); }
  void i32(int32_t value) { u32(static_cast<uint32_t>(value)); }
  void f32(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    u32(bits);
  }
  void bytes(std::span<const uint8_t> data) {
    u64(data.size());
    bytes_.insert(bytes_.end(), data.begin(), data.end());
  }
  void text(const std::string& value) {
    bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(value.data()), value.size()));
  }
  template <typename T>
  void optional_u64(const std::optional<T>& value) {
    boolean(value.has_value());
    u64(value ? static_cast<uint64_t>(*value) : 0);
  }
  // An integral or enum array, element by element at 8 bytes each (a format that does not change with a
  // member's C++ width).
  template <typename Container>
  void values(const Container& container) {
    u64(container.size());
    for (const auto& value : container) {
      u64(static_cast<uint64_t>(value));
    }
  }

  [[nodiscard]] const std::vector<uint8_t>& data() const { return bytes_; }
  [[nodiscard]] std::vector<uint8_t> take() { return std::move(bytes_); }

 private:
  void put(uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i) {
      bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
  }
  std::vector<uint8_t> bytes_;
};

// Reads what a StateWriter wrote. Running past the end, a length that does not fit, or a value out of range
// is a BadState naming `what` (the owner) and the item.
class StateReader {
 public:
  StateReader(std::span<const uint8_t> data, std::string what) : data_(data), what_(std::move(what)) {}

  uint8_t u8() { return static_cast<uint8_t>(get(1)); }
  bool boolean() {
    const uint8_t value = u8();
    if (value > 1) {
      fail("a flag holds " + std::to_string(value));
    }
    return value == 1;
  }
  uint16_t u16() { return static_cast<uint16_t>(get(2)); }
  uint32_t u32() { return static_cast<uint32_t>(get(4)); }
  uint64_t u64() { return get(8); }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  float f32() {
    const uint32_t bits = u32();
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  // The next length-prefixed run of bytes, in place.
  std::span<const uint8_t> bytes() {
    const uint64_t size = u64();
    if (size > data_.size() - at_) {
      fail("a length of " + std::to_string(size) + " runs past the end");
    }
    auto run = data_.subspan(at_, size);
    at_ += size;
    return run;
  }
  // Exactly `out.size()` bytes (a memory of fixed size).
  void bytes_into(std::span<uint8_t> out) {
    const auto run = bytes();
    if (run.size() != out.size()) {
      fail("holds " + std::to_string(run.size()) + " bytes where " + std::to_string(out.size()) + " belong");
    }
    std::memcpy(out.data(), run.data(), run.size());
  }
  std::string text() {
    const auto run = bytes();
    return std::string(reinterpret_cast<const char*>(run.data()), run.size());
  }
  template <typename T>
  std::optional<T> optional_u64() {
    const bool present = boolean();
    const uint64_t value = u64();
    return present ? std::optional<T>(static_cast<T>(value)) : std::nullopt;
  }
  // Into a fixed-size array: the saved count must match.
  template <typename Array>
  void values_into(Array& array) {
    const uint64_t count = u64();
    if (count != array.size()) {
      fail("holds " + std::to_string(count) + " values where " + std::to_string(array.size()) + " belong");
    }
    for (auto& value : array) {
      value = static_cast<std::remove_reference_t<decltype(value)>>(u64());
    }
  }
  // Into a vector of any length (bounded by what is left).
  template <typename T>
  void values_into(std::vector<T>& vector) {
    const uint64_t count = u64();
    if (count > (data_.size() - at_) / 8) {
      fail("a count of " + std::to_string(count) + " runs past the end");
    }
    vector.resize(count);
    for (auto& value : vector) {
      value = static_cast<T>(u64());
    }
  }
  // A count of items that each take at least `min_item_bytes`, checked against what is left.
  uint64_t count(size_t min_item_bytes) {
    const uint64_t value = u64();
    if (min_item_bytes > 0 && value > (data_.size() - at_) / min_item_bytes) {
      fail("a count of " + std::to_string(value) + " runs past the end");
    }
    return value;
  }

  [[nodiscard]] bool at_end() const { return at_ == data_.size(); }
  // Every byte was read: a section longer than its owner reads is from another build.
  void expect_end() const {
    if (!at_end()) {
      fail(std::to_string(data_.size() - at_) + " bytes are left over");
    }
  }
  [[noreturn]] void fail(const std::string& problem) const { throw BadState("board state: " + what_ + ": " + problem); }
  [[nodiscard]] const std::string& what() const { return what_; }

 private:
  uint64_t get(unsigned width) {
    if (width > data_.size() - at_) {
      fail("ends early");
    }
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
      value |= static_cast<uint64_t>(data_[at_ + i]) << (8 * i);
    }
    at_ += width;
    return value;
  }

  std::span<const uint8_t> data_;
  size_t at_ = 0;
  std::string what_;
};

}  // namespace vboard
