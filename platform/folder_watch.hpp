#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "common/error.hpp"

namespace quenda::platform {

enum class FolderChange {
  // A file or folder appeared (also each one inside a folder created or moved in).
  created,
  // A file or folder went away, or was moved out.
  removed,
  // A name change inside the tree: the old path, then the new one.
  renamed,
  // Content or metadata changed.
  modified,
  // The system dropped events: anything may have changed.
  events_lost,
};

struct FolderEvent {
  FolderChange change = FolderChange::modified;
  std::vector<std::filesystem::path> paths;
};

// Called on the watch's own thread for each event or failure of the watch.
using FolderEventHandler = std::function<void(const Result<FolderEvent>&)>;

// A watch of a folder and every folder below it; destroying it stops the watch, and no handler
// call runs after the destructor returns.
class FolderWatch {
 public:
  virtual ~FolderWatch() = default;
};

// Linux: inotify with one watch per folder, added for folders created or moved in.
Result<std::unique_ptr<FolderWatch>> watch_folder_tree(const std::filesystem::path& folder,
                                                       FolderEventHandler handler);

}  // namespace quenda::platform
