#pragma once

#include <cstdio>
#include <mutex>

#include "common/json/value.hpp"

namespace quenda::engine {

// The engine's output lines: each value written whole as compact JSON on one line and flushed
// at once. Outside text that is not valid UTF-8 leaves as U+FFFD, so no line breaks its reader.
// Write errors are ignored: when nobody reads any more, lines are lost and the engine goes on.
class Output {
 public:
  explicit Output(std::FILE* stream) : stream_(stream) {}

  void emit(const json::Value& value);

 private:
  std::mutex mutex_;
  std::FILE* stream_;
};

// Standard output.
Output& standard_output();

}  // namespace quenda::engine
