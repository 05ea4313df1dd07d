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
    if (!image_) return std::nullopt;
    const auto bytes = image_->rgba.bytes();
    return Image{image_->width, image_->height, {bytes.begin(), bytes.end()}};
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
  Result<void> copy_image(uint32_t width, uint32_t height, SharedPixels rgba) override {
    std::lock_guard lock(mutex_);
    if (auto refused = refusal(); !refused) return refused;
    image_ = SharedImage{width, height, std::move(rgba)};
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
  // Kept as shared, as the real clipboard keeps it: a copy here would be timed by the benchmarks.
  struct SharedImage {
    uint32_t width = 0;
    uint32_t height = 0;
    SharedPixels rgba;
  };
  std::optional<SharedImage> image_;
  std::optional<std::string> text_;
};

}  // namespace quenda::platform::fake
