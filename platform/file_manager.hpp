#pragma once

#include <filesystem>

namespace quenda::platform {

// The desktop's file manager. Neither call waits for it, and a file manager that cannot be
// reached is not reported.
class FileManager {
 public:
  virtual ~FileManager() = default;
  // Opens a window on the file's folder with the file selected.
  virtual void show_item(const std::filesystem::path& path) = 0;
  // Opens a window on the folder.
  virtual void open_folder(const std::filesystem::path& folder) = 0;
};

FileManager& real_file_manager();

}  // namespace quenda::platform
