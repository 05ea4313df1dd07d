#include "app/shell/app.hpp"

#include <filesystem>

namespace quenda::app {

bool reply_sound_folder_has_files(const platform::Environment& environment) {
  auto documents = environment.folder(platform::KnownFolder::documents);
  auto profile = environment.folder(platform::KnownFolder::profile);
  std::filesystem::path base = documents ? *documents
                               : profile ? *profile / "Documents"
                                         : std::filesystem::path("Documents");
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(base / "Quenda" / "Reply sounds", error)) {
    if (entry.is_regular_file(error)) return true;
  }
  return false;
}

}  // namespace quenda::app
