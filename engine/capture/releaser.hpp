#pragma once

// Outputs asked to stop, released on a thread of their own: libobs's release waits for the
// output's muxer to finish its file, which takes many seconds on a loaded machine, and the
// engine's main thread must keep answering meanwhile.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/capture/pipeline.hpp"
#include "engine/obs/handles.hpp"

namespace quenda::engine {

class OutputReleaser {
 public:
  explicit OutputReleaser(const obs::Obs& obs) : obs_(obs) {}
  OutputReleaser(const OutputReleaser&) = delete;
  OutputReleaser& operator=(const OutputReleaser&) = delete;
  ~OutputReleaser() { finish(); }

  // Takes `output`, already asked to stop: forced to stop when it still runs after 5 s, then
  // released, and then `encoders`, which only it used. `released` runs on the releasing thread
  // once they are gone.
  void release(obs::OutputRef output, std::function<void()> released = {}, Encoders encoders = {});
  // Returns once every output handed over is released, or after `bound` when one is given:
  // false when an output is still being released then (a muxer that never finishes holds its
  // release without end), and the thread goes on.
  bool finish(std::optional<std::chrono::milliseconds> bound = std::nullopt);

 private:
  struct Entry {
    Encoders encoders;  // before the output: released after it
    obs::OutputRef output;
    std::function<void()> released;
  };
  void run();

  const obs::Obs& obs_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Entry> queue_;
  bool ending_ = false;
  bool releasing_ = false;
  std::thread thread_;
};

}  // namespace quenda::engine
