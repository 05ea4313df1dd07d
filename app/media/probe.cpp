/*
 * Turns ffprobe's JSON into short clip records and keeps them in a cache that several threads
 * share. A lookup loads the saved records once, then answers from memory, waits for a thread that
 * is probing the same key, or runs ffprobe itself and wakes the waiting threads. One mutex guards
 * the records, the keys in progress and the unsaved flag. A batch spreads its lookups over worker
 * threads and saves after they have joined.
 */
#include "app/media/probe.hpp"

#include <charconv>
#include <cmath>
#include <thread>
#include <utility>

#include "common/json/parse.hpp"
#include "common/json/write.hpp"

namespace quenda::media {

namespace {

using json::finite_or_null;
using json::Value;

// A decimal number as text, read whole ("12.5", "+3", "1e3", "inf"); nothing otherwise.
std::optional<double> read_decimal(std::string_view text) {
  // from_chars takes no leading "+", so one is dropped. The look at the next character keeps "+-3"
  // from being read as -3.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') {
    text.remove_prefix(1);
  }
  double value = 0;
  const char* end = text.data() + text.size();
  auto [stop, failed] = std::from_chars(text.data(), end, value);
  // A number with something after it, such as "12.5s", is refused, and so is one out of range.
  if (failed != std::errc() || stop != end) return std::nullopt;
  return value;
}

// "30000/1001" as 29.97...; a text without "/" is a numerator alone.
double read_rate(std::string_view text) {
  std::string_view numerator = text;
  std::string_view denominator = "1";
  if (auto slash = text.find('/'); slash != std::string_view::npos) {
    numerator = text.substr(0, slash);
    denominator = text.substr(slash + 1);
    // Only the first two parts count: "30/1/5" is read as 30/1.
    if (auto second = denominator.find('/'); second != std::string_view::npos) {
      denominator = denominator.substr(0, second);
    }
  }
  // An unreadable top counts as 0 and an unreadable bottom as 1, so "N/A" gives 0/1 = 0 and "25/x"
  // gives 25. "0/0" gives 0 rather than NaN.
  const double top = read_decimal(numerator).value_or(0);
  const double bottom = read_decimal(denominator).value_or(1);
  return bottom == 0 ? 0 : top / bottom;
}

// An unsigned decimal integer with an optional leading "+"; nothing for anything else.
std::optional<std::uint64_t> read_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Only digits are left here, so the parse can fail only by overflow: 18446744073709551616 gives
  // nothing, not a wrapped value.
  std::uint64_t value = 0;
  auto [stop, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failed != std::errc() || stop != text.data() + text.size()) return std::nullopt;
  return value;
}

// Takes a null object, so a caller can pass on the result of an earlier lookup unchecked. The
// returned pointer points into the object and lasts no longer than it does.
const std::string* text_member(const Value* object, std::string_view key) {
  const Value* member = object ? object->find(key) : nullptr;
  return member && member->is_string() ? &member->as_string() : nullptr;
}

// A missing key becomes null, so a record has the same keys whatever ffprobe left out.
Value copy_or_null(const Value& object, std::string_view key) {
  const Value* member = object.find(key);
  return member ? *member : Value();
}

double stream_rate(const Value& stream, std::string_view key) {
  const std::string* text = text_member(&stream, key);
  return read_rate(text ? std::string_view(*text) : "0/1");
}

Value bitrate_of(const Value& stream, const Value* format) {
  // The stream's own rate goes before the container's. A text that does not parse, such as "N/A",
  // moves on to the next holder.
  for (const Value* holder : {&stream, format}) {
    if (const std::string* text = text_member(holder, "bit_rate")) {
      if (auto bits = read_unsigned(*text)) return *bits;
    }
  }
  return Value();
}

Value video_entry(const Value& stream, const Value* format) {
  double fps = stream_rate(stream, "avg_frame_rate");
  // Written as a negation so that NaN also falls back to the other rate.
  if (!(fps > 0)) fps = stream_rate(stream, "r_frame_rate");
  // Keys stand in sorted order, as the record promises. The rate keeps two decimals: 30000/1001
  // times 100 is 2997.003, rounded 2997, so 29.97.
  return json::Object{
      {"bitrate", bitrate_of(stream, format)},
      {"codec", copy_or_null(stream, "codec_name")},
      {"fps", finite_or_null(std::round(fps * 100) / 100)},
      {"height", copy_or_null(stream, "height")},
      {"width", copy_or_null(stream, "width")},
  };
}

std::string track_title(const Value& stream) {
  const Value* tags = stream.find("tags");
  const std::string* title = nullptr;
  for (std::string_view key : {"title", "name", "handler_name"}) {
    // The first key that holds a text wins, even an empty one: title "" beside name "n" gives "".
    if ((title = text_member(tags, key))) break;
  }
  // MP4 muxers write a generic handler name where the track has no name of its own.
  if (!title || title->find("SoundHandler") != std::string::npos) return "";
  return *title;
}

Value audio_entry(const Value& stream, std::size_t index) {
  return json::Object{
      {"channels", copy_or_null(stream, "channels")},
      {"codec", copy_or_null(stream, "codec_name")},
      {"index", index},
      {"title", track_title(stream)},
  };
}

}  // namespace

ClipProbe probe_from_ffprobe(const Value& output) {
  const Value* format = output.find("format");
  double duration = 0;
  if (const std::string* text = text_member(format, "duration")) {
    duration = read_decimal(*text).value_or(0);
  }
  Value video;
  json::Array audio;
  const Value* streams = output.find("streams");
  if (streams && streams->is_array()) {
    for (const Value& stream : streams->as_array()) {
      const std::string* type = text_member(&stream, "codec_type");
      if (!type) continue;
      // The first video stream is taken. video_entry returns an object, so `video` is no longer
      // null and later video streams are skipped.
      if (*type == "video" && video.is_null()) {
        video = video_entry(stream, format);
      } else if (*type == "audio") {
        // The size before the push is the number among the audio streams: for video, audio, audio
        // it gives 0 and 1, not the stream numbers 1 and 2.
        audio.push_back(audio_entry(stream, audio.size()));
      }
    }
  }
  return json::Object{
      {"audio", std::move(audio)},
      {"duration", finite_or_null(duration)},
      {"video", std::move(video)},
  };
}

void ProbeCache::load_once() {
  // Threads that arrive during the load wait for it. A missing or unreadable file leaves the cache
  // empty and still counts as loaded, so it is not read again.
  std::call_once(loaded_, [this] {
    auto text = tools_.files().read(tools_.cache_dir() / "probe.json");
    if (!text) return;
    auto parsed = json::parse(*text);
    if (!parsed || !parsed->is_object()) return;
    std::lock_guard lock(mutex_);
    for (const auto& member : parsed->as_object())
      probes_.emplace(member.key, member.value);
  });
}

ProbeCache::~ProbeCache() {
  save_if_changed();
}

void ProbeCache::save_if_changed() {
  // std::mutex is not recursive, so this must not be called with the lock held; save() expects it
  // held.
  std::lock_guard lock(mutex_);
  if (unsaved_) save();
}

void ProbeCache::save() {
  unsaved_ = false;
  std::vector<json::Member> members;
  members.reserve(probes_.size());
  for (const auto& [key, probe] : probes_)
    members.push_back({key, probe});
  std::string text = json::to_compact(json::Object(std::move(members)));
  (void)tools_.files().write(tools_.cache_dir() / "probe.json", text,
                             platform::Durability::buffered);
}

std::optional<ClipProbe> ProbeCache::probe_clip(std::string_view path) {
  auto probe = probe_unsaved(path);
  save_if_changed();
  return probe;
}

namespace {

std::optional<ClipProbe> run_ffprobe(const MediaTools& tools, std::string_view path) {
  auto run = tools.capture(tools.ffprobe_path(),
                           ffprobe_arguments({"-print_format", "json", "-show_format",
                                              "-show_streams", local_media_argument(path)}));
  if (!run) return std::nullopt;
  auto output = json::parse(run->output);
  if (!output) return std::nullopt;
  // A file ffprobe cannot open still gives "{}", with a failing exit: that is no record, and
  // caching it would hide the file once it appears.
  if (!run->status.success() && !output->find("format")) return std::nullopt;
  return probe_from_ffprobe(*output);
}

}  // namespace

std::optional<ClipProbe> ProbeCache::probe_unsaved(std::string_view path) {
  load_once();
  const std::string key = tools_.cache_key(path);
  {
    // A file another listing probes now is waited for: the page lists the library again at every
    // change, and each listing probed the new files anew.
    std::unique_lock lock(mutex_);
    // The wait gives up the lock. The lookup after it is needed: if the other thread's probe
    // failed, nothing is stored and this thread probes the file itself.
    probed_.wait(lock, [&] { return !probing_.contains(key); });
    if (auto found = probes_.find(key); found != probes_.end()) return found->second;
    // Marked under the same lock as the lookup, so no second thread can slip in between and start
    // ffprobe for the key.
    probing_.insert(key);
  }
  std::optional<ClipProbe> probe = run_ffprobe(tools_, path);
  {
    std::lock_guard lock(mutex_);
    if (probe) {
      probes_.insert_or_assign(key, *probe);
      unsaved_ = true;
    }
    // Done after a failed probe too, or threads waiting for this key would wait forever.
    probing_.erase(key);
  }
  // Wakes all, since the waiting threads may be after different keys.
  probed_.notify_all();
  return probe;
}

std::vector<std::optional<ClipProbe>> probe_all(ProbeCache& cache,
                                                const std::vector<std::string>& paths,
                                                int workers) {
  std::mutex pending_mutex;
  std::size_t pending = paths.size();  // the items left are positions 0 .. pending-1
  std::mutex results_mutex;
  std::vector<std::optional<ClipProbe>> results(paths.size());
  auto work = [&] {
    for (;;) {
      std::size_t position;
      {
        std::lock_guard lock(pending_mutex);
        if (pending == 0) return;
        position = --pending;
      }
      auto probe = cache.probe_unsaved(paths[position]);
      std::lock_guard lock(results_mutex);
      results[position] = std::move(probe);
    }
  };
  std::vector<std::jthread> threads;
  for (int i = 0; i < workers; ++i)
    threads.emplace_back(work);
  // Destroying a jthread joins it. This has to come before the save and the return, as the workers
  // use this function's locals by reference.
  threads.clear();
  // A crash loses at most this batch's probes, which the next listing makes again.
  cache.save_if_changed();
  return results;
}

}  // namespace quenda::media
