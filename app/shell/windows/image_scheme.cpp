/*
 * Answers the pages' requests for two pictures held in memory, the frozen screen and the launcher
 * frame, and separately checks that a path lies inside the screenshot folder. The pictures are
 * shared with other code through the shell's slots, each under its own mutex. The path check
 * compares resolved names and hands back the caller's own refusal text.
 */
#include "app/shell/windows/image_scheme.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files.hpp"

namespace quenda::app {
namespace {

namespace fs = std::filesystem;

platform::SchemeResponse picture(std::mutex& mutex, const std::string& bytes,
                                 const char* content_type) {
  platform::SchemeResponse response;
  response.content_type = content_type;
  response.headers = {{"Cache-Control", "no-store"}, {"Access-Control-Allow-Origin", "*"}};
  // Held while the bytes are copied, so the picture cannot be replaced halfway through.
  std::lock_guard lock(mutex);
  response.body = bytes;
  return response;
}

// The path's names, links resolved as far as the path exists, "." and ".." gone, no empty ones.
std::vector<std::string> resolved_names(const fs::path& path) {
  std::error_code failed;
  // Unlike canonical, this accepts a file that does not exist yet. If it fails, "." and ".." are
  // still removed by text alone.
  fs::path resolved = fs::weakly_canonical(path, failed);
  if (failed) resolved = path.lexically_normal();
  std::vector<std::string> names;
  for (const auto& name : resolved) {
    if (!name.empty() && name != "/") names.push_back(name.string());
  }
  return names;
}

}  // namespace

platform::SchemeResponse image_protocol_handler(App& app, const platform::SchemeRequest& request) {
  std::string_view path = request.path;
  // Drops the query, so "/shot?2" is answered like "/shot".
  path = path.substr(0, path.find('?'));
  ShellSlots& slots = app.slots();
  if (path.starts_with("/shot"))
    return picture(slots.frozen_screen_mutex, slots.frozen_screen, "image/bmp");
  if (path.starts_with("/frame"))
    return picture(slots.launcher_frame_mutex, slots.launcher_frame, "image/jpeg");
  platform::SchemeResponse missing;
  missing.status = 404;
  missing.content_type.clear();
  return missing;
}

Result<void> captures_path_guard(App& app, std::string_view path, std::string_view refusal) {
  fs::path folder;
  {
    std::lock_guard lock(app.state().settings_mutex);
    folder = app.state().live_settings.shot_dir;
  }
  const fs::path file(path);
  if (!file.is_absolute() || !folder.is_absolute() || platform::holds_nul(file) ||
      platform::holds_nul(folder))
    return Error(std::string(refusal));
  // Name by name, case counting as the file system counts it.
  const auto folder_names = resolved_names(folder);
  const auto file_names = resolved_names(file);
  // The file needs at least one name more than the folder, so the folder itself is refused; the
  // size test also keeps std::equal from reading past the shorter list.
  if (file_names.size() <= folder_names.size() ||
      !std::equal(folder_names.begin(), folder_names.end(), file_names.begin())) {
    return Error(std::string(refusal));
  }
  return {};
}

}  // namespace quenda::app
