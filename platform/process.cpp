/*
 * Words a child's exit status and splits its output into lines. Both readers pull bytes through
 * read_some and share the read-ahead buffer, so read_to_end after read_line continues behind the
 * last line given out.
 */
#include "platform/process.hpp"

#include <string.h>

namespace quenda::platform {

std::string ExitStatus::describe() const {
  if (code) return "exit code " + std::to_string(*code);
  if (signal) {
    // Null for a number that is no known signal; the text then holds the number alone.
    const char* name = sigdescr_np(*signal);
    return "signal " + std::to_string(*signal) + (name ? " (" + std::string(name) + ")" : "");
  }
  return "unknown end";
}

Result<std::optional<std::string>> ChildOutput::read_line() {
  constexpr std::size_t chunk_bytes = 8192;
  std::size_t searched = consumed_;
  for (;;) {
    std::size_t feed = buffer_.find('\n', searched);
    if (feed != std::string::npos) {
      std::string line = buffer_.substr(consumed_, feed - consumed_);
      consumed_ = feed + 1;
      return std::optional<std::string>(std::move(line));
    }
    // Drop what was given out before the buffer grows.
    buffer_.erase(0, consumed_);
    consumed_ = 0;
    // Bytes already searched hold no line feed, so the next search starts at the new ones.
    searched = buffer_.size();
    buffer_.resize(searched + chunk_bytes);
    auto got = read_some(std::span<char>(buffer_.data() + searched, chunk_bytes));
    // Trimmed before the error check, so unfilled room never counts as output and a partial line
    // survives a failed read.
    buffer_.resize(searched + (got ? *got : 0));
    if (!got) return got.take_error();
    if (*got == 0) {
      // For "a\nb" the calls give "a", then "b", then nothing.
      if (buffer_.empty()) return std::optional<std::string>();
      return std::optional<std::string>(std::exchange(buffer_, {}));
    }
  }
}

Result<std::string> ChildOutput::read_to_end() {
  std::string all = buffer_.substr(consumed_);
  buffer_.clear();
  consumed_ = 0;
  char chunk[8192];
  for (;;) {
    auto got = read_some(chunk);
    if (!got) return got.take_error();
    if (*got == 0) return all;
    all.append(chunk, *got);
  }
}

}  // namespace quenda::platform
