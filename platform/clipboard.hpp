#pragma once

#include <filesystem>
#include <vector>

#include "common/error.hpp"

namespace quenda::platform {

// The desktop's clipboard, owned by this process until another program takes it.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Offers the files as a file list ("text/uri-list" and the file managers' copied-files
  // form), so that they can be pasted into a chat or a folder; fails with the system's
  // sentence.
  virtual Result<void> copy_files(const std::vector<std::filesystem::path>& files) = 0;
};

// The clipboard of the X server of $DISPLAY; what it holds goes when the process ends.
Clipboard& real_clipboard();

// "file:///..." with every byte outside the unreserved set and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& path);

}  // namespace quenda::platform
