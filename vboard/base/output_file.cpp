/*
 * Sends bytes through a buffer to a standard stream or to a path. The constructor opens the path
 * without truncating it, so old contents last until begin(), which the first write() or finish()
 * runs. A regular file in whole mode is then written to a temporary file beside it, which finish()
 * renames into place. Errors in opening throw; later ones are stored, make write() drop its bytes,
 * and come back from finish(). An object destroyed without finish() discards its temporary file,
 * but still flushes output that was begun in place.
 */
#include "base/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "base/error.hpp"

namespace vboard {
namespace {

constexpr size_t buffer_limit = 64 * 1024;

std::string opening_failure(int error) {
  switch (error) {
    case ENXIO:
      return "a FIFO with no reader; start its reader first or name a regular file";
    case EISDIR:
      return "a directory; name a file in it";
    case ENOENT:
      return "no such directory; give a path in an existing directory";
    case EACCES:
    case EPERM:
    case EROFS:
      return std::string(std::strerror(error)) + "; give a path in a writable directory";
    default:
      return std::string(std::strerror(error)) + "; give a writable path";
  }
}

}  // namespace

OutputFile::OutputFile(int fd, std::string what) : fd_(fd), begun_(true), what_(std::move(what)) {}

OutputFile OutputFile::standard_output(std::string what) {
  return OutputFile(STDOUT_FILENO, std::move(what));
}

OutputFile OutputFile::standard_error(std::string what) {
  return OutputFile(STDERR_FILENO, std::move(what));
}

OutputFile::OutputFile(const std::string& path, std::string what, Writing writing)
    : whole_(writing == Writing::whole), path_(path), what_(std::move(what)) {
  if (path == "-") {
    fd_ = STDOUT_FILENO;
    begun_ = true;
    return;
  }
  struct stat before {};
  // Remembered because open() may create the file: cleanup removes path_ only if nothing was there
  // before.
  created_ = ::stat(path.c_str(), &before) != 0;
  if (!created_ && !S_ISREG(before.st_mode) && !S_ISFIFO(before.st_mode) && !S_ISCHR(before.st_mode)) {
    throw BadInput(
        what_ + ": " +
        (S_ISDIR(before.st_mode) ? "a directory; name a file in it" : "neither a regular file, a FIFO nor a device"));
  }
  // O_NONBLOCK: opening a FIFO for writing waits for a reader; without one it fails at once with ENXIO.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd_ < 0) {
    throw BadInput(what_ + ": " + opening_failure(errno));
  }
  owned_ = true;
  struct stat opened {};
  if (::fstat(fd_, &opened) == 0) {
    regular_ = S_ISREG(opened.st_mode);
  }
  // Only the open must not wait. With the flag left on, a write to a full FIFO would fail with
  // EAGAIN instead of waiting for its reader.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags != -1) {
    ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  }
}

// The source is left with fd_ at -1, so its destructor returns at once and neither closes the
// descriptor nor removes files now held here.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      owned_(std::exchange(other.owned_, false)),
      created_(std::exchange(other.created_, false)),
      begun_(other.begun_),
      regular_(other.regular_),
      whole_(other.whole_),
      temporary_(std::exchange(other.temporary_, {})),
      path_(std::move(other.path_)),
      what_(std::move(other.what_)),
      buffer_(std::move(other.buffer_)),
      failure_(std::move(other.failure_)) {}

OutputFile::~OutputFile() {
  if (fd_ < 0) {
    return;
  }
  if (begun_) {
    flush();
  }
  if (owned_) {
    ::close(fd_);
  }
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
  }
  // Without begin(), or with the temporary file never renamed, path_ is still the empty file the
  // constructor's open() made.
  if (created_ && (!begun_ || !temporary_.empty())) {
    ::unlink(path_.c_str());
  }
}

// Keeps the first reason only, and drops the buffered bytes so that no later flush tries them
// again.
void OutputFile::fail(const std::string& reason) {
  if (failure_.empty()) {
    failure_ = what_ + ": " + reason;
  }
  buffer_.clear();
}

void OutputFile::begin() {
  if (begun_) {
    return;
  }
  begun_ = true;
  if (regular_ && whole_) {
    begin_beside();
    return;
  }
  if (regular_ && ::ftruncate(fd_, 0) != 0) {
    fail(std::strerror(errno));
  }
}

void OutputFile::begin_beside() {
  std::error_code error;
  // Resolves symbolic links, so the rename replaces the file a link points to and not the link.
  // The temporary name shares that directory, because rename() cannot cross file systems.
  const auto target = std::filesystem::canonical(path_, error);
  const std::string where = error ? path_ : target.string();
  std::string name = where + ".XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    fail(std::string("no file beside it to write first (") + std::strerror(errno) + ")");
    return;
  }
  // The mode a new file would get (mkstemp makes it 0600), or the one the file being replaced has.
  struct stat info {};
  if (::fstat(fd_, &info) == 0) {
    // umask() can be read only by setting it, so it is put back at once. A mask of 022 gives a new
    // file 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, created_ ? (0666 & ~mask) : (info.st_mode & 07777));
  }
  ::close(fd_);
  // From here on, writes go to the temporary file, and path_ is the resolved name that finish()
  // renames onto.
  fd_ = fd;
  temporary_ = name;
  path_ = where;
}

void OutputFile::write(std::string_view bytes) {
  begin();
  if (failed()) {
    return;
  }
  buffer_.append(bytes);
  if (buffer_.size() >= buffer_limit) {
    flush();
  }
}

void OutputFile::flush() {
  size_t done = 0;
  while (!failed() && done < buffer_.size()) {
    // A write may take only part of the buffer: if 4096 of 65536 bytes go out, the next turn
    // offers the other 61440.
    const ssize_t wrote = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      fail(wrote < 0 ? std::strerror(errno) : "nothing written");
      return;
    }
    done += static_cast<size_t>(wrote);
  }
  buffer_.clear();
}

std::string OutputFile::finish() {
  // Even with nothing written, this empties an existing regular file or leaves a new empty one.
  begin();
  flush();
  if (owned_ && fd_ >= 0) {
    // The close comes before the rename, so an error reported only at closing still keeps the old
    // file from being replaced.
    if (::close(fd_) != 0 && errno != EINTR) {
      fail(std::strerror(errno));
    }
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    if (!failed() && ::rename(temporary_.c_str(), path_.c_str()) != 0) {
      fail(std::strerror(errno));
    }
    // A file that existed before keeps its old contents; one created by the constructor is removed
    // with the temporary.
    if (failed()) {
      ::unlink(temporary_.c_str());
      if (created_) {
        ::unlink(path_.c_str());
      }
    }
    temporary_.clear();
    created_ = false;
  }
  return failure_;
}

}  // namespace vboard
