/*
 * Maps the update records to and from JSON and writes a plan as compact text. For each record a
 * declaration pairs JSON keys with members, and a record_codec overload, chosen by the record::of
 * tag, hands out the codec for that type. The declarations are static to this source file, so code
 * elsewhere goes through record_codec.
 */
#include "app/settings/update_records.hpp"

#include "common/json/utf8.hpp"

namespace quenda::records {

// Sanitising changes a string only if it holds invalid UTF-8, so a difference means JSON could not
// carry the path exactly. The plan is refused then, because a path with replaced bytes would name
// a different folder.
Result<std::string> write_plan_json(const Plan& plan) {
  for (const std::string* path : {&plan.dest, &plan.staging}) {
    if (json::sanitize_utf8(*path) != *path) {
      return Error("path contains invalid UTF-8 characters");
    }
  }
  return record::to_compact(plan);
}

}  // namespace quenda::records

namespace quenda::records {

static const auto& declaration(record::of<FileEntry>) {
  // Built once, on the first call, and kept for the program's life, so the returned reference
  // stays valid.
  static const auto fields = record::with_required_keys<FileEntry>(
      "FileEntry", record::field("path", &FileEntry::path), record::field("size", &FileEntry::size),
      record::field("sha256", &FileEntry::sha256));
  return fields;
}

const record::Codec<FileEntry>& record_codec(record::of<FileEntry>) {
  return record::compiled<FileEntry>;
}

static const auto& declaration(record::of<Manifest>) {
  // A manifest without date or notes is still read, with an empty date and empty notes. Version
  // and files have no such fallback.
  static const auto fields = record::with_required_keys<Manifest>(
      "Manifest", record::field("version", &Manifest::version),
      record::field("date", &Manifest::date).when_missing(""),
      record::field("notes", &Manifest::notes).when_missing({}),
      record::field("files", &Manifest::files));
  return fields;
}

const record::Codec<Manifest>& record_codec(record::of<Manifest>) {
  return record::compiled<Manifest>;
}

static const auto& declaration(record::of<Plan>) {
  // The key strings are the stored format: renaming a member is harmless, but changing a key stops
  // plans written earlier from being read.
  static const auto fields = record::with_required_keys<Plan>(
      "Plan", record::field("dest", &Plan::dest), record::field("staging", &Plan::staging),
      record::field("version", &Plan::version), record::field("size_kb", &Plan::size_kb),
      record::field("all_files", &Plan::all_files), record::field("changed", &Plan::changed),
      record::field("pid", &Plan::pid));
  return fields;
}

const record::Codec<Plan>& record_codec(record::of<Plan>) {
  return record::compiled<Plan>;
}

static const auto& declaration(record::of<Outcome>) {
  // The message has no fallback either, so its key is expected even when ok is true.
  static const auto fields = record::with_required_keys<Outcome>(
      "Outcome", record::field("ok", &Outcome::ok), record::field("version", &Outcome::version),
      record::field("message", &Outcome::message));
  return fields;
}

const record::Codec<Outcome>& record_codec(record::of<Outcome>) {
  return record::compiled<Outcome>;
}

static const auto& declaration(record::of<UpdateStatus>) {
  using U = UpdateStatus;
  // These keys also become the member names of the TypeScript interface that records-cli prints
  // for the pages, so a changed key must be followed there.
  static const auto fields = record::with_required_keys<U>(
      "UpdateStatus", record::field("state", &U::state), record::field("current", &U::current),
      record::field("latest", &U::latest), record::field("notes", &U::notes),
      record::field("date", &U::date), record::field("downloadBytes", &U::download_bytes),
      record::field("doneBytes", &U::done_bytes), record::field("message", &U::message),
      record::field("canInstall", &U::can_install));
  return fields;
}

const record::Codec<UpdateStatus>& record_codec(record::of<UpdateStatus>) {
  return record::compiled<UpdateStatus>;
}

}  // namespace quenda::records
