#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/volume_space.hpp"

namespace quenda::platform::fake {

// Reports the space the test sets, or fails when none is set; remembers the paths asked for.
class FakeVolumes final : public Volumes {
 public:
  void report(std::optional<VolumeSpace> space) {
    std::lock_guard lock(mutex_);
    space_ = space;
  }
  std::vector<std::filesystem::path> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  Result<VolumeSpace> space(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex_);
    asked_.push_back(path);
    if (!space_) return Error("Could not tell the size of the volume");
    return *space_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<VolumeSpace> space_;
  std::vector<std::filesystem::path> asked_;
};

}  // namespace quenda::platform::fake
