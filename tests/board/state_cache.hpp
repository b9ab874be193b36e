#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace vboard::testing {

// A board state file made once per test binary and image for the point `point` of a run ("bring_up", ...):
// CTest runs every test in a process of its own, so the file is kept beside this binary, named after the
// binary, the point, the image (`image_id`) and the binary's build. The first process that needs it makes it with
// `write` (under a name of its own, then renamed, so a parallel process reads a whole file or none); the others
// use it as it is. A new build or image makes a new file and removes the old ones of the point. Never in the
// source tree: the binary's directory is in the build tree.
inline std::filesystem::path cached_state_file(const std::string& point, uint64_t image_id,
                                               const std::function<void(const std::string& path)>& write) {
  namespace fs = std::filesystem;
  const fs::path binary = fs::read_symlink("/proc/self/exe");
  const auto build = static_cast<uint64_t>(fs::last_write_time(binary).time_since_epoch().count());
  const std::string prefix = binary.filename().string() + "." + point + ".";
  const fs::path path =
      binary.parent_path() / (prefix + std::to_string(image_id) + "." + std::to_string(build) + ".state");
  if (fs::exists(path)) {
    return path;
  }
  const std::string part = path.string() + "." + std::to_string(::getpid());
  write(part);
  for (const auto& entry : fs::directory_iterator(binary.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && !name.starts_with(path.filename().string())) {
      std::error_code ignored;  // another process may have removed it first
      fs::remove(entry.path(), ignored);
    }
  }
  fs::rename(part, path);
  return path;
}

}  // namespace vboard::testing
