#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "common/json/value.hpp"

namespace quenda::engine {

// One message of the engine's main loop.
struct Msg {
  enum class Kind {
    Request,      // a parsed input line, of any JSON type
    Eof,          // the input ended or failed
    Tick,         // every 250 ms
    Saved,        // the replay buffer wrote its file
    Stopped,      // the replay buffer output stopped
    RecStopped,   // the recording output stopped
    RecReleased,  // a stopped recording's output was released: its file is complete
  };
  Kind kind;
  json::Value request;  // Request only
};

// The one unbounded first-in first-out channel: many senders, the main loop receives.
class Channel {
 public:
  // Never blocks for long; dropped once the channel is closed.
  void send(Msg message) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queue_.push_back(std::move(message));
    ready_.notify_one();
  }

  Msg receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty(); });
    Msg message = std::move(queue_.front());
    queue_.pop_front();
    return message;
  }

  // The receiver is gone: what is queued is discarded and later messages are dropped.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Msg> queue_;
  bool closed_ = false;
};

// The process's channel, for libobs's signal callbacks.
Channel& process_channel();

// Posts to the process's channel from any thread.
inline void send(Msg message) {
  process_channel().send(std::move(message));
}

}  // namespace quenda::engine
