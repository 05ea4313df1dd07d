/*
 * Watches a folder tree and announces a library change once a burst of relevant file events has
 * settled. The platform's handler filters events and sends a bare message into a WatchChannel; a
 * separate thread waits on that channel, lets the folder go quiet, prunes the index and emits the
 * event. start_folder_watch owns the slot with the current watch and channel, and closing the
 * channel is what ends the old thread.
 */
#include "app/shell/watchers/folder_watch.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>
#include <thread>

#include "app/bridge/events.hpp"
#include "common/text_case.hpp"

namespace quenda::app {
namespace {

namespace fs = std::filesystem;

// Linux keeps the first 15 bytes of a thread's name.
constexpr char kThreadName[] = "quenda-folder-watch";
// The wait starts again with each message: changes at 0, 100 and 300 ms give one announcement at
// about 700 ms.
constexpr auto kQuietTime = std::chrono::milliseconds(400);
constexpr std::array<std::string_view, 4> kVideoExtensions = {"mp4", "mkv", "mov", "webm"};

// Decides whether one path matters to the library. A created "Clip.MP4" counts, since names are
// compared in lower case; ".clip.mp4" and "clip.tmp.mp4" do not.
bool path_counts(platform::FolderChange change, const fs::path& path) {
  std::string name = lower_case(path.filename().string());
  if (name.starts_with('.') || name.find(".tmp") != std::string::npos) return false;
  std::size_t dot = name.rfind('.');
  bool has_extension = dot != std::string::npos && dot != 0;
  bool video =
      has_extension && std::find(kVideoExtensions.begin(), kVideoExtensions.end(),
                                 std::string_view(name).substr(dot + 1)) != kVideoExtensions.end();
  switch (change) {
    case platform::FolderChange::created:
      return video;
    case platform::FolderChange::removed:
    case platform::FolderChange::renamed:
      // A name without an extension may be a folder, whose removal or renaming can take clips with
      // it.
      return video || !has_extension;
    case platform::FolderChange::modified:
      return false;
    case platform::FolderChange::events_lost:
      return true;
  }
  return false;
}

}  // namespace

// Messages carry no content, only a count. One sent after close() is dropped.
void WatchChannel::send() {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  ++messages_;
  changed_.notify_all();
}

void WatchChannel::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

WatchChannel::Wait WatchChannel::wait(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(mutex_);
  // The condition is checked under the lock, so a message sent before the wait began is not missed
  // and a spurious wake-up does not end it.
  auto ready = [&] { return closed_ || messages_ > 0; };
  if (deadline) {
    changed_.wait_until(lock, *deadline, ready);
  } else {
    changed_.wait(lock, ready);
  }
  // Closing wins over messages still waiting, so the thread stops without working through them.
  if (closed_) return Wait::closed;
  if (messages_ == 0) return Wait::timed_out;
  --messages_;
  return Wait::message;
}

bool folder_event_counts(const platform::FolderEvent& event) {
  // Lost events may have concerned anything, so they count even without paths.
  if (event.change == platform::FolderChange::events_lost) return true;
  return std::any_of(event.paths.begin(), event.paths.end(),
                     [&](const fs::path& path) { return path_counts(event.change, path); });
}

void on_folder_event(WatchChannel& channel, const Result<platform::FolderEvent>& event) {
  // Errors from the watch are dropped here and send no message.
  if (event.ok() && folder_event_counts(*event)) channel.send();
}

void folder_watch_loop(App& app, std::shared_ptr<WatchChannel> channel, std::string folder) {
  using Wait = WatchChannel::Wait;
  for (;;) {
    if (channel->wait(std::nullopt) == Wait::closed) return;
    Wait quiet;
    // Each message inside the quiet time is swallowed; the loop ends only on a timeout or on
    // closing.
    while ((quiet = channel->wait(std::chrono::steady_clock::now() + kQuietTime)) ==
           Wait::message) {
    }
    if (quiet == Wait::closed) return;
    if (app.ports().clips.prune_index) app.ports().clips.prune_index(folder);
    app.emit(events::library_changed, value_reply(json::Object{{"external", true}}));
  }
}

void start_folder_watch(App& app, const std::string& folder) {
  WatchedFolder& slot = app.slots().watched_folder;
  std::lock_guard lock(slot.mutex);
  // A watch already running on the same folder is kept.
  if (slot.watch && slot.folder == folder) return;
  // The old watch goes before its channel is closed. The old thread is detached, so it is not
  // waited for and returns when it sees the channel closed.
  slot.watch.reset();  // its handler runs no more
  if (slot.channel) slot.channel->close();
  slot.channel.reset();
  slot.folder.clear();
  std::error_code ignored;
  // The folder is created so that there is something to watch. A failure is ignored here.
  fs::create_directories(folder, ignored);
  auto channel = std::make_shared<WatchChannel>();
  auto watch = platform::watch_folder_tree(
      folder,
      [channel](const Result<platform::FolderEvent>& event) { on_folder_event(*channel, event); });
  // The slot was cleared above, so after a failed watch the next call for this folder tries again.
  if (!watch) return;
  try {
    // The thread holds its own share of the channel and its own copy of the folder, so replacing
    // the slot cannot pull them away from it.
    std::thread([&app, channel, folder] {
      ::pthread_setname_np(::pthread_self(), std::string(kThreadName, 15).c_str());
      folder_watch_loop(app, channel, folder);
    }).detach();
  } catch (const std::system_error&) {
    // Without its thread the watch notices nothing; the next start tries again.
  }
  slot.folder = folder;
  slot.watch = std::move(watch).value();
  slot.channel = std::move(channel);
}

}  // namespace quenda::app
