/*
 * Carries out file operations through Linux system calls and turns failures into errors that name
 * the path and the cause. The operations share a pattern: build the failure text, refuse paths
 * holding a NUL byte, make the call, then convert errno. Copying goes through a temporary file
 * that is renamed into place at the end, using the same rename helper as the rename operation.
 * Descriptors are owned by UniqueFd, so early returns close them.
 */
#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "platform/linux/fd.hpp"
#include "platform/linux/system_error.hpp"
#include "platform/paths.hpp"

namespace quenda::platform {
namespace {

namespace fs = std::filesystem;
using linux_impl::read_retrying;
using linux_impl::system_error;
using linux_impl::UniqueFd;
using linux_impl::write_all;

FileKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::file;
  if (S_ISDIR(mode)) return FileKind::folder;
  return FileKind::other;
}

// Device and inode together identify a file, so two hard links to it give the same identity.
FileInfo info_of_stat(const struct stat& status) {
  using namespace std::chrono;
  FileInfo info;
  info.kind = kind_of_mode(status.st_mode);
  info.size_bytes = static_cast<std::uint64_t>(status.st_size);
  info.modified = system_clock::time_point(duration_cast<system_clock::duration>(
      seconds(status.st_mtim.tv_sec) + nanoseconds(status.st_mtim.tv_nsec)));
  info.identity = {static_cast<std::uint64_t>(status.st_dev),
                   static_cast<std::uint64_t>(status.st_ino)};
  return info;
}

// O_CLOEXEC keeps the descriptor from leaking into programs started by this process. The mode
// matters only when the flags create a file.
int open_retrying(const fs::path& path, int flags, mode_t mode = 0) {
  int fd;
  do
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Closes the descriptor and tells whether the data made it (NFS reports late write errors here).
int close_checked(UniqueFd& fd) {
  // Ownership is released first so the destructor can't close the number a second time. EINTR
  // counts as success because Linux has already freed the descriptor by then, and a retry could
  // close one just opened by another thread.
  if (::close(fd.release()) != 0 && errno != EINTR) return errno;
  return 0;
}

// Copies the rest of one open file into another; 0 or an errno value.
int copy_contents(int from, int to) {
  for (;;) {
    // Null offsets make the kernel advance both file positions. If a later call fails with one of
    // the errors below, the loop through memory therefore goes on where this one stopped.
    ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (copied == 0) return 0;
    if (copied > 0) continue;
    if (errno == EINTR) continue;
    // Some file systems and special files cannot do it in the kernel: copy through memory.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
    return errno;
  }
  auto buffer = std::make_unique<char[]>(1 << 16);
  for (;;) {
    ssize_t got = read_retrying(from, buffer.get(), 1 << 16);
    if (got == 0) return 0;
    if (got < 0) return errno;
    if (int failed = write_all(to, std::string_view(buffer.get(), static_cast<size_t>(got)))) {
      return failed;
    }
  }
}

// rename(2), or with keep_and_fail one that cannot replace; 0 or an errno value.
int rename_path(const fs::path& from, const fs::path& to, AtTarget at_target) {
  // Plain rename replaces an existing target in one step.
  if (at_target == AtTarget::replace) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL leads on to the fallback; other errors, such as EEXIST for a taken name, are final.
  if (errno != EINVAL) return errno;
  // The file system lacks the flag (NFS among others): a hard link fails just as atomically
  // on an existing target.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// The refusal of a path the system would cut at a NUL byte; nothing for paths it can take.
std::optional<Error> refuse_nul(const std::string& failure, const fs::path& path,
                                const fs::path& other = {}) {
  // System calls take C strings, so "a\0b" would silently mean "a" and touch a different file.
  if (!holds_nul(path) && !holds_nul(other)) return std::nullopt;
  return Error(failure).because(std::string(nul_byte_cause));
}

class LinuxFiles final : public Files {
 public:
  Result<std::string> read(const fs::path& path) override {
    const std::string failure = "Could not read " + quoted(path);
    if (auto refused = refuse_nul(failure, path)) return std::move(*refused);
    UniqueFd fd(open_retrying(path, O_RDONLY));
    if (!fd) return system_error(failure, errno);
    std::string content;
    struct stat status;
    // The size serves only to reserve memory. Reading goes on to the real end, since the file may
    // grow or shrink meanwhile and some special files report 0.
    if (::fstat(fd.get(), &status) == 0 && status.st_size > 0) {
      content.reserve(static_cast<size_t>(status.st_size));
    }
    char buffer[1 << 14];
    for (;;) {
      ssize_t got = read_retrying(fd.get(), buffer, sizeof buffer);
      if (got == 0) return content;
      if (got < 0) return system_error(failure, errno);
      content.append(buffer, static_cast<size_t>(got));
    }
  }

  Result<void> write(const fs::path& path, std::string_view bytes, Durability durability) override {
    const std::string failure = "Could not write " + quoted(path);
    if (auto refused = refuse_nul(failure, path)) return std::move(*refused);
    // Opening empties an existing file at once, so a failure further down leaves it empty or
    // partly written.
    UniqueFd fd(open_retrying(path, O_WRONLY | O_CREAT | O_TRUNC, 0666));
    if (!fd) return system_error(failure, errno);
    if (int failed = write_all(fd.get(), bytes)) return system_error(failure, failed);
    // Has to happen while the descriptor is open; without the synced setting the data may still be
    // in the system's cache on return.
    if (durability == Durability::synced && ::fsync(fd.get()) != 0) {
      return system_error(failure, errno);
    }
    if (int failed = close_checked(fd)) return system_error(failure, failed);
    return {};
  }

  Result<RenameOutcome> rename(const fs::path& from, const fs::path& to,
                               AtTarget at_target) override {
    const std::string failure = "Could not rename " + quoted(from) + " to " + quoted(to);
    if (auto refused = refuse_nul(failure, from, to)) return std::move(*refused);
    int failed = rename_path(from, to, at_target);
    if (failed == 0) return RenameOutcome::renamed;
    // Reported as an outcome and not an error, so the caller can tell that the paths lie on
    // different file systems and nothing was moved.
    if (failed == EXDEV) return RenameOutcome::across_volumes;
    return system_error(failure, failed);
  }

  Result<void> copy(const fs::path& from, const fs::path& to, AtTarget at_target) override {
    const std::string failure = "Could not copy " + quoted(from) + " to " + quoted(to);
    if (auto refused = refuse_nul(failure, from, to)) return std::move(*refused);
    UniqueFd source(open_retrying(from, O_RDONLY));
    if (!source) return system_error(failure, errno);
    struct stat status;
    if (::fstat(source.get(), &status) != 0) return system_error(failure, errno);
    // Opening a folder for reading succeeds on Linux, so it is turned away here, before a
    // temporary file exists.
    if (S_ISDIR(status.st_mode)) return system_error(failure, EISDIR);

    // The bytes go to a hidden file beside the target, which takes its name only when whole.
    const fs::path temporary = temporary_beside(to);
    // O_EXCL refuses a name already in use, so no other file is overwritten. The mode keeps the
    // content private until the source's permissions are applied.
    UniqueFd target(open_retrying(temporary, O_WRONLY | O_CREAT | O_EXCL, 0600));
    if (!target) return system_error(failure, errno);
    // The error number arrives as an argument because the close and unlink here may change errno.
    auto fail = [&](int error_number) -> Result<void> {
      target.reset();
      ::unlink(temporary.c_str());
      return system_error(failure, error_number);
    };
    if (int failed = copy_contents(source.get(), target.get())) return fail(failed);
    // The mask keeps the permission bits and drops setuid, setgid and sticky: 04755 becomes 0755.
    // Unlike the mode given to open, this one isn't reduced by the umask.
    if (::fchmod(target.get(), status.st_mode & 0777) != 0) return fail(errno);
    // Set after the content, because writing would move the modification time again.
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    if (::futimens(target.get(), times) != 0) return fail(errno);
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (::fsync(target.get()) != 0) return fail(errno);
    if (int failed = close_checked(target)) return fail(failed);
    // When the target must be kept and exists, this fails and the finished copy is deleted.
    if (int failed = rename_path(temporary, to, at_target)) return fail(failed);
    return {};
  }

  Result<void> link(const fs::path& existing, const fs::path& name) override {
    const std::string failure = "Could not link " + quoted(name) + " to " + quoted(existing);
    if (auto refused = refuse_nul(failure, existing, name)) return std::move(*refused);
    if (::link(existing.c_str(), name.c_str()) != 0) return system_error(failure, errno);
    return {};
  }

  Result<void> create_folders(const fs::path& path) override {
    const std::string failure = "Could not create the folder " + quoted(path);
    if (auto refused = refuse_nul(failure, path)) return std::move(*refused);
    std::error_code error;
    // Makes missing parents as well; a folder that already exists is no error.
    fs::create_directories(path, error);
    if (error) return system_error(failure, error.value());
    return {};
  }

  // Returns true when something was removed and false when nothing was there. A symbolic link is
  // removed itself, not what it points to.
  Result<bool> remove(const fs::path& path) override {
    if (auto refused = refuse_nul("Could not remove " + quoted(path), path)) {
      return std::move(*refused);
    }
    if (::unlink(path.c_str()) == 0) return true;
    int failed = errno;
    // Linux answers EISDIR when unlink is used on a folder, and rmdir then removes it if it is
    // empty. For a full one the error reported is that of rmdir, not the EISDIR before it.
    if (failed == EISDIR && ::rmdir(path.c_str()) == 0) return true;
    if (failed == EISDIR) failed = errno;
    if (failed == ENOENT) return false;
    return system_error("Could not remove " + quoted(path), failed);
  }

  Result<void> remove_tree(const fs::path& path) override {
    const std::string failure = "Could not remove " + quoted(path);
    if (auto refused = refuse_nul(failure, path)) return std::move(*refused);
    std::error_code error;
    // A path that doesn't exist counts as success, and symbolic links inside the tree are not
    // followed.
    fs::remove_all(path, error);
    if (error) return system_error(failure, error.value());
    return {};
  }

  Result<FileInfo> info(const fs::path& path) override {
    const std::string failure = "Could not look at " + quoted(path);
    if (auto refused = refuse_nul(failure, path)) return std::move(*refused);
    struct stat status;
    // Follows symbolic links, so a link to a missing file is an error.
    if (::stat(path.c_str(), &status) != 0) return system_error(failure, errno);
    return info_of_stat(status);
  }

  Result<std::vector<FolderEntry>> list(const fs::path& folder) override {
    const std::string failure = "Could not list the folder " + quoted(folder);
    if (auto refused = refuse_nul(failure, folder)) return std::move(*refused);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return system_error(failure, errno);
    std::vector<FolderEntry> entries;
    for (;;) {
      // readdir returns null both at the end and on failure; only errno tells them apart. It is
      // cleared every round because fstatat may have set it for the previous entry.
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) break;
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat status;
      // Like every other operation here, an entry's kind is that of what a link points to.
      FileKind kind = ::fstatat(dirfd(dir.get()), entry->d_name, &status, 0) == 0
                          ? kind_of_mode(status.st_mode)
                          : FileKind::other;
      entries.push_back({std::string(name), kind});
    }
    if (errno != 0) return system_error(failure, errno);
    // The system returns entries in no particular order; sorting by name makes the result
    // repeatable.
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return entries;
  }

  Result<std::uint64_t> free_space(const fs::path& path) override {
    const std::string failure = "Could not tell the free space at " + quoted(path);
    if (auto refused = refuse_nul(failure, path)) return std::move(*refused);
    struct statvfs volume;
    if (::statvfs(path.c_str(), &volume) != 0) return system_error(failure, errno);
    // Counts the blocks open to ordinary users, without those reserved for root: 1000 blocks of
    // 4096 bytes give 4096000. The cast makes the product 64 bits wide.
    return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
  }

  Result<void> sync_folder(const fs::path& folder) override {
    const std::string failure = "Could not sync the folder " + quoted(folder);
    if (auto refused = refuse_nul(failure, folder)) return std::move(*refused);
    // Syncing a folder makes names created, renamed or removed in it durable, which syncing the
    // files alone doesn't ensure. O_DIRECTORY makes the open fail for anything else.
    UniqueFd fd(open_retrying(folder, O_RDONLY | O_DIRECTORY));
    if (!fd) return system_error(failure, errno);
    if (::fsync(fd.get()) != 0) return system_error(failure, errno);
    return {};
  }
};

}  // namespace

Files& real_files() {
  static LinuxFiles files;
  return files;
}

}  // namespace quenda::platform
