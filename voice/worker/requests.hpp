#pragma once

// Requests from standard input, one JSON value per line, handed to the main loop.

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>

#include "common/json/value.hpp"
#include "voice/worker/waker.hpp"

namespace voice {

// Many senders, one receiver; the receiver learns when the reader has gone.
class RequestChannel {
 public:
  void send(quenda::json::Value request);
  // The reader's last act: the main loop notices the end at once.
  void close();

  struct Taken {
    std::optional<quenda::json::Value> request;
    bool closed = false;
  };
  // The next request without waiting; "closed" once nothing more will come.
  Taken try_take();
  // Parks until a request arrives, the reader ends, the waker is woken or the time passes.
  void park(std::chrono::milliseconds at_most) { waker_.park(at_most); }
  // What the audio callbacks wake the main thread with.
  Waker& waker() { return waker_; }

 private:
  std::mutex mutex_;
  Waker waker_;
  std::deque<quenda::json::Value> queue_;
  bool closed_ = false;
};

// Reads file descriptor `input` until its end, a read error or a line that is not UTF-8; lines
// that are not one JSON value are skipped. Closes the channel on its way out.
void read_requests(int input, RequestChannel& channel);

}  // namespace voice
