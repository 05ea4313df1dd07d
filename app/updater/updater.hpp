#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/update_records.hpp"
#include "app/updater/endpoint.hpp"
#include "common/error.hpp"
#include "platform/files.hpp"
#include "platform/handoff.hpp"
#include "platform/https.hpp"

namespace quenda::updater {

// What the updater needs of the program around it.
struct UpdaterServices {
  UpdateEndpoint endpoint;
  // The per-user data folder; the update folder is "update" in it.
  std::filesystem::path data_dir;
  // The running executable; empty when the system does not tell it.
  std::filesystem::path program;
  platform::Files& files;
  platform::HttpsClient& https;
  platform::ProcessHandoff& handoff;
  UpdaterClock& clock;
  // Announces the status ("update://state"), called with no updater lock held.
  std::function<void(const records::UpdateStatus&)> publish;
  std::function<void(std::string_view kind, std::string_view title, std::string_view detail)> toast;
  // The "checkUpdates" setting, read under the settings lock.
  std::function<bool()> check_updates;
  // Starts the ordinary shutdown.
  std::function<void()> quit;
};

// The update folder inside the per-user data folder.
inline std::filesystem::path update_folder_in(const std::filesystem::path& data_dir) {
  return data_dir / "update";
}

// A build run from its build tree carries this file beside the program.
inline constexpr char kDevelopmentMarker[] = "quenda-build-tree";

// The entries whose installed copy differs from the manifest's size and hash, in manifest order.
// An unsafe path or a hash that is not 64 hexadecimal digits fails the whole list.
Result<std::vector<records::FileEntry>> changed_files(
    const std::filesystem::path& install_folder, const std::vector<records::FileEntry>& entries);

// The sum of the entries' sizes; refused as unsafe when it does not fit in 64 bits.
Result<std::uint64_t> total_size(const std::vector<records::FileEntry>& entries);

// The self-updater: the status the Settings page shows, the check, the download and the hand-off
// to the update helper. The program makes one; checks and downloads never overlap.
class Updater {
 public:
  explicit Updater(UpdaterServices services);

  records::UpdateStatus update_state();
  // True when a newer version was found, or one is already downloaded; false otherwise, also
  // when a check or download is running.
  bool check_for_update();
  // Fetches and stages the changed files of the last found version and writes "plan.json".
  void download_update();
  // Hands "plan.json" to a copy of the program in update-helper mode and quits.
  Result<void> update_install();
  // Reports the last update's outcome, clears the update folder, then checks every six hours.
  [[noreturn]] void run_update_thread();

  void set_update_available(const std::string& version, std::vector<std::string> notes,
                            std::string date, std::uint64_t size);
  void set_update_ready(std::uint64_t size);
  void set_update_failed(const std::string& text);

  std::filesystem::path update_dir() const { return update_folder_in(services_.data_dir); }
  Result<std::filesystem::path> install_folder() const;
  bool can_self_update() const;

 private:
  // Changes the status under its lock, then announces a copy.
  void change_status(const std::function<void(records::UpdateStatus&)>& change);
  Result<bool> run_check();
  Result<void> run_download(std::optional<records::Manifest> manifest);
  Result<void> stage_entry(platform::HttpsAgent& agent, const records::FileEntry& entry,
                           const std::filesystem::path& staged, std::uint64_t finished,
                           std::chrono::steady_clock::time_point& last_report);
  Result<void> fetch_object(platform::HttpsAgent& agent, const records::FileEntry& entry,
                            const std::filesystem::path& staged, std::uint64_t finished,
                            std::chrono::steady_clock::time_point& last_report);

  UpdaterServices services_;
  std::mutex status_mutex_;
  records::UpdateStatus status_;
  // Shared by the check and the download; only ever tried.
  std::mutex check_lock_;
  std::mutex manifest_mutex_;
  std::optional<records::Manifest> stored_manifest_;
};

}  // namespace quenda::updater
