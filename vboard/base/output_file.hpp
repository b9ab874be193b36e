#pragma once

#include <string>
#include <string_view>

namespace vboard {

// A file the board writes: a trace, a capture, a picture, a graph. It is opened before the run, so a path
// that cannot be written is bad input before anything ran, and every write and the close are checked, so a
// lost output is never reported as written.
//
// A FIFO is opened without blocking: one with no reader is refused (ENXIO) instead of hanging the board, one
// with a reader is used as it is. A regular file is not truncated until begin(): a run refused or ended with
// nothing to write leaves an existing file as it was and removes one it created. A character device
// (/dev/null, a terminal) is written as it is; a full one (/dev/full) fails at the first flush.
//
// An output written `whole` (a saved board state) goes, when it is a regular file or a new one, to a temporary
// file beside it that finish() renames over it: a write that fails leaves the file as it was, or none where
// there was none. Through a symbolic link the link's target is replaced. Devices and FIFOs are written as they
// are (a rename would put a regular file in the place of /dev/null).
class OutputFile {
 public:
  enum class Writing { streamed, whole };

  // `what` names the output in every message ("--trace-file t.txt"). "-" is standard output; the standard
  // descriptors themselves come from standard_output() and standard_error().
  OutputFile(const std::string& path, std::string what, Writing writing = Writing::streamed);
  static OutputFile standard_output(std::string what);
  static OutputFile standard_error(std::string what);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Closes; a file this one created and never began is removed.
  ~OutputFile();

  // Empties a regular file; from here on the output counts as written.
  void begin();
  // Buffered; the first failure is kept and later writes are dropped.
  void write(std::string_view bytes);
  void flush();
  // Flushes and closes (standard output and error are flushed only); the failure, if any, else empty.
  std::string finish();
  [[nodiscard]] bool failed() const { return !failure_.empty(); }
  // "--trace-file t.txt: No space left on device", or empty.
  [[nodiscard]] const std::string& failure() const { return failure_; }
  [[nodiscard]] const std::string& what() const { return what_; }

 private:
  OutputFile(int fd, std::string what);
  void fail(const std::string& reason);
  void begin_beside();

  int fd_ = -1;
  bool owned_ = false;    // closed by this object (not a standard descriptor)
  bool created_ = false;  // did not exist before it was opened
  bool begun_ = false;
  bool regular_ = false;
  bool whole_ = false;
  std::string temporary_;  // Writing::whole: the file beside the output that finish() renames over it
  std::string path_;
  std::string what_;
  std::string buffer_;
  std::string failure_;
};

}  // namespace vboard
