#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/json/record.hpp"

namespace quenda::records {

// One file of a release.
struct FileEntry {
  std::string path;  // relative to the install folder
  std::uint64_t size = 0;
  std::string sha256;  // hexadecimal; also names the file's object on the endpoint

  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

inline const auto& declaration(record::of<FileEntry>) {
  static const auto fields = record::with_required_keys<FileEntry>(
      "FileEntry", record::field("path", &FileEntry::path), record::field("size", &FileEntry::size),
      record::field("sha256", &FileEntry::sha256));
  return fields;
}

// The signed release description "latest.json".
struct Manifest {
  std::string version;
  std::string date;
  std::vector<std::string> notes;
  std::vector<FileEntry> files;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

inline const auto& declaration(record::of<Manifest>) {
  static const auto fields = record::with_required_keys<Manifest>(
      "Manifest", record::field("version", &Manifest::version),
      record::field("date", &Manifest::date).when_missing(""),
      record::field("notes", &Manifest::notes).when_missing({}),
      record::field("files", &Manifest::files));
  return fields;
}

// The install plan "plan.json" the update helper carries out.
struct Plan {
  std::string dest;
  std::string staging;
  std::string version;
  std::uint64_t size_kb = 0;
  std::vector<std::string> all_files;
  std::vector<FileEntry> changed;
  std::uint32_t pid = 0;  // the process that must exit before files are swapped

  friend bool operator==(const Plan&, const Plan&) = default;
};

inline const auto& declaration(record::of<Plan>) {
  static const auto fields = record::with_required_keys<Plan>(
      "Plan", record::field("dest", &Plan::dest), record::field("staging", &Plan::staging),
      record::field("version", &Plan::version), record::field("size_kb", &Plan::size_kb),
      record::field("all_files", &Plan::all_files), record::field("changed", &Plan::changed),
      record::field("pid", &Plan::pid));
  return fields;
}

// The compact text of "plan.json"; a folder path that is not UTF-8 text cannot be written.
Result<std::string> write_plan_json(const Plan& plan);

// The update helper's result "result.json".
struct Outcome {
  bool ok = false;
  std::string version;
  std::string message;

  friend bool operator==(const Outcome&, const Outcome&) = default;
};

inline const auto& declaration(record::of<Outcome>) {
  static const auto fields = record::with_required_keys<Outcome>(
      "Outcome", record::field("ok", &Outcome::ok), record::field("version", &Outcome::version),
      record::field("message", &Outcome::message));
  return fields;
}

// The self-updater's state as the UI sees it.
struct UpdateStatus {
  std::string state;
  std::string current;
  std::string latest;
  std::vector<std::string> notes;
  std::string date;
  std::uint64_t download_bytes = 0;
  std::uint64_t done_bytes = 0;
  std::string message;
  bool can_install = false;

  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

inline const auto& declaration(record::of<UpdateStatus>) {
  using U = UpdateStatus;
  static const auto fields = record::with_required_keys<U>(
      "UpdateStatus", record::field("state", &U::state), record::field("current", &U::current),
      record::field("latest", &U::latest), record::field("notes", &U::notes),
      record::field("date", &U::date), record::field("downloadBytes", &U::download_bytes),
      record::field("doneBytes", &U::done_bytes), record::field("message", &U::message),
      record::field("canInstall", &U::can_install));
  return fields;
}

}  // namespace quenda::records
