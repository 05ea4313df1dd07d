/*
 * Serves the two in-memory pictures to the pages by path, and decides whether a file path lies
 * within the captures folder. The handler copies the bytes out of the slot under that slot's
 * mutex, so a new capture cannot change them midway.
 */
#include "app/shell/image_scheme.hpp"

#include <filesystem>
#include <mutex>
#include <string>

namespace quenda::app {
namespace {

namespace fs = std::filesystem;

platform::SchemeResponse picture(std::mutex& mutex, const std::string& bytes,
                                 const char* content_type) {
  platform::SchemeResponse response;
  response.content_type = content_type;
  response.headers = {{"Cache-Control", "no-store"}, {"Access-Control-Allow-Origin", "*"}};
  std::lock_guard lock(mutex);
  response.body = bytes;
  return response;
}

// The folder's text with exactly one trailing "/".
std::string folder_prefix(const fs::path& folder) {
  std::string text = folder.string();
  while (!text.empty() && text.back() == '/')
    text.pop_back();
  return text + "/";
}

bool inside(const fs::path& folder, const fs::path& path) {
  // The trailing slash keeps a sibling out: "/a/shots2/x" starts with "/a/shots" but not with
  // "/a/shots/".
  return path.string().starts_with(folder_prefix(folder));
}

}  // namespace

platform::SchemeResponse image_protocol_handler(App& app, const platform::SchemeRequest& request) {
  std::string_view path = request.path;
  // Drops the query, so "/frame?n=3" is matched as "/frame".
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

Result<void> captures_path_guard(App& app, std::string_view path) {
  const Error outside("That file is outside the captures folder");
  fs::path folder;
  {
    // The folder is copied out so that the file system lookups below run without the settings
    // lock.
    std::lock_guard lock(app.state().settings_mutex);
    folder = app.state().live_settings.shot_dir;
  }
  fs::path file(path);
  if (!inside(folder.lexically_normal(), file.lexically_normal())) return outside;
  std::error_code failed;
  // The first check settled ".." by text alone; this one also follows symbolic links, so a link
  // inside the folder that leads elsewhere is refused.
  fs::path real_folder = fs::weakly_canonical(folder, failed);
  if (failed) return outside;
  fs::path real_file = fs::weakly_canonical(file, failed);
  if (failed || !inside(real_folder, real_file)) return outside;
  return {};
}

}  // namespace quenda::app
