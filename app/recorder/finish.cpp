/*
 * Turns the work files of a stopped capture into one saved file, then announces it.
 * finish_recording picks a free name, notes it beside the work video, has FFmpeg mux or make a
 * GIF, checks the result, and only then deletes the work files; a sized copy may follow. Until
 * that check passes, the work files are the recording, so a failure removes the output and keeps
 * them. The argument builders only compose text, apart from looking at the sizes of sound files.
 */
#include "app/recorder/finish.hpp"

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <system_error>

#include "app/bridge/events.hpp"
#include "app/recorder/ffmpeg_jobs.hpp"
#include "app/recorder/output_check.hpp"

namespace quenda::recorder {

namespace fs = std::filesystem;

namespace {

using std::chrono::duration_cast;

std::string fixed_text(double value, int decimals) {
  char buffer[64];
  auto [end, failure] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return failure == std::errc() ? std::string(buffer, end) : std::string("0");
}

std::optional<std::uint64_t> size_of(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (error) return std::nullopt;
  return size;
}

void remove_quietly(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
}

// Takes the thumbnail and the target note along with the video and sound, so whatever is needed
// from them must be read first.
void remove_work_files(const StoppedCapture& capture) {
  remove_quietly(capture.video);
  remove_quietly(target_note_path(capture.video));
  remove_quietly(thumbnail_path(capture.video));
  if (capture.system) remove_quietly(capture.system->path);
  if (capture.microphone) remove_quietly(capture.microphone->path);
}

void remove_sound_files(const StoppedCapture& capture) {
  if (capture.system) remove_quietly(capture.system->path);
  if (capture.microphone) remove_quietly(capture.microphone->path);
}

// The work files are the only copy of the recording: they stay, the partial output goes.
Error kept_in_work_folder(const std::string& reason, const StoppedCapture& capture,
                          const fs::path& output) {
  remove_quietly(output);
  return Error(reason + " \u00B7 The recording was kept in " +
               capture.video.parent_path().string());
}

std::optional<SoundTrack> track_of(const std::optional<audiocap::CapturedWav>& wav) {
  if (!wav) return std::nullopt;
  return SoundTrack{wav->path, wav->started};
}

std::optional<double> probe_duration(const json::Value& probe) {
  const json::Value* duration = probe.find("duration");
  if (!duration || !duration->is_number()) return std::nullopt;
  return duration->as_number().to_double();
}

bool has_audio(const json::Value& probe) {
  const json::Value* audio = probe.find("audio");
  return audio && audio->is_array() && !audio->as_array().empty();
}

// A sized copy when the file is above the target's cap; the full-size file with a note when the
// copy fails.
FinishedRecording sized_copy(const RecorderHost& host, const fs::path& output, double seconds,
                             const editor::OnlineTarget& target, const fs::path& folder,
                             const std::string& stem) {
  FinishedRecording full{output, seconds, std::nullopt};
  auto size = size_of(output);
  // A file exactly at the cap is kept as it is, and so is one whose size can't be read.
  if (!size || *size <= target.cap) return full;
  const fs::path copy =
      unique_capture_path(folder, stem + " (" + std::string(target.label) + ")", "mp4");
  editor::OnlineEncode encode;
  encode.input = output.string();
  encode.length = seconds;
  // The file's own duration is preferred to the measured one; a failed probe leaves the measured
  // one in place.
  if (auto probe = host.probe(output)) {
    encode.length = probe_duration(*probe).value_or(seconds);
    // Passes the first audio stream through unchanged, only naming it [aout].
    if (has_audio(*probe)) encode.audio_graph = "[0:a:0]anull[aout]";
  }
  // A zero or tiny length is raised to a quarter of a second before the encoder gets it.
  encode.length = std::max(encode.length, 0.25);
  encode.cap = target.cap;
  encode.label = std::string(target.label);
  encode.output = copy;
  auto encoded = host.encode_for_online(
      encode, [&host](double fraction) { host.emit(app::events::rec_progress, fraction); });
  if (!encoded) {
    // A failed copy isn't an error of the recording: the full-size file is still returned, with
    // the reason as its note.
    full.note = encoded.error().text();
    return full;
  }
  // The full-size file stays in the folder beside the copy.
  return {copy, seconds, std::nullopt};
}

// Each 3 bytes become four 6-bit digits, with "=" for the bytes a short last group lacks: the
// single byte "M" (77) gives digits 19 and 16, so "TQ==".
std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    // Through unsigned char, or a byte above 127 would be sign-extended over the rest of the
    // group.
    std::uint32_t group = static_cast<unsigned char>(bytes[at]) << 16;
    if (at + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[at + 1]) << 8;
    if (at + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[at + 2]);
    out.push_back(kDigits[(group >> 18) & 63]);
    out.push_back(kDigits[(group >> 12) & 63]);
    out.push_back(at + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=');
    out.push_back(at + 2 < bytes.size() ? kDigits[group & 63] : '=');
  }
  return out;
}

// The capture's thumbnail as a data URL; empty when it wrote none.
std::string thumbnail_url(const fs::path& video) {
  std::ifstream in(thumbnail_path(video), std::ios::binary);
  const std::string jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (jpeg.empty()) return {};
  return "data:image/jpeg;base64," + base64(jpeg);
}

}  // namespace

fs::path target_note_path(const fs::path& video) {
  fs::path note = video;
  return note.replace_extension(".target");
}

// Sound starting 250 ms after the video is padded with "adelay=250:all=1"; sound starting 0.5 s
// before it loses that lead with "atrim=start=0.5000". Equal starts take the second form with a
// trim of zero. The asetpts is needed because atrim keeps the old timestamps, which would leave
// the sound late by the amount cut.
std::string alignment_filter(Instant sound_started, Instant video_started) {
  if (sound_started > video_started) {
    const auto delay = duration_cast<std::chrono::milliseconds>(sound_started - video_started);
    return "adelay=" + std::to_string(delay.count()) + ":all=1";
  }
  const double lead = std::chrono::duration<double>(video_started - sound_started).count();
  return "atrim=start=" + fixed_text(lead, 4) + ",asetpts=PTS-STARTPTS";
}

std::vector<std::string> mux_arguments(const fs::path& video,
                                       const std::array<std::optional<SoundTrack>, 2>& tracks,
                                       Instant video_started, const fs::path& output) {
  std::vector<std::string> args = {"-hide_banner", "-y", "-i", video.string()};
  std::vector<std::string> chains;
  for (const auto& track : tracks) {
    if (!track) continue;
    auto size = size_of(track->path);
    if (!size || *size < 1024) continue;
    // Input 0 is the video, so sounds count from 1, by those kept and not by their place in
    // `tracks`: without system sound, the microphone is input 1 and its chain ends in [a1].
    const std::string index = std::to_string(chains.size() + 1);
    args.insert(args.end(), {"-i", track->path.string()});
    chains.push_back("[" + index + ":a]" + alignment_filter(track->started, video_started) +
                     ",aresample=48000,aformat=channel_layouts=stereo[a" + index + "]");
  }
  if (chains.empty()) {
    args.insert(args.end(), {"-map", "0:v", "-c", "copy"});
  } else {
    std::string graph;
    for (const auto& chain : chains)
      graph += chain + ";";
    // Both cases end in [aout], which the mapping below relies on. With normalize=0 the mix adds
    // the two at their own levels instead of lowering each.
    graph += chains.size() == 1 ? "[a1]anull[aout]"
                                : "[a1][a2]amix=inputs=2:duration=longest:normalize=0[aout]";
    // The picture is copied without encoding it again. -shortest ends the file with the stream
    // that ends first, so sound running on past the video is cut.
    args.insert(args.end(), {"-filter_complex", graph, "-map", "0:v", "-map", "[aout]", "-c:v",
                             "copy", "-c:a", "aac", "-b:a", "192k", "-shortest"});
  }
  // Moves the MP4's index to the front, so a player can start before it has the whole file.
  args.insert(args.end(), {"-movflags", "+faststart", output.string()});
  return args;
}

// The picture is split in two: one branch yields a palette made for this recording, the other is
// drawn with it. The rate is capped at 20 (60 becomes 20, 15 stays), the width at 1280, and loop 0
// repeats forever.
std::vector<std::string> gif_arguments(const fs::path& video, const fs::path& output,
                                       std::uint32_t fps) {
  return {"-hide_banner",
          "-y",
          "-i",
          video.string(),
          "-filter_complex",
          "fps=" + std::to_string(std::min<std::uint32_t>(fps, 20)) +
              ",scale='min(1280,iw)':-2:flags=lanczos,split[a][b];[a]palettegen=stats_mode=diff[p];"
              "[b][p]paletteuse=dither=bayer:bayer_scale=4:diff_mode=rectangle",
          "-loop",
          "0",
          output.string()};
}

// Only finds a name and doesn't reserve it; the file appears when FFmpeg writes it.
fs::path unique_capture_path(const fs::path& folder, const std::string& stem,
                             const std::string& extension) {
  // symlink_status looks at the link itself, so a link whose target is gone still counts as taken.
  auto is_free = [](const fs::path& candidate) {
    std::error_code error;
    (void)fs::symlink_status(candidate, error);
    return static_cast<bool>(error);
  };
  fs::path candidate = folder / (stem + "." + extension);
  for (std::uint64_t n = 2; !is_free(candidate); ++n)
    candidate = folder / (stem + " (" + std::to_string(n) + ")." + extension);
  return candidate;
}

// Rounds before choosing the form: 59.4 gives "59 sec", 59.5 gives "1:00". Hours aren't split off,
// so 3600 gives "60:00", and a negative value gives "0 sec".
std::string length_text(double seconds) {
  const double rounded = std::round(seconds);
  const auto whole = rounded > 0 ? static_cast<std::uint64_t>(rounded) : std::uint64_t{0};
  if (whole > 59) {
    const std::string rest = std::to_string(whole % 60);
    return std::to_string(whole / 60) + ":" + (rest.size() == 1 ? "0" + rest : rest);
  }
  return std::to_string(whole) + " sec";
}

// Units are powers of 1024, whole below a gigabyte: 1,572,864 bytes are 1.5 MB and show as "2 MB".
std::string size_text(std::uint64_t bytes) {
  const auto value = static_cast<double>(bytes);
  if (bytes < 1'048'576) return fixed_text(std::round(value / 1024), 0) + " KB";
  if (bytes < 1'073'741'824) return fixed_text(std::round(value / 1'048'576), 0) + " MB";
  return fixed_text(value / 1'073'741'824, 2) + " GB";
}

FinishOutcome finish_recording(const RecorderHost& host, const StoppedCapture& capture,
                               const std::optional<editor::OnlineTarget>& target, bool discard,
                               const fs::path& captures_folder) {
  if (discard) {
    remove_work_files(capture);
    return Discarded{};
  }
  std::error_code missing;
  (void)fs::status(capture.video, missing);
  if (missing || !fs::exists(capture.video)) {
    // Sound without its picture isn't kept; FFmpeg's last line goes into the error as the likely
    // reason.
    remove_sound_files(capture);
    return Error("No video was written. " + capture.log->last_line());
  }
  // Clock time from the capture's start until now, for the notice and as the sized copy's fallback
  // length. The check of the file below uses the length FFmpeg read instead.
  const double seconds = std::chrono::duration<double>(host.now() - capture.started).count();
  std::error_code ignored;
  // A folder that can't be made shows up below, when FFmpeg can't open its output.
  fs::create_directories(captures_folder, ignored);
  const std::string stem = "Screen recording " + host.stamp();
  const fs::path output = unique_capture_path(captures_folder, stem, capture.gif ? "gif" : "mp4");
  // Sound is aligned to the first frame, not to FFmpeg's launch: launched at 10.0 s with its first
  // frame at 10.4 s, sound begun at 10.1 s loses 0.3 s. The launch stands in when no frame was
  // noted.
  const Instant video_started = capture.progress->first_frame().value_or(capture.started);
  // Written before FFmpeg creates the output, so a partial one is named whenever the program dies.
  // The temporary stream closes at the end of this statement, which puts the note on disk ahead of
  // the job.
  std::ofstream(target_note_path(capture.video)) << output.string() << "\n";
  Result<std::string> made =
      capture.gif
          ? run_ffmpeg_once(host, gif_arguments(capture.video, output, capture.fps))
          : run_ffmpeg_once(host,
                            mux_arguments(capture.video,
                                          {track_of(capture.system), track_of(capture.microphone)},
                                          video_started, output));
  if (!made) return kept_in_work_folder(made.error().text(), capture, output);
  // The saved file is as long as the work video the mux read, which FFmpeg's log states.
  const std::optional<double> recorded = capture.gif ? std::nullopt : first_input_seconds(*made);
  // An exit code of 0 alone doesn't release the work files; the output must pass this check too.
  if (auto whole = check_recording_file(output, recorded); !whole) {
    return kept_in_work_folder(whole.error().text(), capture, output);
  }
  // Read now, because the next call deletes the thumbnail.
  const std::string image = thumbnail_url(capture.video);
  remove_work_files(capture);
  // Made from the checked output, not from the work files, which are gone by now. GIFs are never
  // resized to a cap.
  FinishedRecording finished =
      target && !capture.gif ? sized_copy(host, output, seconds, *target, captures_folder, stem)
                             : FinishedRecording{output, seconds, std::nullopt};
  finished.image = image;
  return finished;
}

void announce_recording(const RecorderHost& host, const fs::path& file, double seconds,
                        const std::string& image) {
  // Done first, because the notice's text says whether the file was copied. A failed copy only
  // drops that phrase.
  const bool copied = host.copy_to_clipboard(file);
  // A size that can't be read shows as "0 KB" and doesn't hold the notice back.
  const std::uint64_t size = size_of(file).value_or(0);
  const std::string kind = file.extension() == ".gif" ? "GIF" : "MP4";
  const std::string detail = length_text(seconds) + " \u00B7 " + kind + " \u00B7 " +
                             size_text(size) + (copied ? " \u00B7 copied, paste it anywhere" : "");
  host.emit(app::events::shots_changed, file.string());
  if (!image.empty()) {
    host.toast_with_image("shot", "Recording saved", detail, image);
  } else {
    host.toast("success", "Recording saved", detail);
  }
}

}  // namespace quenda::recorder
