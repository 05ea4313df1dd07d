#include "app/editor/export.hpp"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

#include "app/editor/frames.hpp"
#include "app/editor/online.hpp"
#include "app/library/clip_list.hpp"
#include "app/library/names.hpp"
#include "common/json/utf8.hpp"
#include "platform/paths.hpp"

namespace quenda::editor {

namespace fs = std::filesystem;

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

bool titled(const TrackChoice& track, std::string_view title) {
  return equals_ignoring_case(track.title, title);
}

std::string local_time_text(std::time_t moment, const char* format) {
  std::tm local{};
  localtime_r(&moment, &local);
  char text[32];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

bool is_stamp(std::string_view text) {
  static constexpr std::string_view shape = "DDDD-DD-DD_DD-DD-DD";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == 'D' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

// The stamp of a saved replay's name, such as "Replay 2025-01-02_10-11-12"; empty without one.
std::string_view save_stamp(std::string_view stem) {
  for (std::size_t i = 0; i + 19 <= stem.size(); ++i) {
    if (is_stamp(stem.substr(i, 19))) return stem.substr(i, 19);
  }
  return {};
}

std::vector<TrackChoice> kept_tracks(const ExportRequest& request) {
  std::vector<TrackChoice> kept;
  for (const TrackChoice& track : request.tracks) {
    if (track.keep) kept.push_back(track);
  }
  return kept;
}

// Adds each source's volume part to `parts`; returns the part that mixes them into `pad`.
std::string labels_then_mix(const std::vector<TrackChoice>& sources, std::string_view pad,
                            std::vector<std::string>& parts) {
  std::string labels;
  for (const TrackChoice& source : sources) {
    const std::string index = std::to_string(source.index);
    parts.push_back("[0:a:" + index + "]volume=" + gain_text(source.gain_db) + "dB[m" + index +
                    "]");
    labels += "[m" + index + "]";
  }
  if (sources.size() == 1) return labels + "alimiter=limit=0.95[" + std::string(pad) + "]";
  return labels + "amix=inputs=" + std::to_string(sources.size()) +
         ":duration=longest:dropout_transition=0:normalize=0,alimiter=limit=0.95[" +
         std::string(pad) + "]";
}

// The audio graph of a chat-service copy: the mix of the sources ending in "[aout]".
std::optional<std::string> online_audio_graph(const std::vector<TrackChoice>& sources) {
  if (sources.empty()) return std::nullopt;
  std::vector<std::string> parts;
  std::string mix = labels_then_mix(sources, "aout", parts);
  parts.push_back(std::move(mix));
  std::string graph;
  for (const std::string& part : parts) {
    if (!graph.empty()) graph += ';';
    graph += part;
  }
  return graph;
}

// Steps of the ordinary export's command line from the graph to the audio codec.
struct AudioPlan {
  std::vector<std::string> graph_parts;
  std::vector<std::string> maps = {"-map", "0:v:0"};
  std::vector<std::string> titles;
  bool reencode = false;
};

AudioPlan plan_audio(const ExportRequest& request, const std::vector<TrackChoice>& kept) {
  AudioPlan plan;
  const std::vector<TrackChoice> sources = mix_sources(kept);
  const bool mixed = (request.layout == "both" || request.layout == "mix") && !sources.empty();
  const bool separate = request.layout != "mix";
  plan.reencode = mixed || std::any_of(kept.begin(), kept.end(), [](const TrackChoice& track) {
                    return std::abs(track.gain_db) > 0.01f;
                  });
  if (mixed) {
    std::vector<std::string> volumes;
    std::string mix = labels_then_mix(sources, "mix", volumes);
    plan.graph_parts = std::move(volumes);
    plan.graph_parts.push_back(std::move(mix));
    plan.maps.insert(plan.maps.end(), {"-map", "[mix]"});
    plan.titles.push_back("Mixed audio");
  }
  if (!separate) return plan;
  for (const TrackChoice& track : kept) {
    if (mixed && titled(track, "mixed audio")) continue;
    const std::string index = std::to_string(track.index);
    if (plan.reencode) {
      plan.graph_parts.push_back("[0:a:" + index + "]volume=" + gain_text(track.gain_db) + "dB[s" +
                                 index + "]");
      plan.maps.insert(plan.maps.end(), {"-map", "[s" + index + "]"});
    } else {
      plan.maps.insert(plan.maps.end(), {"-map", "0:a:" + index});
    }
    plan.titles.push_back(track.title);
  }
  return plan;
}

std::string audio_codec_for(std::string_view extension, const json::Value& probe) {
  if (extension == "webm") return "libopus";
  if (extension == "mkv") {
    const json::Value* audio = probe.find("audio");
    if (audio && audio->is_array() && !audio->as_array().empty()) {
      const json::Value* codec = audio->as_array().front().find("codec");
      if (codec && codec->is_string() && codec->as_string() == "opus") return "libopus";
    }
  }
  return "aac";
}

struct VideoPlan {
  std::string encoder;
  std::string bitrate;
};

VideoPlan precise_video(const json::Value& probe) {
  VideoPlan plan{"h264_nvenc", "20000000"};
  const json::Value* video = probe.find("video");
  if (!video || !video->is_object()) return plan;
  if (const json::Value* codec = video->find("codec"); codec && codec->is_string()) {
    if (codec->as_string() == "hevc") plan.encoder = "hevc_nvenc";
    if (codec->as_string() == "av1") plan.encoder = "av1_nvenc";
  }
  if (const json::Value* bitrate = video->find("bitrate"); bitrate && bitrate->is_unsigned()) {
    plan.bitrate =
        std::to_string(std::clamp<std::uint64_t>(bitrate->as_unsigned(), 2'000'000, 150'000'000));
  }
  return plan;
}

// Whether the precise cut's NVENC encoder may be there: the cached capabilities name its family,
// or none are known yet.
bool may_have_hardware_encoder(const json::Value& caps) {
  if (caps.is_null()) return true;
  const json::Value* vendor = caps.find("vendor");
  return vendor && vendor->is_string() && vendor->as_string() == "nvenc";
}

std::vector<std::string> export_arguments(const ExportRequest& request, const json::Value& probe,
                                          std::string_view extension, double seek, double length,
                                          const AudioPlan& audio, const fs::path& work) {
  std::vector<std::string> arguments = media::ffmpeg_arguments({"-ss", seconds_text(seek)});
  // A fast cut's sound, re-encoded or not, starts at the keyframe with its copied picture, not
  // at the seek aimed past it.
  if (!request.precise) arguments.push_back("-noaccurate_seek");
  arguments.insert(arguments.end(),
                   {"-i", media::local_media_argument(request.input), "-t", seconds_text(length)});
  if (!audio.graph_parts.empty()) {
    std::string graph;
    for (const std::string& part : audio.graph_parts) {
      if (!graph.empty()) graph += ';';
      graph += part;
    }
    arguments.insert(arguments.end(), {"-filter_complex", graph});
  }
  arguments.insert(arguments.end(), audio.maps.begin(), audio.maps.end());
  if (request.precise) {
    const VideoPlan video = precise_video(probe);
    arguments.insert(arguments.end(), {"-c:v", video.encoder, "-b:v", video.bitrate, "-pix_fmt",
                                       "yuv420p", "-preset", "p5"});
  } else {
    arguments.insert(arguments.end(), {"-c:v", "copy"});
  }
  if (audio.titles.empty()) {
    arguments.push_back("-an");
  } else if (audio.reencode) {
    const std::string codec = audio_codec_for(extension, probe);
    arguments.insert(arguments.end(),
                     {"-c:a", codec, "-b:a", codec == "libopus" ? "192k" : "256k"});
  } else {
    arguments.insert(arguments.end(), {"-c:a", "copy"});
    // Copied sound would start at the keyframe before the In point, ahead of the picture.
    if (request.precise) arguments.insert(arguments.end(), {"-copypriorss:a", "0"});
  }
  const bool mp4 = extension == "mp4" || extension == "mov";
  for (std::size_t i = 0; i < audio.titles.size(); ++i) {
    const std::string stream = "-metadata:s:a:" + std::to_string(i);
    arguments.insert(arguments.end(), {stream, "title=" + audio.titles[i]});
    // MP4 keeps no title of a track, only its handler name, which the probe reads back.
    if (mp4) arguments.insert(arguments.end(), {stream, "handler_name=" + audio.titles[i]});
  }
  // A copy keeps the source's times, so they are made to start at 0. The precise cut's picture
  // starts at 0 already, and shifting it there would move it a frame or two off its sound.
  if (!request.precise) arguments.insert(arguments.end(), {"-avoid_negative_ts", "make_zero"});
  if (mp4) arguments.insert(arguments.end(), {"-movflags", "+faststart"});
  arguments.insert(arguments.end(), {"-progress", "pipe:1", "-nostats", "-y",
                                     media::local_media_argument(path_text(work))});
  return arguments;
}

// The name without its leading dots: the clip list leaves hidden files out.
std::string visible(std::string_view name) {
  name.remove_prefix(std::min(name.find_first_not_of('.'), name.size()));
  return std::string(name);
}

// The longest file name, in bytes, of the file systems clips are kept on.
constexpr std::size_t max_name_bytes = 255;
// Room left in a name for the "_{n}" of unique_path.
constexpr std::size_t number_room = 6;

// The start of the text that fits in `bytes`, never cut inside a UTF-8 sequence.
std::string cut_to(std::string text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80)
    --bytes;
  text.resize(bytes);
  return text;
}

// `lead` + `rest` as a name that leaves room for a number and ".extension": the lead (taken
// from the source's name) is shortened when the whole would be too long for a file name.
std::string fitted_name(std::string_view lead, std::string_view rest, std::string_view extension) {
  const std::size_t fixed = rest.size() + number_room + 1 + extension.size();
  return cut_to(std::string(lead), max_name_bytes - std::min(fixed, max_name_bytes)) +
         std::string(rest);
}

Result<void> name_fits(std::string_view stem, std::string_view extension) {
  if (stem.size() + number_room + 1 + extension.size() <= max_name_bytes) return {};
  return Error("The name is too long for a file name: shorten it");
}

// A requested name as a file stem; nothing when it leaves no usable name.
std::optional<std::string> requested_stem(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  std::string stem = visible(library::sanitize_file_name(*name));
  if (stem.empty()) return std::nullopt;
  return stem;
}

// A kept track the source does not have, in the user's words.
std::optional<Error> missing_track(const ExportRequest& request, const json::Value& probe) {
  const json::Value* audio = probe.find("audio");
  const std::size_t count = audio && audio->is_array() ? audio->as_array().size() : 0;
  for (const TrackChoice& track : kept_tracks(request)) {
    if (track.index < count) continue;
    const std::string name = track.title.empty() ? "" : " (\"" + track.title + "\")";
    return Error("Track " + std::to_string(track.index + 1) + name +
                 " is not in this clip: it has " + std::to_string(count) + " audio track" +
                 (count == 1 ? "" : "s"));
  }
  return std::nullopt;
}

// The request's range within the clip's length; an error when nothing of the clip is in it.
Result<void> clamp_to_clip(ExportRequest& request, const json::Value& probe) {
  const json::Value* duration = probe.find("duration");
  const double length = duration && duration->is_number() && duration->as_number().to_double() > 0
                            ? duration->as_number().to_double()
                            : std::numeric_limits<double>::infinity();
  if (request.start >= length || request.end <= 0) {
    const std::string clip =
        std::isfinite(length) ? "0 to " + shortest_text(length) + " s" : "from 0 s";
    return Error("Nothing to export: " + shortest_text(request.start) + " to " +
                 shortest_text(request.end) + " s is outside the clip (" + clip + ")");
  }
  request.start = std::max(request.start, 0.0);
  request.end = std::min(request.end, length);
  return {};
}

bool nearly_full(platform::Files& files, const fs::path& folder) {
  auto free = files.free_space(folder);
  return free && *free < 1024 * 1024;
}

bool holds_nothing(platform::Files& files, const fs::path& path) {
  auto info = files.info(path);
  return !info || info->size_bytes == 0;
}

// Moves the finished file into place: over the source with `overwrite`, else never over a
// file that appeared meanwhile (another free name is picked then).
Result<fs::path> move_into_place(platform::Files& files, const fs::path& work, fs::path output,
                                 bool overwrite, std::string_view stem,
                                 std::string_view extension) {
  static constexpr int retry_ms[] = {40, 80, 120, 160, 200, 240, 280};
  const auto at_target =
      overwrite ? platform::AtTarget::replace : platform::AtTarget::keep_and_fail;
  std::size_t failures = 0;
  for (;;) {
    auto moved = files.rename(work, output, at_target);
    if (moved) return output;
    if (!overwrite && files.exists(output)) {
      output = unique_path(files, output.parent_path(), stem, extension);
      continue;
    }
    if (failures == std::size(retry_ms)) {
      (void)files.remove(work);
      return Error("The clip is in use: " + moved.error().text());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(retry_ms[failures++]));
  }
}

Result<ExportResult> online_export(Editor& editor, const ExportRequest& request,
                                   const OnlineTarget& target, const fs::path& folder,
                                   std::string_view source_stem, const Progress& progress) {
  const std::vector<TrackChoice> sources = mix_sources(kept_tracks(request));
  const std::string id(target.id);
  const auto name = requested_stem(request.name);
  const std::string stem =
      name ? *name + "_" + id
           : fitted_name(visible(source_stem), "_" + id + "_" + local_time_stamp(editor.now()),
                         "mp4");
  if (auto fits = name_fits(stem, "mp4"); !fits) return fits.take_error();
  OnlineEncode encode;
  encode.input = request.input;
  encode.start = request.start;
  encode.length = std::max(request.end - request.start, 0.25);
  encode.audio_graph = online_audio_graph(sources);
  encode.cap = target.cap;
  encode.label = std::string(target.label);
  encode.output = unique_path(editor.tools.files(), folder, stem, "mp4");
  auto encoded = encode_for_online(editor, encode, progress);
  if (!encoded) return encoded.take_error();
  ExportResult result{encode.output, {}};
  if (!sources.empty()) result.titles.push_back("Mixed audio");
  return result;
}

// How far past the keyframe a stream copy's input seek aims. FFmpeg seeks a Matroska input
// whose video has B-frames 3/23 s before the time it is given, so from the keyframe itself it
// lands on the keyframe before; aimed a little past it, every demuxer lands on it, and the
// frames between are still copied.
double copy_slack(const KeyframeStart& keyframe) {
  constexpr double slack = 0.2;
  if (!keyframe.next) return slack;
  return std::min(slack, (*keyframe.next - keyframe.time) / 2);
}

double fast_start(double keyframe_start, double start) {
  return std::isnan(start) ? keyframe_start : std::min(keyframe_start, start);
}

bool is_valorant_clip(const records::ClipMeta& meta, const fs::path& source) {
  return library::is_valorant(meta.game_name) || library::is_valorant(meta.game) ||
         library::is_valorant(source.parent_path().filename().native());
}

}  // namespace

KeyframeStart keyframe_start_of(Editor& editor, const ExportRequest& request) {
  KeyframeStart keyframe;
  for (double time : read_keyframes(editor, request.input)) {
    if (time <= request.start + 0.001) {
      keyframe.time = std::max(keyframe.time, time);
    } else if (!keyframe.next || time < *keyframe.next) {
      keyframe.next = time;
    }
  }
  return keyframe;
}

std::vector<TrackChoice> mix_sources(const std::vector<TrackChoice>& kept) {
  std::vector<TrackChoice> sources = kept;
  const bool something_else = std::any_of(sources.begin(), sources.end(), [](const auto& track) {
    return !titled(track, "mixed audio");
  });
  if (something_else && sources.size() > 1) {
    std::erase_if(sources, [](const auto& track) { return titled(track, "mixed audio"); });
  }
  const bool with_system = std::any_of(sources.begin(), sources.end(),
                                       [](const auto& track) { return titled(track, "system"); });
  if (with_system) {
    std::erase_if(sources, [](const auto& track) {
      return !titled(track, "system") && !titled(track, "microphone") &&
             !titled(track, "mixed audio");
    });
  }
  return sources;
}

std::string highlight_title(const std::vector<records::Event>& events, double start, double end,
                            std::string_view stem, std::string_view local_time) {
  bool ace = false;
  bool ultimate = false;
  std::size_t kills = 0;
  std::size_t abilities = 0;
  for (const records::Event& event : events) {
    if (event.t < start - 0.5 || event.t > end + 0.5) continue;
    ace = ace || event.kind == "ace";
    if (event.kind == "kill") ++kills;
    if (event.kind == "ability") {
      if (event.label == "Ult") {
        ultimate = true;
      } else {
        ++abilities;
      }
    }
  }
  std::string title = "VAL";
  if (ace) title += "_ACE";
  if (kills > 0) title += "_" + std::to_string(kills) + "K";
  if (ultimate) title += "_ULT";
  if (abilities == 1) title += "_1ABILITY";
  if (abilities > 1) title += "_" + std::to_string(abilities) + "ABILITIES";
  const std::string_view stamp = save_stamp(stem);
  title += "_" + std::string(stamp.empty() ? local_time : stamp);
  return title;
}

fs::path unique_path(platform::Files& files, const fs::path& folder, std::string_view stem,
                     std::string_view extension) {
  const std::string suffix = "." + std::string(extension);
  fs::path candidate = folder / (std::string(stem) + suffix);
  for (std::uint64_t n = 2; files.exists(candidate); ++n) {
    candidate = folder / (std::string(stem) + "_" + std::to_string(n) + suffix);
  }
  return candidate;
}

std::string local_date_stamp(std::time_t moment) {
  return local_time_text(moment, "%Y-%m-%d_%H-%M-%S");
}

std::string local_time_stamp(std::time_t moment) {
  return local_time_text(moment, "%H-%M-%S");
}

Result<ExportResult> run_export(Editor& editor, const ExportRequest& request,
                                const KeyframeStart& keyframe, const fs::path& cut_folder,
                                const Progress& progress) {
  auto probe = editor.probes.probe_clip(request.input);
  if (!probe) return Error("Could not read the clip");
  if (auto missing = missing_track(request, *probe)) return std::move(*missing);
  const fs::path source(request.input);
  const std::string source_name = source.filename().native();
  std::string extension = lower_extension(source);
  if (extension.empty()) extension = "mp4";
  fs::path folder = cut_folder;
  if (request.overwrite) {
    if (!source.has_parent_path()) return Error("Bad path");
    folder = source.parent_path();
  }
  auto& files = editor.tools.files();
  if (auto created = files.create_folders(folder); !created) {
    return Error("Couldn't create the Cut folder: " + created.error().text());
  }
  const std::string stem = json::sanitize_utf8(library::split_file_name(source_name).stem);
  const double seek = request.precise ? request.start : fast_start(keyframe.time, request.start);
  const double length = std::max(request.end - seek, 0.25);
  // The copy starts at the keyframe and still ends at seek + length.
  const double slack = request.precise ? 0 : copy_slack(keyframe);

  if (request.online) {
    if (auto target = online_target(*request.online)) {
      return online_export(editor, request, *target, folder, stem, progress);
    }
  }

  const AudioPlan audio = plan_audio(request, kept_tracks(request));
  const auto named = requested_stem(request.name);
  const std::string output_stem =
      named ? *named
            : fitted_name(visible(stem), "_trimmed_" + local_time_stamp(editor.now()), extension);
  if (auto fits = name_fits(output_stem, extension); !fits) return fits.take_error();
  const fs::path work =
      folder / fitted_name("." + stem,
                           "." + std::to_string(editor.process_id) + "." +
                               std::to_string(++editor.export_counter) + ".tmp." + extension,
                           "");
  std::vector<std::string> arguments =
      export_arguments(request, *probe, extension, seek + slack, length - slack, audio, work);
  const fs::path output =
      request.overwrite ? source : unique_path(files, folder, output_stem, extension);

  // A machine known to lack the hardware encoder would only spend a failed start on it.
  const bool hardware = request.precise && may_have_hardware_encoder(editor.caps());
  if (request.precise && !hardware) arguments = software_retry_args(std::move(arguments));
  auto run = editor.runner.run_ffmpeg_job(arguments, length, progress);
  // The hardware encoders of the precise cut fail at opening, some after creating an empty
  // output: those runs are repeated in software.
  if (!run && hardware && run.error().text().find("cancelled") == std::string::npos &&
      holds_nothing(files, work)) {
    (void)files.remove(work);
    run = editor.runner.run_ffmpeg_job(software_retry_args(std::move(arguments)), length, progress);
  }
  if (!run) {
    // Asked while the unfinished file still takes its room.
    const bool full = run.error().message() == no_space_left || nearly_full(files, folder);
    (void)files.remove(work);
    if (full) {
      return Error("The disk that holds " + platform::quoted(folder) +
                   " is full: free some space and export again");
    }
    return run.take_error();
  }
  if (progress) progress(1.0);
  auto placed = move_into_place(files, work, output, request.overwrite, output_stem, extension);
  if (!placed) return placed.take_error();
  return ExportResult{std::move(*placed), audio.titles};
}

Result<std::string> export_clip(Editor& editor, const ExportHost& host, ExportRequest request) {
  if (auto probe = editor.probes.probe_clip(request.input)) {
    // What is recorded as cut is what the file holds.
    if (auto clamped = clamp_to_clip(request, *probe); !clamped) return clamped.take_error();
  }
  const KeyframeStart keyframe = keyframe_start_of(editor, request);
  const fs::path cut_folder = library::cut_folder_for(host.output_dir(), request.input);
  const double recorded_start =
      request.precise || request.online ? request.start : fast_start(keyframe.time, request.start);
  if (!request.overwrite) {
    const records::ClipMeta meta =
        editor.index.clip_meta(request.input).value_or(records::ClipMeta{});
    const fs::path source(request.input);
    if (is_valorant_clip(meta, source)) {
      request.name = highlight_title(meta.events, recorded_start, request.end,
                                     library::split_file_name(source.filename().native()).stem,
                                     local_date_stamp(editor.now()));
    }
  }
  auto exported = run_export(editor, request, keyframe, cut_folder, host.progress);
  if (!exported) return exported.take_error();
  const std::string output = path_text(exported->path);
  editor.index.record_cut(request.input, output, exported->titles, recorded_start, request.end);
  if (request.online && host.copy_file_to_clipboard) host.copy_file_to_clipboard(exported->path);
  if (host.library_changed) host.library_changed(output);
  return output;
}

}  // namespace quenda::editor
