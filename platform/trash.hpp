#pragma once

#include <filesystem>

#include "common/error.hpp"

namespace quenda::platform {

// The desktop's trash, from which the user can restore what was thrown away.
class Trash {
 public:
  virtual ~Trash() = default;
  // Moves the file to the trash of its volume (the freedesktop.org trash: the file under
  // "files", its origin and date in "info"); fails with the system's sentence. A symbolic link
  // is thrown away itself, never what it points to.
  virtual Result<void> move_to_trash(const std::filesystem::path& path) = 0;
};

Trash& real_trash();

}  // namespace quenda::platform
