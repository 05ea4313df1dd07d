#pragma once

#include <cstdint>
#include <filesystem>

#include "common/error.hpp"

namespace quenda::platform {

struct VolumeSpace {
  // Free bytes of the whole volume, also those kept back for the system.
  std::uint64_t free_bytes = 0;
  std::uint64_t total_bytes = 0;
  friend bool operator==(const VolumeSpace&, const VolumeSpace&) = default;
};

// The size of the volume that holds a path.
class Volumes {
 public:
  virtual ~Volumes() = default;
  virtual Result<VolumeSpace> space(const std::filesystem::path& path) = 0;
};

Volumes& real_volumes();

}  // namespace quenda::platform
