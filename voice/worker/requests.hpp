#pragma once

// Requests from standard input, one JSON value per line, handed to the main loop.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "common/json/value.hpp"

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
  // Parks until a request arrives, the reader ends, or the time passes.
  void park(std::chrono::milliseconds at_most);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<quenda::json::Value> queue_;
  bool closed_ = false;
};

// Reads file descriptor `input` until its end, a read error or a line that is not UTF-8; lines
// that are not one JSON value are skipped. Closes the channel on its way out.
void read_requests(int input, RequestChannel& channel);

}  // namespace voice
