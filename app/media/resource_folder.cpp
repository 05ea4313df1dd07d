/*
 * Finds the runtime folder by climbing from the program's folder until a level holds libobs.
 */
#include "app/media/resource_folder.hpp"

namespace quenda::media {

namespace fs = std::filesystem;

fs::path resource_dir(platform::Files& files, const fs::path& program) {
  const fs::path program_folder = program.parent_path();
  if (program_folder.empty()) return "runtime";
  for (fs::path folder = program_folder;; folder = folder.parent_path()) {
    if (files.exists(folder / "runtime" / "obs" / "bin" / "64bit" / "libobs.so.0")) {
      return folder / "runtime";
    }
    // The root's parent is the root itself, so without this check the climb would not end.
    if (!folder.has_parent_path() || folder.parent_path() == folder) break;
  }
  return program_folder / "runtime";
}

}  // namespace quenda::media
