#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "app/settings/settings.hpp"
#include "common/error.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"

namespace quenda::records {

// The settings folder ("Quenda" in the per-user settings folder) and the data folder ("Quenda" in
// the per-user data folder), told by the environment at each call. Neither is created here.
std::filesystem::path settings_dir(const platform::Environment& environment);
std::filesystem::path data_dir(const platform::Environment& environment);

// The one owner of "settings.json": where it lives, how it is loaded with its fallbacks, and how
// it is saved with its backup. One per process; saves run one at a time.
class SettingsStore {
 public:
  SettingsStore(const platform::Environment& environment, platform::Files& files,
                std::uint32_t process_id, ReplySoundCheck has_reply_sounds);

  // Moves the folders of the program's former name into place once; copies their files when
  // the folder cannot be moved. Ignores every failure.
  void migrate_legacy_dirs();

  // The settings from "settings.json", else from its backup (saved again at once as the settings
  // file), else the defaults; sanitised, with live monitoring off. Never fails. First removes the
  // temporary files of saves whose process no longer runs.
  Settings load_settings();

  // Writes the record as it is, indented, through a temporary file moved over "settings.json",
  // after copying the previous file to the backup. A record whose text its own reader would
  // refuse (a number that is not finite) is not written.
  Result<void> save_settings(const Settings& settings);

 private:
  struct Paths;
  Paths paths() const;
  void remove_stale_temporaries(const std::filesystem::path& folder);
  // With `backup_text`, a failed move restores the backup the refused settings file was copied
  // over.
  Result<void> save_locked(const Settings& settings, const std::string* backup_text);

  const platform::Environment& environment_;
  platform::Files& files_;
  std::uint32_t process_id_;
  ReplySoundCheck has_reply_sounds_;
  std::mutex save_mutex_;
  // A settings file the last load refused, written aside by the next save. Under save_mutex_.
  std::optional<std::string> rejected_text_;
};

}  // namespace quenda::records
