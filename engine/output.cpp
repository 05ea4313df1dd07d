#include "engine/output.hpp"

#include "common/json/utf8.hpp"
#include "common/json/write.hpp"

namespace quenda::engine {

void Output::emit(const json::Value& value) {
  std::string line = json::to_compact(value);
  if (!json::is_valid_utf8(line)) line = json::sanitize_utf8(line);
  line += '\n';
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), stream_);
  std::fflush(stream_);
}

Output& standard_output() {
  static Output output(stdout);
  return output;
}

}  // namespace quenda::engine
