#include "platform/paths.hpp"

namespace quenda::platform {

// Linux file names are byte strings: no case folding and no separator but "/".
std::string path_key(const std::filesystem::path& path) {
  return path.string();
}

std::filesystem::path running_program_path() {
  std::error_code failed;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
  return failed ? std::filesystem::path() : program;
}

}  // namespace quenda::platform
