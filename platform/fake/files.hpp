#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/files.hpp"

namespace quenda::platform::fake {

enum class FileOperation {
  read,
  write,
  rename,
  copy,
  link,
  create_folders,
  remove,
  remove_tree,
  info,
  list,
  free_space,
  sync_folder,
};

// Real files (usually in a test's temporary folder) with failures and volumes scripted on top:
// each operation passes to the underlying file system unless a failure is due for it.
class FakeFiles final : public Files {
 public:
  static constexpr int always = -1;

  explicit FakeFiles(Files& underlying = real_files()) : underlying_(underlying) {}

  // The next `times` calls of the operation fail with the error (every call with `always`),
  // without touching the file system.
  void fail(FileOperation operation, Error error, int times = 1);
  // The operation `later` calls from now (0: the next one), whatever its kind, fails once with
  // the error, without touching the file system.
  void fail_at(std::size_t later, Error error);
  // After `operations` more calls every call fails without touching the file system, as when the
  // process is killed there: nothing more reaches the disk.
  void stop_after(std::size_t operations);
  // As stop_after, but the stop lands inside the call `operations` from now: a copy leaves its
  // hidden temporary file beside the target, and a write its file, with half of the bytes.
  void stop_inside(std::size_t operations);
  // Renames find their targets on another volume, as between two mounted disks.
  void separate_volumes(bool separate);
  // The free space reported for every path; nothing passes the question on.
  void report_free_space(std::optional<std::uint64_t> bytes);
  // Every operation called so far with its first path, in order.
  std::vector<std::pair<FileOperation, std::filesystem::path>> calls() const;

  Result<std::string> read(const std::filesystem::path& path) override;
  Result<void> write(const std::filesystem::path& path, std::string_view bytes,
                     Durability durability) override;
  Result<RenameOutcome> rename(const std::filesystem::path& from, const std::filesystem::path& to,
                               AtTarget at_target) override;
  Result<void> copy(const std::filesystem::path& from, const std::filesystem::path& to,
                    AtTarget at_target) override;
  Result<void> link(const std::filesystem::path& existing,
                    const std::filesystem::path& name) override;
  Result<void> create_folders(const std::filesystem::path& path) override;
  Result<bool> remove(const std::filesystem::path& path) override;
  Result<void> remove_tree(const std::filesystem::path& path) override;
  Result<FileInfo> info(const std::filesystem::path& path) override;
  Result<std::vector<FolderEntry>> list(const std::filesystem::path& folder) override;
  Result<std::uint64_t> free_space(const std::filesystem::path& path) override;
  Result<void> sync_folder(const std::filesystem::path& folder) override;

 private:
  struct ScriptedFailure {
    Error error;
    int times;
  };

  // Records the call and takes the failure due for it, if any; `cut` is set when the stop lands
  // inside this call.
  std::optional<Error> enter(FileOperation operation, const std::filesystem::path& path,
                             bool* cut = nullptr);
  // What a copy stopped halfway leaves: its temporary file with half of the bytes.
  void leave_half_copied(const std::filesystem::path& from, const std::filesystem::path& to);
  // The scripted failure, or else what the underlying file system does.
  template <class Call>
  auto pass(FileOperation operation, const std::filesystem::path& path, Call call)
      -> decltype(call()) {
    if (auto error = enter(operation, path)) return std::move(*error);
    return call();
  }

  Files& underlying_;
  mutable std::mutex mutex_;
  std::map<FileOperation, ScriptedFailure> failures_;
  std::optional<std::pair<std::size_t, Error>> failure_at_;
  std::optional<std::size_t> stop_at_;
  bool stop_inside_ = false;
  std::vector<std::pair<FileOperation, std::filesystem::path>> calls_;
  bool separate_volumes_ = false;
  std::optional<std::uint64_t> free_space_;
};

}  // namespace quenda::platform::fake
