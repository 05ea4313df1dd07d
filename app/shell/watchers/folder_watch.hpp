#pragma once

// The clip-folder watcher: clips added, removed or renamed by other programs reach the clip
// index and the UI's clip list, once per burst of changes.

#include <memory>
#include <string>

#include "app/shell/app.hpp"
#include "app/shell/watchers/watched_folder.hpp"
#include "platform/folder_watch.hpp"

namespace quenda::app {

// Starts watching the folder (created when missing), or does nothing when it is watched already;
// another folder's watch and thread end. Failures leave nothing watched and are not reported.
void start_folder_watch(App& app, const std::string& folder);

// Whether the change may concern a clip: a video created, removed or renamed, or a folder
// removed or renamed; dot-names and names with ".tmp" never count.
bool folder_event_counts(const platform::FolderEvent& event);
void on_folder_event(WatchChannel& channel, const Result<platform::FolderEvent>& event);
// The body of "quenda-folder-watch": one prune and one "library://changed" 400 ms after the
// last event of a burst.
void folder_watch_loop(App& app, std::shared_ptr<WatchChannel> channel, std::string folder);

}  // namespace quenda::app
