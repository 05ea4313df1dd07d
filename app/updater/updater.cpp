/*
 * Keeps the updater's status and finds out whether a newer release is on offer. check_for_update
 * takes the check lock and calls run_check, which fetches the manifest and its signature, verifies
 * them, compares versions and adds up the files that differ. After construction the status changes
 * only through change_status, which edits it under one mutex and announces a copy afterwards. The
 * manifest of a found release is kept under a mutex of its own for the download.
 */
#include "app/updater/updater.hpp"

#include <thread>

#include "app/settings/text.hpp"
#include "app/shell/startup.hpp"
#include "app/updater/http.hpp"
#include "app/updater/manifest_checks.hpp"
#include "app/updater/sha256.hpp"
#include "app/updater/signature.hpp"
#include "app/updater/version.hpp"
#include "common/json/record.hpp"

namespace quenda::updater {
namespace {

namespace fs = std::filesystem;
using records::FileEntry;
using records::Manifest;
using records::UpdateStatus;

class RealClock final : public UpdaterClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::steady_clock::duration span) override {
    std::this_thread::sleep_for(span);
  }
};

bool unchanged(const fs::path& file, const FileEntry& entry) {
  std::error_code error;
  auto size = fs::file_size(file, error);
  // A missing file gives an error here and so counts as changed. Comparing sizes first spares
  // hashing a file that already differs.
  if (error || size != entry.size) return false;
  auto digest = file_sha256_hex(file);
  return digest.ok() && same_digest(*digest, entry.sha256);
}

}  // namespace

UpdaterClock& real_updater_clock() {
  static RealClock clock;
  return clock;
}

Result<std::vector<FileEntry>> changed_files(const fs::path& install_folder,
                                             const std::vector<FileEntry>& entries) {
  std::vector<FileEntry> changed;
  for (const auto& entry : entries) {
    // Joining an absolute path to a folder drops the folder in std::filesystem, so the entry's
    // path is checked before it is joined.
    auto relative = safe_relative_path(entry.path);
    if (!relative.ok()) return relative.take_error();
    // The hash names the object's address and the staged file.
    if (!is_sha256_text(entry.sha256)) return Error("unsafe path in manifest: " + entry.sha256);
    if (!unchanged(install_folder / *relative, entry)) changed.push_back(entry);
  }
  return changed;
}

Result<std::uint64_t> total_size(const std::vector<FileEntry>& entries) {
  std::uint64_t total = 0;
  for (const auto& entry : entries) {
    // The builtin returns true when the sum doesn't fit: 2^64 - 1 plus 1 would wrap to 0 and make
    // a huge release look empty.
    if (__builtin_add_overflow(total, entry.size, &total))
      return Error("unsafe size in manifest: " + entry.path);
  }
  return total;
}

Updater::Updater(UpdaterServices services) : services_(std::move(services)) {
  // Set directly, without lock or announcement, since no other thread can know the object yet.
  // can_self_update() needs services_, which the initializer list has already filled.
  status_.state = "idle";
  status_.current = app::kVersion;
  status_.can_install = can_self_update();
}

UpdateStatus Updater::update_state() {
  std::lock_guard lock(status_mutex_);
  return status_;
}

void Updater::change_status(const std::function<void(UpdateStatus&)>& change) {
  UpdateStatus copy;
  {
    std::lock_guard lock(status_mutex_);
    // The change runs with the mutex held, so it must not call update_state(). The announcement
    // comes after the release, so publish may.
    change(status_);
    copy = status_;
  }
  if (services_.publish) services_.publish(copy);
}

void Updater::set_update_available(const std::string& version, std::vector<std::string> notes,
                                   std::string date, std::uint64_t size) {
  change_status([&](UpdateStatus& status) {
    status.state = "available";
    status.latest = version;
    status.notes = std::move(notes);
    status.date = std::move(date);
    status.download_bytes = size;
    status.done_bytes = 0;
    status.message.clear();
  });
}

void Updater::set_update_ready(std::uint64_t size) {
  change_status([size](UpdateStatus& status) {
    status.state = "ready";
    status.done_bytes = size;
  });
}

void Updater::set_update_failed(const std::string& text) {
  change_status([&text](UpdateStatus& status) {
    // Only the message changes; the state stays as it was. The text lasts until a check succeeds
    // or fails with its own message.
    status.message = "The last update didn't install. " + text;
  });
}

Result<fs::path> Updater::install_folder() const {
  if (services_.program.empty())
    return Error("Couldn't find the running program").because("the system did not tell its path");
  fs::path folder = services_.program.parent_path();
  // A bare name such as "quenda" has an empty parent, and the root folder is its own parent;
  // neither gives a usable folder.
  if (folder.empty() || folder == services_.program) return Error("no install folder");
  return folder;
}

bool Updater::can_self_update() const {
  auto folder = install_folder();
  if (!folder.ok()) return false;
  for (const auto& component : *folder) {
    // Compares whole path components: "/src/Target/release" is refused, "/opt/targets" is not.
    if (records::equal_ignoring_ascii_case(component.string(), "target")) return false;
  }
  return !services_.files.exists(*folder / kDevelopmentMarker);
}

bool Updater::check_for_update() {
  std::unique_lock check(check_lock_, std::try_to_lock);
  if (!check.owns_lock()) return false;
  // A staged download must stay on offer; going on would replace "ready" with "checking".
  if (update_state().state == "ready") return true;
  change_status([](UpdateStatus& status) { status.state = "checking"; });
  auto found = run_check();
  if (found.ok()) return *found;
  change_status([&found](UpdateStatus& status) {
    status.state = "error";
    status.message = "Couldn't check for updates. " + update_error_text(found.error());
  });
  return false;
}

Result<bool> Updater::run_check() {
  const UpdateEndpoint& endpoint = services_.endpoint;
  if (endpoint.base_url.empty()) return Error("This build has no update address.");
  auto agent = update_http_agent(services_.https, endpoint);
  if (!agent.ok()) return agent.take_error();
  auto manifest_bytes =
      http_get_limited(**agent, endpoint.base_url + "/latest.json", kManifestLimit);
  if (!manifest_bytes.ok()) return manifest_bytes.take_error();
  auto signature =
      http_get_limited(**agent, endpoint.base_url + "/latest.json.sig", kSignatureLimit);
  if (!signature.ok()) return signature.take_error();
  // The signature is checked over the raw bytes as received, before the JSON parser sees them.
  auto verified = verify_manifest_signature(*manifest_bytes, *signature, endpoint.public_key_hex);
  if (!verified.ok()) return verified.take_error();
  auto manifest = record::read_text<Manifest>(*manifest_bytes);
  if (!manifest.ok()) return manifest.take_error();

  // An equal, older or unparsable version ends here as "current". The stored manifest is dropped
  // so that an earlier find can't be downloaded any more, and its mutex is released before the
  // status is changed.
  if (!is_newer_version(manifest->version, app::kVersion)) {
    {
      std::lock_guard lock(manifest_mutex_);
      stored_manifest_.reset();
    }
    change_status([&manifest](UpdateStatus& status) {
      status.state = "current";
      status.latest = manifest->version;
      status.message.clear();
    });
    return false;
  }
  auto folder = install_folder();
  if (!folder.ok()) return folder.take_error();
  auto changed = changed_files(*folder, manifest->files);
  if (!changed.ok()) return changed.take_error();
  // The whole release's size is checked too: the plan adds it up.
  if (auto whole = total_size(manifest->files); !whole.ok()) return whole.take_error();
  // Only changed files count. With files of 10, 20 and 30 bytes of which the second differs, 20 is
  // announced; these are installed sizes, not compressed ones.
  auto size = total_size(*changed);
  if (!size.ok()) return size.take_error();
  set_update_available(manifest->version, manifest->notes, manifest->date, *size);
  std::lock_guard lock(manifest_mutex_);
  // Moved last, because the announcement above still reads the manifest.
  stored_manifest_ = std::move(manifest).value();
  return true;
}

}  // namespace quenda::updater
