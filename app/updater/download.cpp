/*
 * Downloads the files an update changes into a staging folder named after the version, then writes
 * the plan that the install step reads. Each object goes from the transfer through a bounded queue
 * to a worker thread, which inflates, hashes and writes it to a ".part" file. That file gets its
 * final name only once the digest matches. Staged files are named by their hash, so a repeated
 * download skips those that are already whole. The plan is written last, after the changed files
 * are all staged.
 */
#include "app/updater/updater.hpp"

#include <zlib.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/updater/http.hpp"
#include "app/updater/manifest_checks.hpp"
#include "app/updater/sha256.hpp"

namespace quenda::updater {
namespace {

namespace fs = std::filesystem;
using records::FileEntry;
using records::UpdateStatus;
using std::chrono::steady_clock;

constexpr std::size_t kChunkBytes = 256 * 1024;
// Progress is reported at most once per 120 ms, however fast the chunks arrive.
constexpr auto kProgressInterval = std::chrono::nanoseconds(120'000'000);
constexpr int kAttempts = 3;

// Reads errno, so it must be called before another call can change it.
Error system_failure(const std::string& what, const fs::path& path) {
  return Error(what + " " + path.string()).because(std::strerror(errno));
}

// A ".part" file written in one go and closed once.
class PartFile {
 public:
  static Result<PartFile> create(const fs::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "wbe");
    if (file == nullptr) return system_failure("Couldn't create", path);
    return PartFile(file, path);
  }
  // The moved-from object is left without a file, so only one destructor closes it.
  PartFile(PartFile&& other) noexcept
      : file_(std::exchange(other.file_, nullptr)), path_(std::move(other.path_)) {}
  ~PartFile() {
    if (file_) std::fclose(file_);
  }
  Result<void> write(std::span<const char> bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
      return system_failure("Couldn't write", path_);
    return {};
  }
  Result<void> close() {
    // Buffered bytes may fail to reach the disk only here, so a failed fclose counts as a write
    // error. The pointer is cleared first, which keeps the destructor from closing the file again.
    int closed = std::fclose(std::exchange(file_, nullptr));
    if (closed != 0) return system_failure("Couldn't write", path_);
    return {};
  }

 private:
  PartFile(std::FILE* file, fs::path path) : file_(file), path_(std::move(path)) {}
  std::FILE* file_;
  fs::path path_;
};

// Inflates a gzip stream (checksum and length checked) into chunks of up to 256 KiB.
class GzipReader {
 public:
  GzipReader() : chunk_(kChunkBytes) {
    stream_ = {};
    // 15 is zlib's largest window; adding 16 makes it expect a gzip header and trailer instead of
    // zlib's own.
    started_ = inflateInit2(&stream_, 15 + 16) == Z_OK;
  }
  ~GzipReader() {
    if (started_) inflateEnd(&stream_);
  }
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // Feeds compressed bytes; `take` receives each decompressed chunk. Inflating goes on while the
  // chunk comes out full, as more output may wait inside the decompressor.
  template <class Take>
  Result<void> feed(std::span<const char> bytes, Take&& take) {
    if (!started_) return Error("the decompressor did not start");
    // Catches trailing data that arrives in a later piece; the check after Z_STREAM_END catches it
    // within the same piece.
    if (ended_ && !bytes.empty()) return Error("the object has data after its end");
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream_.avail_in = static_cast<uInt>(bytes.size());
    do {
      stream_.next_out = reinterpret_cast<Bytef*>(chunk_.data());
      stream_.avail_out = static_cast<uInt>(chunk_.size());
      int code = inflate(&stream_, Z_NO_FLUSH);
      // Z_BUF_ERROR isn't corruption: it means no progress was possible, as when the last input
      // byte was used just as the chunk came out full. The next piece carries on from there.
      if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) {
        return Error("the object is not valid gzip data")
            .because(stream_.msg ? stream_.msg : "corrupt stream");
      }
      std::size_t produced = chunk_.size() - stream_.avail_out;
      if (produced > 0) {
        if (auto taken = take(std::span<const char>(chunk_.data(), produced)); !taken.ok())
          return taken;
      }
      if (code == Z_STREAM_END) {
        ended_ = true;
        if (stream_.avail_in > 0) return Error("the object has data after its end");
        return {};
      }
      if (code == Z_BUF_ERROR) return {};
    } while (stream_.avail_in > 0 || stream_.avail_out == 0);
    return {};
  }
  bool ended() const { return ended_; }

 private:
  z_stream stream_;
  bool started_ = false;
  bool ended_ = false;
  std::vector<char> chunk_;
};

// Pieces of the compressed body, from the transfer's thread to the worker that inflates, hashes
// and writes them, so that both run at once. At most 16 wait: a slow disk holds the transfer back
// instead of filling memory.
class PieceQueue {
 public:
  // Waits for room; false once the worker has given up.
  bool push(std::span<const char> bytes) {
    std::unique_lock lock(mutex_);
    // given_up_ belongs in the condition: a transfer waiting on a full queue must wake when the
    // worker stops, or it would wait forever.
    room_.wait(lock, [this] { return pieces_.size() < kQueuedPieces || given_up_; });
    if (given_up_) return false;
    pieces_.emplace_back(bytes.begin(), bytes.end());
    ready_.notify_one();
    return true;
  }
  // No piece follows.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_one();
  }
  // The next piece; nothing once the queue is closed and empty.
  std::optional<std::vector<char>> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !pieces_.empty() || closed_; });
    if (pieces_.empty()) return std::nullopt;
    std::vector<char> piece = std::move(pieces_.front());
    pieces_.pop_front();
    room_.notify_one();
    return piece;
  }
  // The worker takes no more pieces: the transfer learns it at its next push.
  void give_up() {
    std::lock_guard lock(mutex_);
    given_up_ = true;
    pieces_.clear();
    room_.notify_all();
  }

 private:
  static constexpr std::size_t kQueuedPieces = 16;
  std::mutex mutex_;
  std::condition_variable room_;
  std::condition_variable ready_;
  std::deque<std::vector<char>> pieces_;
  bool closed_ = false;
  bool given_up_ = false;
};

}  // namespace

// Gives way at once, with the status untouched, when check_lock_ is already held. The manifest is
// copied under its own mutex, which is released before the long transfer starts. A failure puts
// the state back to "available" with the reason in the message, so the download can be tried
// again.
void Updater::download_update() {
  std::unique_lock check(check_lock_, std::try_to_lock);
  if (!check.owns_lock()) return;
  std::optional<records::Manifest> manifest;
  {
    std::lock_guard lock(manifest_mutex_);
    manifest = stored_manifest_;
  }
  auto downloaded = run_download(std::move(manifest));
  if (downloaded.ok()) return;
  change_status([&downloaded](UpdateStatus& status) {
    status.state = "available";
    status.message = "The download didn't finish. " + update_error_text(downloaded.error());
  });
}

// Settles the version, the folder, the list of changed files and the sizes before the status turns
// to "downloading". An error while staging returns before plan.json is replaced, and objects
// already staged stay for the next try.
Result<void> Updater::run_download(std::optional<records::Manifest> manifest) {
  if (!manifest) return Error("Check for updates first.");
  // The version becomes a folder name below the update folder, so it has to be a single plain
  // name.
  auto version = safe_name(manifest->version);
  if (!version.ok()) return version.take_error();
  auto folder = install_folder();
  if (!folder.ok()) return folder.take_error();
  auto changed = changed_files(*folder, manifest->files);
  if (!changed.ok()) return changed.take_error();
  fs::path staging = update_dir() / *version;
  if (auto created = services_.files.create_folders(staging); !created.ok()) return created;
  auto changed_bytes = total_size(*changed);
  if (!changed_bytes.ok()) return changed_bytes.take_error();
  auto all_bytes = total_size(manifest->files);
  if (!all_bytes.ok()) return all_bytes.take_error();
  std::uint64_t total = *changed_bytes;
  auto agent = update_http_agent(services_.https, services_.endpoint);
  if (!agent.ok()) return agent.take_error();
  change_status([total](UpdateStatus& status) {
    status.state = "downloading";
    status.download_bytes = total;
    status.done_bytes = 0;
    status.message.clear();
  });
  steady_clock::time_point last_report = services_.clock.now();
  std::uint64_t finished = 0;
  for (const auto& entry : *changed) {
    fs::path staged = staging / entry.sha256;
    // A staged file counts only if its content hashes to its own name. A missing one can't be
    // opened, so it is fetched like a damaged one.
    if (auto digest = file_sha256_hex(staged);
        !digest.ok() || !same_digest(*digest, entry.sha256)) {
      if (auto fetched = stage_entry(**agent, entry, staged, finished, last_report); !fetched.ok())
        return fetched;
    }
    // Skipped files count as well, so the next file's progress starts at the right place: after a
    // file of 100 bytes, 30 bytes into the second one report 130.
    finished += entry.size;
  }

  records::Plan plan;
  plan.dest = folder->string();
  plan.staging = staging.string();
  plan.version = manifest->version;
  // The full list, unchanged files included: the helper prunes what the new version no longer
  // ships, so a path left out here would look like an old file.
  for (const auto& entry : manifest->files)
    plan.all_files.push_back(entry.path);
  plan.size_kb = *all_bytes / 1024;
  plan.changed = std::move(changed).value();
  auto text = records::write_plan_json(plan);
  if (!text.ok()) return text.take_error();
  if (auto written = services_.files.replace_atomically(update_dir() / "plan.json", *text);
      !written.ok())
    return written;
  set_update_ready(total);
  return {};
}

// Each attempt starts with a new part file, decompressor and sum, so nothing of a broken transfer
// is carried over. It waits 1 s after the first failure and 2 s after the second; the third error
// is returned without a wait.
Result<void> Updater::stage_entry(platform::HttpsAgent& agent, const FileEntry& entry,
                                  const fs::path& staged, std::uint64_t finished,
                                  steady_clock::time_point& last_report) {
  for (int attempt = 0;; ++attempt) {
    auto fetched = fetch_object(agent, entry, staged, finished, last_report);
    if (fetched.ok() || attempt == kAttempts - 1) return fetched;
    services_.clock.sleep_for(std::chrono::seconds(attempt + 1));
  }
}

Result<void> Updater::fetch_object(platform::HttpsAgent& agent, const FileEntry& entry,
                                   const fs::path& staged, std::uint64_t finished,
                                   steady_clock::time_point& last_report) {
  fs::path part = staged;
  part += ".part";
  std::optional<PartFile> file;
  GzipReader gzip;
  Sha256 sum;
  std::uint64_t entry_bytes = 0;
  auto take_chunk = [&](std::span<const char> chunk) -> Result<void> {
    entry_bytes += chunk.size();
    // Checked before hashing and writing, so an object that inflates past its stated size can't
    // fill the disk. With a size of 100, the chunk that brings the count to 101 is refused.
    if (entry_bytes > entry.size) return Error(entry.path + " is larger than the manifest says");
    sum.add(chunk);
    if (auto written = file->write(chunk); !written.ok()) return written;
    auto now = services_.clock.now();
    if (now - last_report > kProgressInterval) {
      last_report = now;
      change_status(
          [done = finished + entry_bytes](UpdateStatus& status) { status.done_bytes = done; });
    }
    return {};
  };
  PieceQueue queue;
  std::optional<Error> failure;  // the worker's, which ends the transfer
  std::thread worker([&] {
    while (auto piece = queue.pop()) {
      if (auto fed = gzip.feed(*piece, take_chunk); !fed.ok()) {
        failure = fed.take_error();
        queue.give_up();
        return;
      }
    }
  });
  std::string url = services_.endpoint.base_url + "/objects/" + entry.sha256 + ".gz";
  auto got = agent.get(url, [&](std::span<const char> bytes) -> Result<bool> {
    // The file is created before the first push, so it is there when the worker gets its first
    // chunk. A request that fails before any data arrives leaves no part file.
    if (!file) {
      auto created = PartFile::create(part);
      if (!created.ok()) return created.take_error();
      file.emplace(std::move(created).value());
    }
    if (!queue.push(bytes)) return Error("the object could not be unpacked");
    return true;
  });
  // Needed whether the transfer succeeded or not: without it the worker would wait in pop()
  // forever and the join would never return.
  queue.close();
  // Until this join the worker owns gzip, sum and failure; the code below may read them only
  // because it has ended.
  worker.join();
  // The worker's error comes first: when it gives up, the transfer fails too, but only with the
  // vaguer "could not be unpacked".
  if (failure) return std::move(*failure);
  if (!got.ok()) return got.take_error();
  // An empty body still gets a part file, which the next check then refuses because no gzip stream
  // has ended.
  if (!file) {
    auto created = PartFile::create(part);
    if (!created.ok()) return created.take_error();
    file.emplace(std::move(created).value());
  }
  if (auto closed = file->close(); !closed.ok()) return closed;
  // The digest alone isn't enough: a stream cut off in its trailer can have delivered all its
  // content, and only ended() notices that.
  if (!gzip.ended() || !same_digest(sum.finish_hex(), entry.sha256)) {
    (void)services_.files.remove(part);
    return Error(entry.path + " was damaged in transit");
  }
  auto moved = services_.files.rename(part, staged, platform::AtTarget::replace);
  if (!moved.ok()) return moved.take_error();
  return {};
}

}  // namespace quenda::updater
