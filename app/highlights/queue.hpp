#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/bridge/bridge.hpp"
#include "app/library/clip_index.hpp"
#include "app/media/tools.hpp"

namespace quenda::highlights {

// The version of the scan whose results are stored; a clip scanned by an older one is scanned
// again.
inline constexpr std::uint32_t scan_version = 3;

// What the scan queue works with.
struct ScanServices {
  library::ClipIndex& index;
  const media::MediaTools& media;
  platform::ProcessLauncher& launcher;
  // Sends an event to every window.
  std::function<void(std::string_view event, const app::JsonText& payload)> emit;
};

// Forgets the clip's stored scan; a clip without an entry is left alone (nothing is saved).
void reset_scan(library::ClipIndex& index, std::string_view path);
// Stores the events of a finished scan, giving the clip an entry when it has none.
void store_scan_result(library::ClipIndex& index, std::string_view path,
                       std::vector<records::Event> events);

// Scans queued clips one at a time, in the order they came, on one thread of its own that the
// first queued clip starts. Destroying the queue lets the thread scan what is left, then ends it.
class ScanQueue {
 public:
  explicit ScanQueue(ScanServices services);
  ~ScanQueue();
  ScanQueue(const ScanQueue&) = delete;
  ScanQueue& operator=(const ScanQueue&) = delete;

  // Never fails towards the caller: a clip that cannot be queued is logged and dropped.
  void queue_highlight_scan(std::string path);

 private:
  void run();
  void scan_one(const std::string& path);

  ScanServices services_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> items_;
  bool closed_ = false;
  std::thread thread_;
};

// scan_highlights: queues the given clips, first forgetting their stored scans when forced.
void register_highlight_commands(app::CommandBridge& bridge, library::ClipIndex& index,
                                 ScanQueue& queue);

}  // namespace quenda::highlights
