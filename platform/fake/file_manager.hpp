/*
 * Appends each path to one of two lists, by the kind of request, and opens nothing. The lists keep
 * call order and repeats.
 */
#pragma once

#include <mutex>
#include <vector>

#include "platform/file_manager.hpp"

namespace quenda::platform::fake {

// Records what the program asked the file manager to show.
class FakeFileManager final : public FileManager {
 public:
  void show_item(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex_);
    shown_items_.push_back(path);
  }
  void open_folder(const std::filesystem::path& folder) override {
    std::lock_guard lock(mutex_);
    opened_folders_.push_back(folder);
  }
  // Gives a copy taken under the lock, so the caller can go through it while other threads add
  // paths.
  std::vector<std::filesystem::path> shown_items() const {
    std::lock_guard lock(mutex_);
    return shown_items_;
  }
  std::vector<std::filesystem::path> opened_folders() const {
    std::lock_guard lock(mutex_);
    return opened_folders_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> shown_items_;
  std::vector<std::filesystem::path> opened_folders_;
};

}  // namespace quenda::platform::fake
