/*
 * Keeps one record for each clip in memory, under a key made from its path, and mirrors the whole
 * map to one JSON file. The file is loaded once, on first use; if the strict reader refuses it, it
 * is read again entry by entry, so that one bad entry does not cost the others. Changes are made
 * under the mutex, and the file is rewritten before the mutex is released. A file that could not
 * be read in full sets a flag, which makes the next save move it aside before writing a new one.
 */
#include "app/library/clip_index.hpp"

#include <algorithm>
#include <chrono>

#include "common/json/parse.hpp"
#include "common/json/record.hpp"
#include "common/json/write.hpp"
#include "common/log.hpp"
#include "common/text_case.hpp"
#include "platform/paths.hpp"

namespace quenda::library {

namespace fs = std::filesystem;

std::string clip_key(std::string_view path) {
  return platform::path_key(fs::path(path));
}

// Takes the last tag of any kind, so only the newest cut is peeled off: "Clip_trimmed_1_discord_2"
// gives "clip_trimmed_1". The result is in lower case and has to be compared with lower-case
// stems. A stem that starts with its only tag gives an empty string, not nullopt.
std::optional<std::string> cut_source_stem(std::string_view stem) {
  const std::string lower = lower_case(stem);
  std::optional<std::size_t> cut_at;
  for (std::string_view tag : {"_trimmed_", "_discord_", "_messenger_"}) {
    if (auto at = lower.rfind(tag); at != std::string::npos) {
      cut_at = std::max(cut_at.value_or(0), at);
    }
  }
  if (!cut_at) return std::nullopt;
  return lower.substr(0, *cut_at);
}

// The prefixes are matched with their case, so "replay_1" is "unknown", while a bare "Replay_"
// counts as a replay.
std::string clip_mode_from_name(std::string_view stem) {
  if (stem.size() > 9 && stem.starts_with("Recording_")) return "recording";
  if (stem.size() < 7) return "unknown";
  if (stem.starts_with("Replay_")) return "replay";
  return "unknown";
}

std::uint64_t unix_seconds_now() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

namespace {

// The index object of "clips.json": clip key to record. Nothing for anything else.
std::optional<std::unordered_map<std::string, ClipMeta>> parse_index(std::string_view text) {
  json::TextReader reader(text);
  json::TextReader::Form form;
  if (!reader.open_record(form, "a map") || form != json::TextReader::Form::object) {
    return std::nullopt;
  }
  std::unordered_map<std::string, ClipMeta> clips;
  for (bool first = true;; first = false) {
    std::string_view key_view;
    auto step = reader.next_key(first, key_view);
    if (step == json::TextReader::Step::end) break;
    if (step == json::TextReader::Step::refused) return std::nullopt;
    // Copied before the reader moves on to the value, so the key does not depend on how long the
    // view stays valid.
    std::string key(key_view);
    ClipMeta meta;
    // One bad entry refuses the whole text here; load_once then falls back to readable_entries.
    if (!reader.read_colon() || !record::read_from(reader, meta)) return std::nullopt;
    // When a key is repeated, the later record wins.
    clips.insert_or_assign(std::move(key), std::move(meta));
  }
  if (!reader.finish()) return std::nullopt;
  return clips;
}

// The entries of an index object one by one: an entry that is no record is logged and left
// out. Nothing when the text is no JSON object.
std::optional<std::unordered_map<std::string, ClipMeta>> readable_entries(std::string_view text,
                                                                          bool& dropped) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  std::unordered_map<std::string, ClipMeta> clips;
  for (const json::Member& member : parsed->as_object()) {
    auto meta = record::read_value<ClipMeta>(member.value);
    if (meta) {
      clips.insert_or_assign(member.key, std::move(*meta));
      continue;
    }
    // Set only when an entry is lost; otherwise the caller's value stays as it was.
    dropped = true;
    log::warning("The clip index entry " + platform::quoted(fs::path(member.key)) +
                 " was dropped: " + meta.error().text());
  }
  return clips;
}

}  // namespace

ClipIndex::ClipIndex(platform::Files& files, fs::path clips_json,
                     std::function<std::uint64_t()> now)
    : files_(files), clips_json_(std::move(clips_json)), now_(std::move(now)) {}

void ClipIndex::load_once() {
  // The load fills clips_ without taking mutex_. call_once holds other callers back until it has
  // finished, so load_once has to come before any use of clips_.
  std::call_once(loaded_, [this] {
    auto text = files_.read(clips_json_);
    if (!text) {
      // A missing file is the normal first start with an empty index. Only a file that exists but
      // cannot be read is marked for keeping.
      unreadable_on_disk_ = files_.exists(clips_json_);
      return;
    }
    std::string_view json_text = *text;
    // Some editors save UTF-8 with a byte-order mark.
    if (json_text.starts_with("\xEF\xBB\xBF")) json_text.remove_prefix(3);
    auto clips = parse_index(json_text);
    // The file that held the dropped entries is kept aside before the first save replaces it.
    if (!clips) clips = readable_entries(json_text, unreadable_on_disk_);
    // Text that is no JSON object at all, such as an empty file, leaves the index empty and is
    // kept aside too.
    if (!clips) {
      unreadable_on_disk_ = true;
      return;
    }
    clips_ = std::move(*clips);
  });
}

bool ClipIndex::move_unreadable_aside() {
  fs::path aside = clips_json_;
  aside += ".bad";
  // Tries ".bad", then ".bad.2" up to ".bad.99". If all are taken, the rename below fails rather
  // than replacing an earlier copy.
  for (int attempt = 2; files_.exists(aside) && attempt < 100; ++attempt) {
    aside = clips_json_;
    aside += ".bad." + std::to_string(attempt);
  }
  auto moved = files_.rename(clips_json_, aside, platform::AtTarget::keep_and_fail);
  // A file that is gone by now needs no keeping.
  return (moved && *moved == platform::RenameOutcome::renamed) || !files_.exists(clips_json_);
}

// Expects the caller to hold mutex_, as it reads clips_ and may change the flag.
void ClipIndex::save() {
  if (unreadable_on_disk_) {
    // Until the unreadable file is safe, it is not overwritten: the user may still mend it.
    if (!move_unreadable_aside()) {
      log::warning("The clip index was not saved: the unreadable " + platform::quoted(clips_json_) +
                   " could not be moved aside");
      return;
    }
    // Cleared only after the move has worked, so a failed move is tried again at the next save.
    unreadable_on_disk_ = false;
  }
  std::string text = "{";
  bool first = true;
  for (const auto& [key, meta] : clips_) {
    if (!first) text += ',';
    first = false;
    json::write_string(text, key);
    text += ':';
    record::write_compact(meta, text);
  }
  text += '}';
  // The records stay in memory and the next change saves them again.
  Result<void> saved = files_.create_folders(clips_json_.parent_path());
  if (saved.ok()) saved = files_.replace_atomically(clips_json_, text);
  if (!saved.ok()) log::warning("The clip index was not saved: " + saved.error().text());
}

// Returns a copy, which stays valid after the lock is released and other calls change the index.
std::optional<ClipMeta> ClipIndex::clip_meta(std::string_view path) {
  load_once();
  std::lock_guard lock(mutex_);
  if (auto found = clips_.find(clip_key(path)); found != clips_.end()) return found->second;
  return std::nullopt;
}

void ClipIndex::store(std::string_view path, ClipMeta meta) {
  load_once();
  std::lock_guard lock(mutex_);
  clips_.insert_or_assign(clip_key(path), std::move(meta));
  save();
}

void ClipIndex::update(std::string_view path, const std::function<void(ClipMeta&)>& change) {
  load_once();
  std::lock_guard lock(mutex_);
  // An unknown path gets an empty record first, which is then saved. `change` runs with mutex_
  // held, so it must not call the index again.
  change(clips_[clip_key(path)]);
  save();
}

void ClipIndex::remove(std::string_view path) {
  load_once();
  std::lock_guard lock(mutex_);
  clips_.erase(clip_key(path));
  save();
}

// A cut written to a new file gets its own record and is listed in the source's record; a cut over
// the source changes that record in place. An unknown source is treated as an empty record and is
// stored as well.
void ClipIndex::record_cut(std::string_view source, std::string_view output,
                           std::vector<std::string> tracks, double start, double end) {
  load_once();
  std::lock_guard lock(mutex_);
  const std::string source_key = clip_key(source);
  const std::string output_key = clip_key(output);
  ClipMeta meta;
  if (auto found = clips_.find(source_key); found != clips_.end()) meta = found->second;

  std::vector<records::Event> events;
  for (const auto& event : meta.events) {
    // Both ends are inclusive and times are moved to the cut's start: for a cut from 10 to 25, an
    // event at 12.5 becomes 2.5, one at 25 becomes 15 and one at 30 is dropped.
    if (start <= event.t && event.t <= end)
      events.push_back({event.t - start, event.kind, event.label});
  }

  if (source_key != output_key) {
    ClipMeta cut;
    cut.game = meta.game;
    cut.game_name = meta.game_name;
    cut.mode = meta.mode;
    cut.scanned = meta.scanned;
    cut.scan_version = meta.scan_version;
    cut.tracks = std::move(tracks);
    cut.cut_from = std::string(source);
    cut.cut_range = {start, end};
    cut.events = std::move(events);
    cut.saved_at = now_();
    // Cutting to the same output again would list it twice, so the old mention is removed first.
    // Keys are compared because the list holds paths as they were given.
    std::erase_if(meta.cuts, [&](const std::string& path) { return clip_key(path) == output_key; });
    meta.cuts.emplace_back(output);
    clips_.insert_or_assign(output_key, std::move(cut));
  } else {
    meta.tracks = std::move(tracks);
    meta.trimmed = true;
    meta.events = std::move(events);
  }
  // Both records are in the map before the single save, so they reach the file together.
  clips_.insert_or_assign(source_key, std::move(meta));
  save();
}

void ClipIndex::prune(std::string_view folder) {
  load_once();
  std::string prefix = clip_key(folder);
  constexpr char separator = static_cast<char>(fs::path::preferred_separator);
  // Strips trailing separators and adds exactly one, so "/clips" and "/clips//" both give
  // "/clips/". Without it, "/clips2/a.mkv" would count as inside "/clips".
  while (!prefix.empty() && prefix.back() == separator)
    prefix.pop_back();
  prefix += separator;
  std::lock_guard lock(mutex_);
  // On this platform a key is the path itself, so asking for it is asking for the file.
  const auto removed = std::erase_if(clips_, [&](const auto& entry) {
    // The prefix is tested first, so the disk is asked only about clips inside the folder, and
    // records elsewhere stay even if their files are gone.
    return entry.first.starts_with(prefix) && !files_.exists(fs::path(entry.first));
  });
  if (removed > 0) save();
}

}  // namespace quenda::library
