/*
 * Scans clips for highlights in the background and keeps the outcome in the clip index. The
 * scan_highlights command puts paths on a queue; one worker thread takes them off, skips clips
 * with a current result, stores the events of the others and announces the change. The mutex
 * covers the queue, its closing flag and the thread start but not the scan itself, so callers can
 * queue more clips while one is being decoded.
 */
#include "app/highlights/queue.hpp"

#include <iostream>
#include <system_error>

#include "app/bridge/events.hpp"
#include "app/highlights/scan.hpp"
#include "common/log.hpp"

namespace quenda::highlights {

void reset_scan(library::ClipIndex& index, std::string_view path) {
  if (!index.clip_meta(path)) return;
  // Clearing the flag is enough for scan_one to take the clip again, so the stored version stays
  // as it is.
  index.update(path, [](records::ClipMeta& meta) {
    meta.scanned = false;
    meta.events.clear();
  });
}

void store_scan_result(library::ClipIndex& index, std::string_view path,
                       std::vector<records::Event> events) {
  index.update(path, [&events](records::ClipMeta& meta) {
    meta.events = std::move(events);
    meta.scanned = true;
    meta.scan_version = scan_version;
  });
}

ScanQueue::ScanQueue(ScanServices services) : services_(std::move(services)) {}

ScanQueue::~ScanQueue() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  wake_.notify_all();
  // The join comes after the lock is released, because the worker needs the mutex to wake, empty
  // the queue and return.
  if (thread_.joinable()) thread_.join();
}

void ScanQueue::queue_highlight_scan(std::string path) {
  {
    std::lock_guard lock(mutex_);
    // A new thread first blocks on the mutex held here, so it cannot look at the queue before the
    // path below is in it.
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error& failure) {
        log::error("highlight scan thread could not start, " + path +
                   " is not scanned: " + failure.what());
        // The thread is still not joinable here, so the next queued clip tries to start it again.
        return;
      }
    }
    items_.push_back(std::move(path));
  }
  wake_.notify_one();
}

void ScanQueue::run() {
  for (;;) {
    std::string path;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return closed_ || !items_.empty(); });
      // Closing alone does not end the loop: with two clips left, both are scanned before the
      // queue is found empty here.
      if (items_.empty()) return;
      path = std::move(items_.front());
      items_.pop_front();
    }
    scan_one(path);
  }
}

void ScanQueue::scan_one(const std::string& path) {
  if (auto meta = services_.index.clip_meta(path);
      meta && meta->scanned && meta->scan_version > 2) {
    return;
  }
  if (!services_.media.files().info(path)) return;
  auto progress = [this, &path](double t) {
    services_.emit(app::events::highlights_progress,
                   app::value_reply(json::Object{{"path", path}, {"t", t}}));
  };
  progress(0);
  const ScanPrograms programs{services_.media.ffmpeg_path(), services_.media.ffprobe_path(),
                              services_.launcher};
  auto events = scan_clip_highlights(programs, path, progress);
  // A failure stores nothing, so a clip that was reset first stays unscanned and without events.
  // The change is announced either way.
  if (events) {
    store_scan_result(services_.index, path, std::move(*events));
  } else {
    const std::string line = "highlight scan failed for " + path + ": " + events.error().text();
    std::cerr << line << std::endl;
    log::warning(line);
  }
  services_.emit(app::events::library_changed, app::value_reply(json::Object{{"path", path}}));
}

void register_highlight_commands(app::CommandBridge& bridge, library::ClipIndex& index,
                                 ScanQueue& queue) {
  bridge.add("scan_highlights", app::CommandKind::sync,
             [&index, &queue](const app::CommandCall& call) -> Result<app::JsonText> {
               auto paths = call.required<std::vector<std::string>>("paths");
               // Both arguments are checked before the first clip is reset or queued, so a refused
               // call changes nothing.
               if (!paths) return paths.take_error();
               auto force = call.optional<bool>("force");
               if (!force) return force.take_error();
               for (const std::string& path : *paths) {
                 if (force->value_or(false)) reset_scan(index, path);
                 queue.queue_highlight_scan(path);
               }
               return app::null_reply();
             });
}

}  // namespace quenda::highlights
