/*
 * Every file operation first goes through enter(), which logs the call and decides whether a
 * scripted failure is due; only without one does the call reach the underlying file system. The
 * length of the call log serves as the clock: a call's number is the log's size before it is
 * added, and fail_at and the stops are set against that number. The mutex guards the script and
 * the log but is not held during the real file work.
 */
#include "platform/fake/files.hpp"

namespace quenda::platform::fake {

namespace fs = std::filesystem;

void FakeFiles::fail(FileOperation operation, Error error, int times) {
  std::lock_guard lock(mutex_);
  // Replaces what was scripted for this operation before, remaining count included.
  failures_.insert_or_assign(operation, ScriptedFailure{std::move(error), times});
}

void FakeFiles::fail_at(std::size_t later, Error error) {
  std::lock_guard lock(mutex_);
  // With 3 calls logged, `later` 0 gives number 3, which is the number the next call gets. One
  // such failure is held at a time.
  failure_at_.emplace(calls_.size() + later, std::move(error));
}

void FakeFiles::stop_after(std::size_t operations) {
  std::lock_guard lock(mutex_);
  stop_at_ = calls_.size() + operations;
  stop_inside_ = false;
}

void FakeFiles::stop_inside(std::size_t operations) {
  std::lock_guard lock(mutex_);
  stop_at_ = calls_.size() + operations;
  stop_inside_ = true;
}

void FakeFiles::separate_volumes(bool separate) {
  std::lock_guard lock(mutex_);
  separate_volumes_ = separate;
}

void FakeFiles::report_free_space(std::optional<std::uint64_t> bytes) {
  std::lock_guard lock(mutex_);
  free_space_ = bytes;
}

std::vector<std::pair<FileOperation, fs::path>> FakeFiles::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// A stop outranks a failure set by position, which outranks one set by operation. The lower ones
// are left untouched when a higher one applies, so a count in `failures_` is not used up by it.
std::optional<Error> FakeFiles::enter(FileOperation operation, const fs::path& path, bool* cut) {
  std::lock_guard lock(mutex_);
  std::size_t number = calls_.size();
  // Logged before any failure is looked for, so calls() also lists the calls that failed.
  calls_.emplace_back(operation, path);
  if (stop_at_ && number >= *stop_at_) {
    // Only the call exactly at the stop is cut. With 3 calls logged, stop_inside(2) lets numbers 3
    // and 4 through, cuts number 5 and fails from 6 on without writing anything.
    if (cut != nullptr) *cut = stop_inside_ && number == *stop_at_;
    return Error("Could not reach the files").because("the process stopped");
  }
  if (failure_at_ && failure_at_->first == number) {
    Error error = std::move(failure_at_->second);
    failure_at_.reset();
    return error;
  }
  auto due = failures_.find(operation);
  if (due == failures_.end()) return std::nullopt;
  Error error = due->second.error;
  // `always` is tested first and so is never counted down. With `times` 2 the first failure leaves
  // 1, and the second reaches 0 and drops the entry.
  if (due->second.times != always && --due->second.times <= 0) failures_.erase(due);
  return error;
}

Result<std::string> FakeFiles::read(const fs::path& path) {
  return pass(FileOperation::read, path, [&] { return underlying_.read(path); });
}

Result<void> FakeFiles::write(const fs::path& path, std::string_view bytes, Durability durability) {
  bool cut = false;
  if (auto error = enter(FileOperation::write, path, &cut)) {
    // Goes straight to the underlying files, so the half write is not logged as a call of its own.
    // Of 5 bytes, 2 are written.
    if (cut) (void)underlying_.write(path, bytes.substr(0, bytes.size() / 2), Durability::buffered);
    return std::move(*error);
  }
  return underlying_.write(path, bytes, durability);
}

Result<RenameOutcome> FakeFiles::rename(const fs::path& from, const fs::path& to,
                                        AtTarget at_target) {
  return pass(FileOperation::rename, from, [&]() -> Result<RenameOutcome> {
    {
      std::lock_guard lock(mutex_);
      // Answered before the real rename, so both paths stay as they were.
      if (separate_volumes_) return RenameOutcome::across_volumes;
    }
    return underlying_.rename(from, to, at_target);
  });
}

Result<void> FakeFiles::copy(const fs::path& from, const fs::path& to, AtTarget at_target) {
  bool cut = false;
  if (auto error = enter(FileOperation::copy, from, &cut)) {
    if (cut) leave_half_copied(from, to);
    return std::move(*error);
  }
  return underlying_.copy(from, to, at_target);
}

void FakeFiles::leave_half_copied(const fs::path& from, const fs::path& to) {
  auto bytes = underlying_.read(from);
  // A source that cannot be read leaves no temporary file; copy() reports the stop either way.
  if (!bytes.ok()) return;
  (void)underlying_.write(temporary_beside(to),
                          std::string_view(*bytes).substr(0, bytes->size() / 2),
                          Durability::buffered);
}

Result<void> FakeFiles::link(const fs::path& existing, const fs::path& name) {
  // Logged under the new name, not the existing file.
  return pass(FileOperation::link, name, [&] { return underlying_.link(existing, name); });
}

Result<void> FakeFiles::create_folders(const fs::path& path) {
  return pass(FileOperation::create_folders, path,
              [&] { return underlying_.create_folders(path); });
}

Result<bool> FakeFiles::remove(const fs::path& path) {
  return pass(FileOperation::remove, path, [&] { return underlying_.remove(path); });
}

Result<void> FakeFiles::remove_tree(const fs::path& path) {
  return pass(FileOperation::remove_tree, path, [&] { return underlying_.remove_tree(path); });
}

Result<FileInfo> FakeFiles::info(const fs::path& path) {
  return pass(FileOperation::info, path, [&] { return underlying_.info(path); });
}

Result<std::vector<FolderEntry>> FakeFiles::list(const fs::path& folder) {
  return pass(FileOperation::list, folder, [&] { return underlying_.list(folder); });
}

Result<std::uint64_t> FakeFiles::free_space(const fs::path& path) {
  return pass(FileOperation::free_space, path, [&]() -> Result<std::uint64_t> {
    {
      std::lock_guard lock(mutex_);
      if (free_space_) return *free_space_;
    }
    return underlying_.free_space(path);
  });
}

Result<void> FakeFiles::sync_folder(const fs::path& folder) {
  return pass(FileOperation::sync_folder, folder, [&] { return underlying_.sync_folder(folder); });
}

}  // namespace quenda::platform::fake
