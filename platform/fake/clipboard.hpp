#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/clipboard.hpp"

namespace quenda::platform::fake {

// Keeps what was copied, or is held by another program for a number of attempts, or fails once
// as scripted.
class FakeClipboard final : public Clipboard {
 public:
  struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
  };

  void fail_next(Error error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
  }
  // The next `attempts` copies find the clipboard held by another program.
  void hold(int attempts) {
    std::lock_guard lock(mutex_);
    held_ = attempts;
  }
  std::vector<std::filesystem::path> files() const {
    std::lock_guard lock(mutex_);
    return files_;
  }
  std::optional<Image> image() const {
    std::lock_guard lock(mutex_);
    return image_;
  }
  std::optional<std::string> text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  int attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
  }

  Result<void> copy_files(const std::vector<std::filesystem::path>& files) override {
    std::lock_guard lock(mutex_);
    if (auto refused = refusal(); !refused) {
      if (refused.error().text() == clipboard_failure_text(ClipboardFailure::held))
        return Error("The clipboard is busy, try again");
      return refused;
    }
    files_ = files;
    return {};
  }
  Result<void> copy_image(uint32_t width, uint32_t height, std::span<const uint8_t> rgba) override {
    std::lock_guard lock(mutex_);
    if (auto refused = refusal(); !refused) return refused;
    image_ = Image{width, height, {rgba.begin(), rgba.end()}};
    return {};
  }
  Result<void> copy_text(const std::string& text) override {
    std::lock_guard lock(mutex_);
    if (auto refused = refusal(); !refused) return refused;
    text_ = text;
    return {};
  }

 private:
  Result<void> refusal() {
    ++attempts_;
    if (held_ > 0) {
      --held_;
      return Error(clipboard_failure_text(ClipboardFailure::held));
    }
    if (failure_) {
      Error error = std::move(*failure_);
      failure_.reset();
      return error;
    }
    return {};
  }

  mutable std::mutex mutex_;
  std::optional<Error> failure_;
  int held_ = 0;
  int attempts_ = 0;
  std::vector<std::filesystem::path> files_;
  std::optional<Image> image_;
  std::optional<std::string> text_;
};

}  // namespace quenda::platform::fake
