#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/folder_watch.hpp"

namespace quenda::app {

// Empty messages from the watch's callback to the watch thread; closed when the watch goes.
class WatchChannel {
 public:
  enum class Wait { message, timed_out, closed };

  void send();
  void close();
  // Waits for a message until the deadline (none: for ever); a message waiting is taken.
  Wait wait(std::optional<std::chrono::steady_clock::time_point> deadline);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t messages_ = 0;
  bool closed_ = false;
};

// The watched folder and its watch; at most one at a time.
struct WatchedFolder {
  // The watch thread ends once its channel closes.
  ~WatchedFolder() {
    watch.reset();
    if (channel) channel->close();
  }
  std::mutex mutex;
  std::string folder;
  std::unique_ptr<platform::FolderWatch> watch;
  std::shared_ptr<WatchChannel> channel;
};

}  // namespace quenda::app
