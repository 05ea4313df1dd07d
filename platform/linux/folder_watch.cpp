/*
 * Watches a folder tree with inotify, which reports on single folders, so there is one watch per
 * folder and a map from watch number to path. watch_folder_tree opens the descriptors and fills
 * the map, then a thread takes over: it polls, splits each read into events and calls the handler
 * from that thread. A move arrives as two events, so the first half waits in pending_ until its
 * partner, another event or a short timeout decides between a rename and a removal. Folders that
 * turn up later get watches of their own.
 */
#include "platform/folder_watch.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

#include "platform/linux/system_error.hpp"
#include "platform/paths.hpp"

namespace quenda::platform {
namespace {

namespace fs = std::filesystem;
using linux_impl::system_error;

// IN_ONLYDIR makes adding a watch fail if the path is not a folder, and IN_EXCL_UNLINK ends the
// events of files that were deleted but are still open.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_MODIFY | IN_ATTRIB | IN_ONLYDIR | IN_EXCL_UNLINK;
// How long the second half of a move may lag behind the first.
constexpr int kMovePairWaitMs = 20;

class InotifyWatch final : public FolderWatch {
 public:
  InotifyWatch(int inotify, int wake, FolderEventHandler handler)
      : inotify_(inotify), wake_(wake), handler_(std::move(handler)) {}
  // The write makes wake_ readable, which ends read_events. Both descriptors stay open until the
  // join, because the thread polls them. After a failed start there is no thread to join.
  ~InotifyWatch() override {
    std::uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    ::close(inotify_);
    ::close(wake_);
  }

  Result<void> start(const fs::path& folder) {
    if (::inotify_add_watch(inotify_, folder.c_str(), kWatchMask) < 0)
      return system_error("Could not watch " + quoted(folder), errno);
    // Asks for the root's watch again: inotify returns the same number for the same folder, so it
    // gets one map entry. The map is filled before the thread starts, so it needs no lock.
    add_tree(folder, nullptr);
    thread_ = std::thread([this] { read_events(); });
    return {};
  }

 private:
  struct PendingMove {
    std::uint32_t cookie = 0;
    fs::path from;
    bool folder = false;
  };

  // Watches the folder and every folder below it; with `found`, notes every entry inside.
  void add_tree(const fs::path& folder, std::vector<fs::path>* found) {
    int watch = ::inotify_add_watch(inotify_, folder.c_str(), kWatchMask);
    // A subfolder that is gone or unreadable is skipped, and the walk goes on with its siblings.
    if (watch < 0) return;
    folders_[watch] = folder;
    std::error_code failed;
    // Listed after the watch is in place: an entry made meanwhile may be reported twice, but is
    // not lost between the two.
    for (fs::directory_iterator it(folder, failed), end; !failed && it != end;
         it.increment(failed)) {
      if (found) found->push_back(it->path());
      // is_directory follows links, so the second test keeps the walk from leaving the tree or
      // running in a circle.
      if (it->is_directory(failed) && !it->is_symlink(failed)) add_tree(it->path(), found);
    }
  }

  void forget_tree(const fs::path& folder) {
    for (auto it = folders_.begin(); it != folders_.end();) {
      // Removing a watch queues an IN_IGNORED for its number; handle then erases a key that is
      // already gone, which does nothing.
      if (it->second == folder || is_below(it->second, folder)) {
        ::inotify_rm_watch(inotify_, it->first);
        it = folders_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // A watch stays with its folder through a move, so only the stored paths are stale. With /a/x
  // renamed to /a/y, the entry /a/x/sub becomes /a/y/sub.
  void rename_tree(const fs::path& from, const fs::path& to) {
    for (auto& [watch, path] : folders_) {
      if (path == from) {
        path = to;
      } else if (is_below(path, from)) {
        path = to / path.lexically_relative(from);
      }
    }
  }

  // Compares names only, without touching the disk. /a/b against /a gives "b", so true; /ab
  // against /a gives "../ab", so false, where a string prefix test would say true.
  static bool is_below(const fs::path& path, const fs::path& folder) {
    auto relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
  }

  void report(FolderChange change, std::vector<fs::path> paths) {
    handler_(FolderEvent{change, std::move(paths)});
  }

  void read_events() {
    ::pthread_setname_np(::pthread_self(), "quenda-inotify");
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
      pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
      int ready = ::poll(fds, 2, pending_ ? kMovePairWaitMs : -1);
      if (ready < 0 && errno == EINTR) continue;
      // Tested before the inotify descriptor, so a stop does not wait for queued events; a move
      // still pending is dropped unreported.
      if (fds[1].revents) return;
      if (ready == 0) {
        flush_pending_move();
        continue;
      }
      ssize_t length = ::read(inotify_, buffer, sizeof buffer);
      if (length < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        handler_(system_error("The folder watch stopped", errno));
        return;
      }
      for (ssize_t at = 0; at < length;) {
        auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        handle(*event);
        // Events vary in size: len counts the name with its padding, so this lands on the next
        // header.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  void flush_pending_move() {
    if (!pending_) return;
    PendingMove moved = std::move(*pending_);
    pending_.reset();
    // The folder's watches would still fire at its new place, under paths that no longer hold.
    if (moved.folder) forget_tree(moved.from);
    report(FolderChange::removed, {moved.from});
  }

  void handle(const inotify_event& event) {
    // An overflow event has no valid watch number, so it must be handled before the lookup.
    if (event.mask & IN_Q_OVERFLOW) {
      flush_pending_move();
      report(FolderChange::events_lost, {});
      return;
    }
    if (event.mask & IN_IGNORED) {
      folders_.erase(event.wd);
      return;
    }
    auto folder = folders_.find(event.wd);
    // Events about a watched folder itself carry no name. A number no longer in the map belongs to
    // a forgotten folder.
    if (folder == folders_.end() || event.len == 0) return;
    fs::path path = folder->second / event.name;
    bool is_folder = (event.mask & IN_ISDIR) != 0;
    if ((event.mask & IN_MOVED_TO) && pending_ && pending_->cookie == event.cookie) {
      PendingMove moved = std::move(*pending_);
      pending_.reset();
      if (is_folder) rename_tree(moved.from, path);
      report(FolderChange::renamed, {moved.from, path});
      return;
    }
    // An unrelated event settles the open move first, so reports keep the order of the events.
    flush_pending_move();
    if (event.mask & IN_MOVED_FROM) {
      pending_ = PendingMove{event.cookie, path, is_folder};
    } else if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
      // An IN_MOVED_TO that gets here has no matching first half, so the entry counts as new.
      report(FolderChange::created, {path});
      if (is_folder) report_folder_contents(path);
    } else if (event.mask & IN_DELETE) {
      report(FolderChange::removed, {path});
    } else if (event.mask & (IN_MODIFY | IN_ATTRIB)) {
      report(FolderChange::modified, {path});
    }
  }

  // A folder made or moved in may hold entries already, made before its watch was in place.
  void report_folder_contents(const fs::path& folder) {
    std::vector<fs::path> found;
    add_tree(folder, &found);
    for (auto& path : found)
      report(FolderChange::created, {std::move(path)});
  }

  int inotify_;
  int wake_;
  FolderEventHandler handler_;
  std::map<int, fs::path> folders_;  // only the watch thread touches it once started
  std::optional<PendingMove> pending_;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<FolderWatch>> watch_folder_tree(const fs::path& folder,
                                                       FolderEventHandler handler) {
  int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify < 0) return system_error("Could not watch " + quoted(folder), errno);
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    ::close(inotify);
    return system_error("Could not watch " + quoted(folder), errno);
  }
  // The object owns both descriptors from here on, so a failed start closes them through the
  // destructor.
  auto watch = std::make_unique<InotifyWatch>(inotify, wake, std::move(handler));
  if (auto started = watch->start(folder); !started) return started.error();
  return std::unique_ptr<FolderWatch>(std::move(watch));
}

}  // namespace quenda::platform
