/*
 * Turns the work files of recordings that were cut off into finished captures. left_recordings()
 * pairs videos with their sounds by the numbers in the file names, and recover_left_recordings()
 * passes each pair on to recover_recording(). That notes the target path, mends the sound files'
 * sizes, has FFmpeg make the output and checks it. The work files are removed once the output is
 * whole and renamed out of the way when it is not.
 */
#include "app/recorder/recovery.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <map>
#include <optional>
#include <system_error>

#include "app/audiocap/wav_writer.hpp"
#include "app/bridge/events.hpp"
#include "app/recorder/ffmpeg_jobs.hpp"
#include "app/recorder/finish.hpp"
#include "app/recorder/output_check.hpp"

namespace quenda::recorder {

namespace fs = std::filesystem;

namespace {

// The sound files of a start are named within moments of its video; 10 s is far beyond.
constexpr std::uint64_t kSoundNamedWithin = 10'000;
// A renamed file such as "kept-rec-5.mkv" no longer starts with "rec-", so later scans pass over
// it and a failed recovery is not tried again at each run.
constexpr std::string_view kKeptPrefix = "kept-";

// The number in "{prefix}{number}{extension}".
std::optional<std::uint64_t> numbered(const fs::path& file, std::string_view prefix,
                                      std::string_view extension) {
  const std::string name = file.filename().string();
  // Leaves at least one character for the number and keeps prefix and extension from overlapping.
  // "rec-1700.mkv" gives 1700, "rec-17a.mkv" gives nothing.
  if (name.size() <= prefix.size() + extension.size() || !name.starts_with(prefix) ||
      !name.ends_with(extension)) {
    return std::nullopt;
  }
  const char* first = name.data() + prefix.size();
  const char* last = name.data() + name.size() - extension.size();
  std::uint64_t value = 0;
  auto [end, failure] = std::from_chars(first, last, value);
  if (failure != std::errc() || end != last) return std::nullopt;
  return value;
}

// The last byte is the highest: 24 08 00 00 gives 2084.
std::uint32_t little_endian(const std::array<unsigned char, 8>& bytes, int at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i)
    value = (value << 8) | bytes[static_cast<std::size_t>(at + i)];
  return value;
}

// Stores the low 32 bits, lowest byte first; anything above them is dropped, so the value must
// fit.
void put_u32(std::fstream& file, std::uint64_t offset, std::uint64_t value) {
  const std::array<char, 4> bytes = {static_cast<char>(value), static_cast<char>(value >> 8),
                                     static_cast<char>(value >> 16),
                                     static_cast<char>(value >> 24)};
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(bytes.data(), bytes.size());
}

// The note and the thumbnail may not exist; removing and keeping both put up with that.
std::vector<fs::path> work_files(const LeftRecording& left) {
  std::vector<fs::path> files = left.sounds;
  files.push_back(left.video);
  files.push_back(target_note_path(left.video));
  files.push_back(thumbnail_path(left.video));
  return files;
}

void remove_files(const std::vector<fs::path>& files) {
  std::error_code ignored;
  for (const auto& file : files)
    fs::remove(file, ignored);
}

void keep_files(const std::vector<fs::path>& files) {
  std::error_code ignored;
  for (const auto& file : files) {
    if (fs::exists(file, ignored)) {
      fs::rename(file, file.parent_path() / (std::string(kKeptPrefix) + file.filename().string()),
                 ignored);
    }
  }
}

// The first line of the note beside the video; a missing or empty note gives nothing, and a new
// path is then chosen.
std::optional<fs::path> noted_target(const fs::path& video) {
  std::ifstream in(target_note_path(video));
  std::string target;
  if (!std::getline(in, target) || target.empty()) return std::nullopt;
  return fs::path(target);
}

Result<std::string> make_output(const RecorderHost& host, const LeftRecording& left,
                                const fs::path& output) {
  if (output.extension() == ".gif")
    return run_ffmpeg_once(host, gif_arguments(left.video, output, 20));
  // When each capture started is gone with the program; they started within moments.
  std::array<std::optional<SoundTrack>, 2> tracks;
  // A sound file that cannot be mended is left out, so the picture is still saved without it.
  for (std::size_t at = 0; at < left.sounds.size() && at < tracks.size(); ++at) {
    if (mend_wav_sizes(left.sounds[at])) tracks[at] = SoundTrack{left.sounds[at], Instant{}};
  }
  return run_ffmpeg_once(host, mux_arguments(left.video, tracks, Instant{}, output));
}

}  // namespace

std::vector<LeftRecording> left_recordings(const fs::path& work_dir) {
  std::map<std::uint64_t, LeftRecording> videos;
  std::vector<std::pair<std::uint64_t, fs::path>> sounds;
  std::error_code error;
  // With the error code passed in, a folder that cannot be opened gives an empty list and no
  // exception.
  for (const auto& entry : fs::directory_iterator(work_dir, error)) {
    const fs::path& file = entry.path();
    if (auto named = numbered(file, "rec-", ".mkv")) {
      // Keyed by the number, so the recordings come out in rising order whatever order the folder
      // lists them in.
      videos[*named].video = file;
    } else if (auto system = numbered(file, "sys-", ".wav")) {
      sounds.emplace_back(*system, file);
    } else if (auto microphone = numbered(file, "mic-", ".wav")) {
      sounds.emplace_back(*microphone, file);
    }
  }
  // System sound before the microphone: its name is made first.
  std::sort(sounds.begin(), sounds.end());
  for (const auto& [named, file] : sounds) {
    // The step back from upper_bound gives the latest video numbered at or before the sound. With
    // videos 1000 and 50000, sound 50012 belongs to 50000; sound 30000 is 29,000 after 1000, so it
    // has no owner and is deleted. Testing for begin() first keeps std::prev valid and the
    // subtraction from wrapping.
    auto owner = videos.upper_bound(named);
    if (owner != videos.begin() && named - std::prev(owner)->first <= kSoundNamedWithin) {
      std::prev(owner)->second.sounds.push_back(file);
    } else {
      remove_files({file});
    }
  }
  std::vector<LeftRecording> found;
  for (auto& [named, left] : videos)
    found.push_back(std::move(left));
  return found;
}

// Rewrites the RIFF and data sizes from the file's real length, since a writer that was cut off
// may not have brought them up to date.
Result<void> mend_wav_sizes(const fs::path& wav) {
  std::error_code error;
  const std::uint64_t size = fs::file_size(wav, error);
  std::fstream file(wav, std::ios::in | std::ios::out | std::ios::binary);
  std::array<unsigned char, 8> head{};
  auto read_at = [&](std::uint64_t offset, std::size_t count) {
    file.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(file.read(reinterpret_cast<char*>(head.data()), count));
  };
  if (error || !file || !read_at(8, 4) ||
      std::string_view(reinterpret_cast<char*>(head.data()), 4) != "WAVE") {
    return Error("The sound file " + wav.string() + " is not a WAV file");
  }
  std::uint32_t block_align = 1;
  for (std::uint64_t at = 12; at + 8 <= size;) {
    if (!read_at(at, 8)) break;
    const std::string_view id(reinterpret_cast<char*>(head.data()), 4);
    // Copied out before the next read, which reuses `head` and so also changes what `id` shows.
    const std::uint32_t length = little_endian(head, 4, 4);
    // The block size is 12 bytes into the format chunk's body; at least 1, as it divides below.
    if (id == "fmt " && read_at(at + 8 + 12, 2))
      block_align = std::max(1u, little_endian(head, 0, 2));
    if (id == "data") {
      // Everything after the data header counts as sound, up to the cap and in whole blocks. For a
      // file of 1047 bytes with the chunk at 36 and blocks of 4, 1003 bytes become 1000, and the
      // RIFF size becomes 1036.
      std::uint64_t data = std::min(size - (at + 8), audiocap::kWavDataCap);
      data -= data % block_align;
      put_u32(file, 4, at + 8 + data - 8);
      put_u32(file, at + 4, data);
      if (!file.flush()) return Error("Could not mend the sound file " + wav.string());
      return {};
    }
    // Chunks are padded to an even length, and the padding byte is not in the stated size.
    at += 8 + std::uint64_t{length} + length % 2;
  }
  return Error("The sound file " + wav.string() + " holds no sound");
}

Result<fs::path> recover_recording(const RecorderHost& host, const LeftRecording& left,
                                   const fs::path& captures_folder) {
  std::error_code ignored;
  fs::create_directories(captures_folder, ignored);
  std::optional<fs::path> output = noted_target(left.video);
  // Ended after its file was made and before the work files were removed.
  if (output && fs::exists(*output, ignored) && check_recording_file(*output, std::nullopt)) {
    remove_files(work_files(left));
    return *output;
  }
  if (!output) {
    output = unique_capture_path(captures_folder, "Screen recording " + host.stamp(), "mp4");
  }
  // Written before the output is made, so that if this run is cut off too, the next one reuses the
  // same path and leaves no second file.
  std::ofstream(target_note_path(left.video)) << output->string() << "\n";
  auto made = make_output(host, left, *output);
  // The true length of a broken-off recording is unknown, so the check is for wholeness alone.
  Result<void> whole = made ? check_recording_file(*output, std::nullopt) : made.take_error();
  if (!whole) {
    // The partial output goes, but the work files are the one copy of the recording, so they are
    // renamed and not removed.
    remove_files({*output});
    keep_files(work_files(left));
    return Error(whole.error().text() + " \u00B7 The recording was kept in " +
                 left.video.parent_path().string());
  }
  remove_files(work_files(left));
  return *output;
}

void recover_left_recordings(const RecorderHost& host, const fs::path& captures_folder) {
  for (const LeftRecording& left : left_recordings(host.work_dir())) {
    auto saved = recover_recording(host, left, captures_folder);
    // One failure is told and passed over, so the remaining recordings still get their turn.
    if (!saved) {
      host.toast("error", "Recording failed", saved.error().text());
      continue;
    }
    host.emit(app::events::shots_changed, saved->string());
    host.toast("success", "Recording recovered", saved->filename().string());
  }
}

}  // namespace quenda::recorder
