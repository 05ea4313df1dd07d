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

const record::Codec<FileEntry>& record_codec(record::of<FileEntry>);

// The signed release description "latest.json".
struct Manifest {
  std::string version;
  std::string date;
  std::vector<std::string> notes;
  std::vector<FileEntry> files;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

const record::Codec<Manifest>& record_codec(record::of<Manifest>);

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

const record::Codec<Plan>& record_codec(record::of<Plan>);

// The compact text of "plan.json"; a folder path that is not UTF-8 text cannot be written.
Result<std::string> write_plan_json(const Plan& plan);

// The update helper's result "result.json".
struct Outcome {
  bool ok = false;
  std::string version;
  std::string message;

  friend bool operator==(const Outcome&, const Outcome&) = default;
};

const record::Codec<Outcome>& record_codec(record::of<Outcome>);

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

const record::Codec<UpdateStatus>& record_codec(record::of<UpdateStatus>);

}  // namespace quenda::records
