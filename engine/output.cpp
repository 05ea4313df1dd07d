#include "engine/output.hpp"

#include <fcntl.h>
#include <unistd.h>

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

namespace {

// Programs that libobs starts (its muxer helper) inherit the standard output and print on it,
// which would break the reader's lines: the protocol keeps a descriptor of its own, closed in
// children, and descriptor 1 goes to /dev/null.
std::FILE* protocol_stream() {
  int own = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  std::FILE* stream = own >= 0 ? fdopen(own, "w") : nullptr;
  if (stream == nullptr) return stdout;
  std::fflush(stdout);
  if (int null = open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  return stream;
}

}  // namespace

Output& standard_output() {
  static Output output(protocol_stream());
  return output;
}

}  // namespace quenda::engine
