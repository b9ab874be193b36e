#pragma once

#include <unicorn/unicorn.h>

#include <stdexcept>
#include <string>

namespace vboard {

// Any failure of the board itself or of the engine under it. The CLI turns it into one line on stderr.
class BoardError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Input the user can fix (image file, option values, symbol names): the CLI exits with 64 on it.
class BadInput : public BoardError {
 public:
  using BoardError::BoardError;
};

// Turns an engine result into our error, naming what we tried to do.
inline void check_uc(uc_err result, const std::string& what) {
  if (result == UC_ERR_OK) {
    return;
  }
  throw BoardError("engine: " + what + " failed: " + uc_strerror(result));
}

}  // namespace vboard
