// The releasing thread: one output at a time, in the order they were handed over.
#include "engine/capture/releaser.hpp"

#include "engine/capture/pipeline.hpp"

namespace quenda::engine {

void OutputReleaser::release(obs::OutputRef output, std::function<void()> released,
                             Encoders encoders) {
  std::lock_guard lock(mutex_);
  queue_.push_back({std::move(encoders), std::move(output), std::move(released)});
  // The thread starts with the first output, and again after a finish() that joined it, so ending_
  // must be cleared first.
  if (!thread_.joinable()) {
    ending_ = false;
    thread_ = std::thread([this] { run(); });
  }
  changed_.notify_all();
}

bool OutputReleaser::finish(std::optional<std::chrono::milliseconds> bound) {
  {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable()) return true;
    ending_ = true;
    changed_.notify_all();
    auto idle = [&] { return queue_.empty() && !releasing_; };
    // Left running: a later unbounded finish (the destructor's) still joins it.
    if (bound && !changed_.wait_for(lock, *bound, idle)) return false;
  }
  // Joined outside the lock, because run() needs the mutex to see ending_ and return.
  thread_.join();
  return true;
}

void OutputReleaser::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !queue_.empty() || ending_; });
    // Ending waits for an empty queue, so outputs already queued are still released.
    if (queue_.empty()) return;
    Entry entry = std::move(queue_.front());
    queue_.pop_front();
    // Set before unlocking: the queue may now be empty, and finish() would otherwise take this
    // output as done. Unlocked, release() can queue more during the long wait.
    releasing_ = true;
    lock.unlock();
    if (stays_active(obs_, entry.output.get(), kStopWait))
      obs_.obs_output_force_stop(entry.output.get());
    entry.output.reset();
    entry.encoders.audio.clear();
    entry.encoders.video.reset();
    if (entry.released) entry.released();
    lock.lock();
    releasing_ = false;
    changed_.notify_all();
  }
}

}  // namespace quenda::engine
