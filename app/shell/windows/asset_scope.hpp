#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "platform/webview.hpp"

namespace quenda::app {

// The folders and files whose contents the pages may load by path. Every check resolves the
// requested path and the allowed entries to their canonical form and compares them component by
// component, so ".../Quenda" does not admit ".../QuendaOld" and a link cannot lead outside.
class AssetScope {
 public:
  // The folder and everything below it.
  void allow_tree(const std::filesystem::path& folder);
  // The files directly inside the folder, not its subfolders.
  void allow_folder(const std::filesystem::path& folder);
  void allow_file(const std::filesystem::path& file);

  // The canonical path of an existing regular file the scope admits, or the refusal.
  Result<std::filesystem::path> admit(const std::filesystem::path& requested);
  // How many entries were allowed; one allowed again is not counted again.
  std::size_t size();

 private:
  enum class Reach { tree, folder, file };
  struct Entry {
    std::filesystem::path path;
    Reach reach;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  // Every request checks every entry, and pages ask for the same file again and again.
  void allow(Entry entry);
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

// Serves admitted files with their media type, answering "Range" requests with 206 and the
// bytes asked for (one range; several are served as their first), 416 when none can be served.
platform::SchemeResponse serve_local_file(AssetScope& scope,
                                          const platform::SchemeRequest& request);

// The media type a page needs for a file, by its extension.
std::string media_type_of(const std::filesystem::path& path);

}  // namespace quenda::app
