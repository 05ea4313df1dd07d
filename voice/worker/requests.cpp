/*
 * Splits a byte stream into lines, parses them and queues the values for the main loop. The
 * reading side calls send and finally close, the receiver parks and calls try_take, and one mutex
 * guards the queue and the closed flag.
 */
#include "voice/worker/requests.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "common/json/parse.hpp"
#include "common/json/utf8.hpp"

namespace voice {

namespace json = quenda::json;

void RequestChannel::send(json::Value request) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(request));
  }
  // Woken after the lock is released, so the receiver does not wake only to wait for the mutex.
  waker_.wake();
}

void RequestChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  waker_.wake();
}

RequestChannel::Taken RequestChannel::try_take() {
  std::lock_guard lock(mutex_);
  // Closing is reported only once the queue is empty, so requests sent before the end are still
  // served.
  if (queue_.empty()) return {std::nullopt, closed_};
  Taken taken{std::move(queue_.front()), false};
  queue_.pop_front();
  return taken;
}

namespace {

// False when the line ends the reading (not UTF-8).
bool take_line(std::string_view line, RequestChannel& channel) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!json::is_valid_utf8(line)) return false;
  auto value = json::parse(line);
  if (value.ok()) channel.send(std::move(value).value());
  return true;
}

bool read_lines(int input, RequestChannel& channel) {
  std::string pending;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(input, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // A last line without a newline still counts.
    if (got <= 0) return pending.empty() || take_line(pending, channel);
    pending.append(buffer, std::size_t(got));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
      if (!take_line(std::string_view(pending).substr(start, end - start), channel)) return false;
    // What follows the last newline stays for the next read to complete.
    pending.erase(0, start);
  }
}

}  // namespace

void read_requests(int input, RequestChannel& channel) {
  read_lines(input, channel);
  channel.close();
}

}  // namespace voice
