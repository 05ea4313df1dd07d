#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/clipboard.hpp"

namespace quenda::platform::fake {

// Keeps what was copied, or is busy as scripted.
class FakeClipboard final : public Clipboard {
 public:
  void fail_next(Error error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
  }
  std::vector<std::filesystem::path> files() const {
    std::lock_guard lock(mutex_);
    return files_;
  }

  Result<void> copy_files(const std::vector<std::filesystem::path>& files) override {
    std::lock_guard lock(mutex_);
    if (failure_) {
      Error error = std::move(*failure_);
      failure_.reset();
      return error;
    }
    files_ = files;
    return {};
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Error> failure_;
  std::vector<std::filesystem::path> files_;
};

}  // namespace quenda::platform::fake
