#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace quenda::platform {

enum class FileKind { file, folder, other };

// Tells one file from another whatever path reaches it.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct FileInfo {
  FileKind kind = FileKind::other;
  std::uint64_t size_bytes = 0;
  std::chrono::system_clock::time_point modified;
  FileIdentity identity;
};

struct FolderEntry {
  std::string name;
  FileKind kind = FileKind::other;
  friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};

// What a rename or copy does when a file already stands at the target.
enum class AtTarget { keep_and_fail, replace };

// Whether written bytes must have reached the disk when the write returns.
enum class Durability { buffered, synced };

enum class RenameOutcome {
  renamed,
  // Nothing happened: the target is on another volume, so the file must be copied instead.
  across_volumes,
};

// The file system. Paths follow symbolic links except where an operation says otherwise.
class Files {
 public:
  virtual ~Files() = default;

  virtual Result<std::string> read(const std::filesystem::path& path) = 0;
  // Creates or truncates the file, then writes the bytes.
  virtual Result<void> write(const std::filesystem::path& path, std::string_view bytes,
                             Durability durability) = 0;
  // Renames within one volume; with keep_and_fail an existing target is never replaced, even by
  // a rename racing this one.
  virtual Result<RenameOutcome> rename(const std::filesystem::path& from,
                                       const std::filesystem::path& to, AtTarget at_target) = 0;
  // Copies one file, its permissions and modification time; the copy appears whole or not at all.
  virtual Result<void> copy(const std::filesystem::path& from, const std::filesystem::path& to,
                            AtTarget at_target) = 0;
  // Gives the file a second name on its volume (a hard link); fails when the name is taken.
  virtual Result<void> link(const std::filesystem::path& existing,
                            const std::filesystem::path& name) = 0;
  // Creates the folder and every missing parent; an existing folder is fine.
  virtual Result<void> create_folders(const std::filesystem::path& path) = 0;
  // Removes a file, or a folder that is empty; false when nothing was there.
  virtual Result<bool> remove(const std::filesystem::path& path) = 0;
  // Removes a file or a folder with everything in it; symbolic links are removed, not followed.
  virtual Result<void> remove_tree(const std::filesystem::path& path) = 0;
  virtual Result<FileInfo> info(const std::filesystem::path& path) = 0;
  // The folder's entries sorted by name, without "." and "..".
  virtual Result<std::vector<FolderEntry>> list(const std::filesystem::path& folder) = 0;
  // Bytes an ordinary user may still write on the volume that holds the path.
  virtual Result<std::uint64_t> free_space(const std::filesystem::path& path) = 0;
  // Makes the folder's entries (a rename into it) durable.
  virtual Result<void> sync_folder(const std::filesystem::path& folder) = 0;

  // Replaces the file's content so that a reader or a crash sees either the old or the new
  // bytes: writes a hidden temporary file beside it, syncs it, renames it over the target and
  // syncs the folder. On failure the old file is intact and the temporary file gone.
  Result<void> replace_atomically(const std::filesystem::path& path, std::string_view bytes);
  // Renames, or across volumes copies the file and then removes the original. A failed copy
  // leaves the original alone and nothing at the target.
  Result<void> move(const std::filesystem::path& from, const std::filesystem::path& to,
                    AtTarget at_target);
  bool exists(const std::filesystem::path& path) { return info(path).ok(); }
  // Whether both paths reach the same existing file.
  bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);
};

// The system ends a path at a NUL byte, so a path holding one would reach another file (the
// folder "a" for "a\0.mp4"): every facility refuses such a path with `nul_byte_cause`.
bool holds_nul(const std::filesystem::path& path);
inline constexpr std::string_view nul_byte_cause = "the path holds a NUL byte";

// A hidden name for a temporary file beside the target, unique in this process and unlikely in
// any other.
std::filesystem::path temporary_beside(const std::filesystem::path& target);
// Whether the name is one `temporary_beside` gives the target in any process: what a copy or an
// atomic write cut short by a kill leaves in the target's folder.
bool is_temporary_beside(const std::filesystem::path& target, std::string_view name);

// The process's real file system.
Files& real_files();

}  // namespace quenda::platform
