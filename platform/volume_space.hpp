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

// Whether the volume that holds the file `path` has under 1 MiB left: a writer filled it.
inline bool volume_full(Volumes& volumes, const std::filesystem::path& path) {
  Result<VolumeSpace> space = volumes.space(path.parent_path());
  return space && space->free_bytes < (std::uint64_t{1} << 20);
}

}  // namespace quenda::platform
