/*
 * Fits a stretch of a clip under a size cap by turning the cap into a bit rate, encoding,
 * measuring the result and retrying lower. encode_for_online probes the clip, splits the rate
 * between sound and picture, and calls encode_once for each pass. That walks down the encoder
 * ladder from the rung stored in the editor, which is read and written under online_encoder_mutex.
 * The passes overwrite one work file, and it takes the output's name once it measures no more than
 * the cap.
 */
#include "app/editor/online.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quenda::editor {

namespace fs = std::filesystem;

namespace {

struct LadderRung {
  const char* encoder;
  std::vector<const char*> options;
};

// Tried from top to bottom. The index stored in the editor counts along this order, and each
// rung's options are meant for its own encoder.
const LadderRung online_ladder[] = {
    {"h264_nvenc",
     {"-preset", "p6", "-tune", "hq", "-rc", "vbr", "-multipass", "fullres", "-spatial-aq", "1"}},
    {"h264_amf", {"-quality", "quality", "-rc", "vbr_peak"}},
    {"h264_qsv", {"-preset", "slower"}},
    {"libx264", {"-preset", "medium"}},
};

struct Source {
  std::uint32_t height = 1080;
  double fps = 60;
};

// Whatever the probe lacks keeps its default of 1080 lines or 60 fps. A rate of 0 is refused too,
// as it would end up in the fps filter and the keyframe distance.
Source source_of(const json::Value& probe) {
  Source source;
  const json::Value* video = probe.find("video");
  if (!video || !video->is_object()) return source;
  const json::Value* height = video->find("height");
  if (height && height->is_unsigned())
    source.height = static_cast<std::uint32_t>(height->as_unsigned());
  const json::Value* fps = video->find("fps");
  if (fps && fps->is_number() && fps->as_number().to_double() > 0) {
    source.fps = fps->as_number().to_double();
  }
  return source;
}

// Rates are in bits per second, and a budget exactly on a boundary gets the higher step: 900,000
// gives 96,000.
double audio_rate_for(double budget, bool with_audio) {
  if (!with_audio) return 0;
  if (budget < 900'000) return 64'000;
  if (budget < 3'000'000) return 96'000;
  return 128'000;
}

// 59 becomes "59 sec" and 65 becomes "1:05".
std::string limit_text(std::uint64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + " sec";
  std::string remainder = std::to_string(seconds % 60);
  if (remainder.size() < 2) remainder.insert(0, "0");
  return std::to_string(seconds / 60) + ":" + remainder;
}

// Picks fewer lines as the picture's rate falls, but never more than the source has: 5,000,000
// bits per second asks for 1080, and a 720-line source stays at 720.
std::uint32_t height_for(double v, std::uint32_t source_height) {
  std::uint32_t height = 360;
  if (v >= 4'500'000) {
    height = 1080;
  } else if (v >= 2'200'000) {
    height = 720;
  } else if (v >= 1'000'000) {
    height = 540;
  } else if (v >= 450'000) {
    height = 480;
  }
  return std::min(height, source_height);
}

// Sources up to 31 fps keep their rate. A 144 fps source gets 30 below 3,000,000 bits per second
// and 60 from there on.
double fps_for(double v, double source_fps) {
  if (source_fps <= 31) return source_fps;
  return v < 3'000'000 ? 30 : std::min(source_fps, 60.0);
}

// Cuts off the fraction; the value must not be negative.
std::string whole(double value) {
  return std::to_string(static_cast<std::uint64_t>(value));
}

std::vector<std::string> attempt_arguments(const OnlineEncode& encode, const LadderRung& rung,
                                           double v, double audio_rate, std::uint32_t height,
                                           double fps, const fs::path& work) {
  // The yuv420p format needs even sides, so an odd height is rounded down, 481 to 480, and -2 does
  // the same duty for the width. The inner quotes keep the comma in min() from ending the filter.
  std::string graph = "[0:v:0]scale=-2:'trunc(min(" + std::to_string(height) +
                      ",ih)/2)*2':flags=lanczos,fps=" + shortest_text(fps) +
                      ",format=yuv420p[vout]";
  if (encode.audio_graph) graph += ";" + *encode.audio_graph;
  std::vector<std::string> arguments = media::ffmpeg_arguments(
      {"-ss", seconds_text(encode.start), "-i", media::local_media_argument(encode.input), "-t",
       seconds_text(encode.length), "-filter_complex", graph, "-map", "[vout]"});
  if (encode.audio_graph) {
    arguments.insert(arguments.end(),
                     {"-map", "[aout]", "-c:a", "aac", "-b:a", whole(audio_rate), "-ac", "2"});
  } else {
    arguments.push_back("-an");
  }
  // Peaks may reach 1.5 times the average over a buffer of twice the average: 2,000,000 gives
  // 3,000,000 and 4,000,000.
  arguments.insert(arguments.end(), {"-c:v", rung.encoder, "-b:v", whole(v), "-maxrate",
                                     whole(v * 1.5), "-bufsize", whole(v * 2)});
  arguments.insert(arguments.end(), rung.options.begin(), rung.options.end());
  // A keyframe at least every four seconds, 120 frames at 30 fps. The progress goes to standard
  // output, where run_ffmpeg_job reads it line by line.
  arguments.insert(arguments.end(),
                   {"-g", whole(fps * 4), "-movflags", "+faststart", "-progress", "pipe:1",
                    "-nostats", "-y", media::local_media_argument(path_text(work))});
  return arguments;
}

// One pass through the ladder from the rung that last worked.
Result<void> encode_once(Editor& editor, const OnlineEncode& encode, double v, double audio_rate,
                         Source source, const fs::path& work, const Progress& progress) {
  // Copied out so that the mutex is not held during the encodes, which can take long.
  std::size_t first;
  {
    std::lock_guard lock(editor.online_encoder_mutex);
    first = editor.online_encoder_index;
  }
  // Chosen anew for each pass, so a lowered rate can also bring a smaller picture or fewer frames.
  const std::uint32_t height = height_for(v, source.height);
  const double fps = fps_for(v, source.fps);
  std::string last_error;
  for (std::size_t rung = first; rung < std::size(online_ladder); ++rung) {
    auto run = editor.runner.run_ffmpeg_job(
        attempt_arguments(encode, online_ladder[rung], v, audio_rate, height, fps, work),
        encode.length, progress);
    if (run) {
      std::lock_guard lock(editor.online_encoder_mutex);
      // Later passes start here and skip the rungs that just failed.
      editor.online_encoder_index = rung;
      return {};
    }
    // Cancelling is recognised by the wording of run_ffmpeg_job's error, so the two texts must
    // change together. Without this return, a cancelled job would start over with the next
    // encoder.
    if (run.error().text().find("cancelled") != std::string::npos) return run.take_error();
    last_error = run.error().text();
  }
  return Error("Couldn't encode for " + encode.label + ": " + last_error);
}

}  // namespace

std::optional<OnlineTarget> online_target(std::string_view id) {
  for (const OnlineTarget& target : online_targets) {
    if (target.id == id) return target;
  }
  return std::nullopt;
}

Result<void> encode_for_online(Editor& editor, const OnlineEncode& given,
                               const Progress& progress) {
  OnlineEncode encode = given;
  encode.length = std::max(encode.length, 0.25);
  auto probe = editor.probes.probe_clip(encode.input);
  if (!probe) return Error("Could not read the clip");
  const Source source = source_of(*probe);
  const double cap = static_cast<double>(encode.cap);
  const std::string megabytes = std::to_string(encode.cap / 1'000'000);
  // Bits per second, with 4% of the cap left unassigned. A cap of 10,000,000 bytes over 60 s gives
  // 1,280,000: 96,000 for sound and 1,184,000 for the picture, which height_for turns into 540
  // lines.
  const double budget = cap * 8 * 0.96 / encode.length;
  const double audio_rate = audio_rate_for(budget, encode.audio_graph.has_value());
  double v = budget - audio_rate;
  if (v < 150'000) {
    // The length at which the picture would get just 150,000 beside this sound rate. For
    // 10,000,000 bytes without sound that is 512 s, shown as "8:32".
    const auto limit = static_cast<std::uint64_t>(cap * 8 * 0.96 / (audio_rate + 150'000));
    return Error("Too long for " + encode.label + " (" + megabytes + " MB). Trim it to under " +
                 limit_text(limit) + ".");
  }
  const fs::path work = work_file_for(encode.output);
  auto& files = editor.tools.files();
  for (int pass = 0; pass < 4; ++pass) {
    auto made = encode_once(editor, encode, v, audio_rate, source, work, progress);
    if (!made) {
      (void)files.remove(work);
      return made.take_error();
    }
    auto info = files.info(work);
    // An unreadable size counts as the largest possible, so the file cannot pass as small enough.
    // The rate computed from it then drops below the floor and ends the loop.
    const std::uint64_t size = info ? info->size_bytes : std::numeric_limits<std::uint64_t>::max();
    if (size <= encode.cap) {
      if (progress) progress(1.0);
      auto moved = files.rename(work, encode.output, platform::AtTarget::replace);
      if (!moved) {
        (void)files.remove(work);
        return moved.take_error();
      }
      return {};
    }
    // Scales by the overshoot and a margin that widens each pass (0.93, 0.88, 0.83). From
    // 1,184,000, a 12,000,000-byte result under a 10,000,000 cap leads to 917,600. The sound rate
    // stays as it was.
    v = v * (0.93 - 0.05 * pass) * (cap / static_cast<double>(size));
    if (v < 120'000 || pass == 3) break;
  }
  (void)files.remove(work);
  return Error("Couldn't get this under " + megabytes + " MB for " + encode.label +
               ". Trim it shorter.");
}

}  // namespace quenda::editor
