#include "app/settings/store.hpp"

#include <array>
#include <charconv>
#include <utility>

#include "common/json/record.hpp"
#include "common/json/utf8.hpp"
#include "common/log.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace quenda::records {

namespace {

constexpr std::string_view kFormerProgramFolder = "vornkit";

// The file's text, or nothing when it cannot be read or is not UTF-8 text.
std::optional<std::string> readable_text(platform::Files& files,
                                         const std::filesystem::path& path) {
  Result<std::string> bytes = files.read(path);
  if (!bytes.ok() || json::sanitize_utf8(*bytes) != *bytes) return std::nullopt;
  return std::move(bytes).value();
}

// The process id in a name "settings.{pid}.tmp", the temporary file of a save; nothing for any
// other name.
std::optional<std::uint32_t> saving_process(std::string_view name) {
  constexpr std::string_view prefix = "settings.", suffix = ".tmp";
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
  const std::string_view digits =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  std::uint32_t id = 0;
  auto [end, failed] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (digits.empty() || failed != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return id;
}

}  // namespace

std::filesystem::path settings_dir(const platform::Environment& environment) {
  return platform::settings_folder(environment);
}

std::filesystem::path data_dir(const platform::Environment& environment) {
  return platform::data_folder(environment);
}

struct SettingsStore::Paths {
  std::filesystem::path folder;
  std::filesystem::path main;
  std::filesystem::path backup;
  std::filesystem::path rejected;
  std::filesystem::path temporary;
};

SettingsStore::SettingsStore(const platform::Environment& environment, platform::Files& files,
                             std::uint32_t process_id, ReplySoundCheck has_reply_sounds)
    : environment_(environment),
      files_(files),
      process_id_(process_id),
      has_reply_sounds_(std::move(has_reply_sounds)) {}

SettingsStore::Paths SettingsStore::paths() const {
  const std::filesystem::path folder = settings_dir(environment_);
  return Paths{folder, folder / "settings.json", folder / "settings.json.bak",
               folder / "settings.json.rejected",
               folder / ("settings." + std::to_string(process_id_) + ".tmp")};
}

void SettingsStore::migrate_legacy_dirs() {
  for (const platform::KnownFolder base :
       {platform::KnownFolder::settings, platform::KnownFolder::data}) {
    const std::optional<std::filesystem::path> parent = environment_.folder(base);
    if (!parent) continue;
    const std::filesystem::path former = *parent / kFormerProgramFolder;
    const Result<platform::FileInfo> former_info = files_.info(former);
    if (!former_info.ok() || former_info->kind != platform::FileKind::folder) continue;
    const std::filesystem::path current = platform::program_folder(environment_, base);
    if (files_.exists(current)) continue;
    const Result<platform::RenameOutcome> moved =
        files_.rename(former, current, platform::AtTarget::keep_and_fail);
    if (moved.ok() && *moved == platform::RenameOutcome::renamed) continue;
    // Another volume, or a file held open: copy what matters and leave the old folder alone.
    (void)files_.create_folders(current);
    for (const char* name : {"settings.json", "settings.json.bak", "caps.json", "clips.json"}) {
      (void)files_.copy(former / name, current / name, platform::AtTarget::replace);
    }
  }
}

void SettingsStore::remove_stale_temporaries(const std::filesystem::path& folder) {
  // Held so that no save of this process is under way: a file with this process's own id was
  // left by an earlier process that had the same id.
  std::lock_guard lock(save_mutex_);
  Result<std::vector<platform::FolderEntry>> entries = files_.list(folder);
  if (!entries.ok()) return;
  for (const platform::FolderEntry& entry : *entries) {
    const std::optional<std::uint32_t> saver = saving_process(entry.name);
    if (!saver || entry.kind != platform::FileKind::file) continue;
    if (*saver != process_id_ && platform::process_exists(*saver)) continue;
    if (Result<bool> removed = files_.remove(folder / entry.name); !removed.ok()) {
      log::warning("A save's leftover temporary file stays: " + removed.error().text());
    }
  }
}

Settings SettingsStore::load_settings() {
  const Paths p = paths();
  // A save killed before its rename leaves its temporary file behind.
  remove_stale_temporaries(p.folder);
  auto prepared = [&](Settings settings) {
    settings = sanitize_settings(std::move(settings), has_reply_sounds_);
    // Live monitoring never starts from a stored setting.
    settings.voice.monitor = false;
    return settings;
  };
  std::optional<std::string> rejected;
  if (std::optional<std::string> text = readable_text(files_, p.main)) {
    Result<Settings> read = record::read_text<Settings>(*text);
    if (read.ok()) return prepared(std::move(read).value());
    rejected = std::move(text);
  }
  std::lock_guard lock(save_mutex_);
  if (std::optional<std::string> backup_text = readable_text(files_, p.backup)) {
    Result<Settings> read = record::read_text<Settings>(*backup_text);
    if (read.ok()) {
      Settings settings = prepared(std::move(read).value());
      rejected_text_ = std::move(rejected);
      (void)save_locked(settings, &*backup_text);
      return settings;
    }
    if (!rejected) rejected = std::move(backup_text);
  }
  rejected_text_ = std::move(rejected);
  return sanitize_settings(default_settings(), has_reply_sounds_);
}

Result<void> SettingsStore::save_settings(const Settings& settings) {
  std::lock_guard lock(save_mutex_);
  return save_locked(settings, nullptr);
}

Result<void> SettingsStore::save_locked(const Settings& settings, const std::string* backup_text) {
  const Paths p = paths();
  auto failed = [](Error cause) { return Error("The settings could not be saved").because(cause); };
  if (Result<void> created = files_.create_folders(p.folder); !created.ok()) {
    return failed(created.take_error());
  }
  // A settings file no load could read is kept aside before the backup copy replaces it.
  if (rejected_text_ &&
      files_.write(p.rejected, *rejected_text_, platform::Durability::synced).ok()) {
    rejected_text_.reset();
  }
  const std::string text = record::to_pretty(settings);
  // A value the file cannot hold (a number that is not finite is written as null) would make the
  // next load refuse the file; such a record is refused here instead.
  if (Result<Settings> reread = record::read_text<Settings>(text); !reread.ok()) {
    return failed(
        Error("a setting holds a value the settings file cannot keep").because(reread.error()));
  }
  if (Result<void> written = files_.write(p.temporary, text, platform::Durability::synced);
      !written.ok()) {
    return failed(written.take_error());
  }
  if (files_.exists(p.main)) {
    (void)files_.copy(p.main, p.backup, platform::AtTarget::replace);
  }
  Result<platform::RenameOutcome> moved =
      files_.rename(p.temporary, p.main, platform::AtTarget::replace);
  if (!moved.ok() || *moved != platform::RenameOutcome::renamed) {
    // The copy above has put the refused settings file over the good backup; put it back in
    // place, since a rename may fail again.
    if (backup_text) (void)files_.write(p.backup, *backup_text, platform::Durability::synced);
    return failed(moved.ok() ? Error("The settings file is on another volume")
                             : moved.take_error());
  }
  if (Result<void> synced = files_.sync_folder(p.folder); !synced.ok()) {
    return failed(synced.take_error());
  }
  return {};
}

}  // namespace quenda::records
