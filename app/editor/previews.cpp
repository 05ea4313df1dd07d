/*
 * Prepares what the editor needs to open a clip: a playable picture file, one sound file per audio
 * track, and a JSON object that joins them with the probe and stored metadata. load_editor_clip
 * probes first, then has the stems copied on a second thread while the calling thread makes the
 * preview. The preview tries the cheapest way first: the clip itself, a stream copy, then a
 * re-encode. Cached files are made under a lock, as work files that are renamed when ffmpeg
 * succeeds, so a file under its final name counts as finished.
 */
#include "app/editor/previews.hpp"

#include <future>
#include <thread>

#include "common/json/record.hpp"

namespace quenda::editor {

namespace fs = std::filesystem;

namespace {

// Tried in this order by make_proxy, with the software encoder as the last resort.
constexpr const char* proxy_encoders[] = {"h264_nvenc", "h264_amf", "h264_qsv", "libx264"};

// Runs FFmpeg to its end; true when it exited with 0 and its work file took the final name.
bool make_cache_file(Editor& editor, std::vector<std::string> arguments, const fs::path& work,
                     const fs::path& final_file) {
  auto status = editor.tools.wait(editor.tools.ffmpeg_path(), std::move(arguments));
  if (!status || !status->success()) return false;
  return editor.tools.files().rename(work, final_file, platform::AtTarget::replace).ok();
}

std::optional<std::string> make_remux(Editor& editor, std::string_view path) {
  const fs::path out = editor.cache_file(editor.tools.cache_key(path) + "_remux.mp4");
  // Taken before the look, so a second request for this clip waits and then finds the copy.
  auto held = editor.locks.hold(out.native());
  if (editor.tools.files().exists(out)) return path_text(out);
  const fs::path work = work_file_for(out);
  // Stream copying moves the packets without decoding, so it is quick but fails for a codec MP4
  // cannot hold; the caller then falls back to the proxy. The faststart flag puts the index ahead
  // of the media, so a player need not read to the end first.
  if (make_cache_file(
          editor,
          media::ffmpeg_arguments({"-i", media::local_media_argument(path), "-map", "0:v:0", "-an",
                                   "-c", "copy", "-movflags", "+faststart", "-y", work.native()}),
          work, out)) {
    return path_text(out);
  }
  return std::nullopt;
}

// Scales down but never up: 1920x1080 becomes 1280x720, and a 640-wide clip keeps its width. At 30
// fps, -g 60 puts keyframes at most two seconds apart, which keeps seeking short.
std::vector<std::string> proxy_arguments(std::string_view path, const std::string& encoder,
                                         const fs::path& work) {
  std::vector<std::string> arguments =
      media::ffmpeg_arguments({"-i", media::local_media_argument(path), "-map", "0:v:0", "-an",
                               "-vf", "scale='min(1280,iw)':-2,fps=30", "-c:v", encoder, "-b:v",
                               "6M", "-g", "60", "-pix_fmt", "yuv420p"});
  // Preset names differ between encoders: p1 is known to NVENC and ultrafast to libx264. The other
  // two run with their own default.
  if (encoder.ends_with("nvenc")) {
    arguments.insert(arguments.end(), {"-preset", "p1"});
  } else if (encoder == "libx264") {
    arguments.insert(arguments.end(), {"-preset", "ultrafast"});
  }
  arguments.insert(arguments.end(), {"-movflags", "+faststart", "-y", work.native()});
  return arguments;
}

std::optional<std::string> make_proxy(Editor& editor, std::string_view path) {
  const fs::path out = editor.cache_file(editor.tools.cache_key(path) + "_proxy.mp4");
  auto held = editor.locks.hold(out.native());
  if (editor.tools.files().exists(out)) return path_text(out);
  const fs::path work = work_file_for(out);
  // An encoder the machine lacks shows up as a failed run, so the loop simply goes on. The lock
  // stays held across the attempts because they share one work file.
  for (const char* encoder : proxy_encoders) {
    // A failed work file is left for the next rung to overwrite.
    if (make_cache_file(editor, proxy_arguments(path, encoder, work), work, out)) {
      return path_text(out);
    }
  }
  return std::nullopt;
}

// An audio track's number, as used in ffmpeg's 0:a:N, and the cache file its copy goes to.
struct Stem {
  std::uint64_t track;
  fs::path file;
};

// An entry without a usable index counts as track 0.
std::uint64_t track_number(const json::Value& entry) {
  const json::Value* index = entry.find("index");
  return index && index->is_unsigned() ? index->as_unsigned() : 0;
}

bool is_opus(const json::Value& entry) {
  const json::Value* codec = entry.find("codec");
  return codec && codec->is_string() && codec->as_string() == "opus";
}

std::vector<Stem> stems_of(Editor& editor, const json::Value& probe, const std::string& key) {
  std::vector<Stem> stems;
  const json::Value* audio = probe.find("audio");
  if (!audio || !audio->is_array()) return stems;
  for (const json::Value& entry : audio->as_array()) {
    const std::uint64_t track = track_number(entry);
    // The packets are copied as they are, so the container must suit the codec: WebM for Opus, M4A
    // for the rest. peak_input in peaks.cpp looks for these same two extensions.
    const char* extension = is_opus(entry) ? "webm" : "m4a";
    stems.push_back(
        {track, editor.cache_file(key + "_a" + std::to_string(track) + "." + extension)});
  }
  return stems;
}

void extract_missing(Editor& editor, std::string_view path, const std::vector<Stem>& missing) {
  std::vector<std::string> arguments = {"-i", media::local_media_argument(path)};
  // One ffmpeg run reads the clip once and writes a file per missing stem. Output options apply
  // just to the next file named, so they are repeated for each.
  for (const Stem& stem : missing) {
    arguments.insert(arguments.end(), {"-map", "0:a:" + std::to_string(stem.track), "-c", "copy",
                                       "-vn", "-y", work_file_for(stem.file).native()});
  }
  auto status =
      editor.tools.wait(editor.tools.ffmpeg_path(), media::ffmpeg_arguments(std::move(arguments)));
  // There is one exit status for the whole run, so a single bad track discards the work files of
  // the others as well.
  const bool made = status && status->success();
  for (const Stem& stem : missing) {
    const fs::path work = work_file_for(stem.file);
    if (made && editor.tools.files().rename(work, stem.file, platform::AtTarget::replace)) {
      continue;
    }
    (void)editor.tools.files().remove(work);
  }
}

}  // namespace

std::optional<std::string> make_preview_copy(Editor& editor, std::string_view path,
                                             bool force_proxy) {
  if (!force_proxy) {
    // An MP4 or MOV is handed back as it is, with no cache entry. force_proxy skips both this and
    // the stream copy.
    const std::string extension = lower_extension(fs::path(path));
    if (extension == "mp4" || extension == "mov") return std::string(path);
    if (auto remux = make_remux(editor, path)) return remux;
  }
  return make_proxy(editor, path);
}

std::vector<std::string> extract_audio_stems(Editor& editor, std::string_view path) {
  auto probe = editor.probes.probe_clip(path);
  if (!probe) return {};
  const std::string key = editor.tools.cache_key(path);
  const std::vector<Stem> stems = stems_of(editor, *probe, key);
  {
    // Two loads of one clip extract its stems once.
    auto held = editor.locks.hold(key + "_stems");
    std::vector<Stem> missing;
    for (const Stem& stem : stems) {
      if (!editor.tools.files().exists(stem.file)) missing.push_back(stem);
    }
    // With nothing missing there would be no output to name, and ffmpeg treats that as an error.
    if (!missing.empty()) extract_missing(editor, path, missing);
  }
  std::vector<std::string> files;
  // Looks on disk again instead of trusting the run, and keeps one entry per track so that
  // positions still match the probe: if the second of three failed, the result is path, "", path.
  for (const Stem& stem : stems) {
    files.push_back(editor.tools.files().exists(stem.file) ? path_text(stem.file) : "");
  }
  return files;
}

Result<json::Value> load_editor_clip(Editor& editor, std::string_view path, bool force_proxy) {
  auto probe = editor.probes.probe_clip(path);
  // Nothing to copy from a file that cannot be read.
  if (!probe) return Error("Could not read this clip");
  // The thread uses `editor` by reference. That holds even if the preview throws, because a future
  // from std::async waits for its thread when destroyed.
  auto stems_job = std::async(std::launch::async, [&editor, copy = std::string(path)] {
    return extract_audio_stems(editor, copy);
  });
  // Runs beside the stems without waiting for them, as the two take locks of different names.
  std::optional<std::string> video = make_preview_copy(editor, path, force_proxy);
  std::vector<std::string> stems = stems_job.get();
  json::Array stem_values(stems.begin(), stems.end());
  json::Value meta;
  // A clip the index does not know keeps the default value here.
  if (auto found = editor.index.clip_meta(path)) meta = record::to_value(*found);
  // Stays 0 when the file's details cannot be read.
  std::uint64_t size = 0;
  if (auto info = editor.tools.files().info(fs::path(path))) size = info->size_bytes;
  return json::Value(json::Object{
      {"meta", std::move(meta)},
      {"path", std::string(path)},
      {"probe", std::move(*probe)},
      {"size", size},
      {"stems", std::move(stem_values)},
      {"video", video ? json::Value(*video) : json::Value()},
  });
}

}  // namespace quenda::editor
