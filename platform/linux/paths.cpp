#include "platform/paths.hpp"

namespace quenda::platform {

// Linux file names are byte strings: no case folding and no separator but "/".
std::string path_key(const std::filesystem::path& path) {
  return path.string();
}

}  // namespace quenda::platform
