/*
 * Stands in for the system trash by renaming files into a folder the test owns. Each move first
 * uses up a scripted failure if there is one, and a path is recorded only after its file has
 * really moved.
 */
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/files.hpp"
#include "platform/trash.hpp"

namespace quenda::platform::fake {

// Moves thrown-away files into a folder of the test's, or fails as scripted.
class FakeTrash final : public Trash {
 public:
  explicit FakeTrash(std::filesystem::path folder) : folder_(std::move(folder)) {}

  void fail_next(Error error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
  }
  std::vector<std::filesystem::path> trashed() const {
    std::lock_guard lock(mutex_);
    return trashed_;
  }

  Result<void> move_to_trash(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex_);
    if (failure_) {
      // Taking the error out and clearing it makes just one call fail.
      Error error = std::move(*failure_);
      failure_.reset();
      return error;
    }
    // System calls take paths that end at the first NUL, so "a\0b" would otherwise act on "a".
    if (holds_nul(path)) {
      return Error("Could not move the file to the trash").because(std::string(nul_byte_cause));
    }
    std::error_code failed;
    std::filesystem::create_directories(folder_, failed);
    // The rename sets `failed` afresh, so a folder that could not be created shows up as the
    // rename's failure. On POSIX a rename does not cross file systems, so the folder must share
    // one with the files.
    std::filesystem::rename(path, folder_ / path.filename(), failed);
    if (failed) return Error("Could not move the file to the trash").because(failed.message());
    trashed_.push_back(path);
    return {};
  }

 private:
  const std::filesystem::path folder_;
  mutable std::mutex mutex_;
  std::optional<Error> failure_;
  std::vector<std::filesystem::path> trashed_;
};

}  // namespace quenda::platform::fake
