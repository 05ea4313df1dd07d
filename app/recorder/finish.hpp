#pragma once

// Turning a stopped capture into the file the user keeps: the sound aligned and mixed into an
// MP4, or a GIF; a sized copy for a chat service when asked; then the clipboard and the notice.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/editor/online.hpp"
#include "app/recorder/host.hpp"
#include "app/recorder/session.hpp"

namespace quenda::recorder {

// One sound file and the moment its capture started.
struct SoundTrack {
  std::filesystem::path path;
  Instant started;
};

struct FinishedRecording {
  std::filesystem::path path;
  double seconds = 0;
  // Why the sized copy could not be made; the path is then the full-size file.
  std::optional<std::string> note;
  // The capture's thumbnail as a "data:image/jpeg;base64,…" URL; empty when it wrote none.
  std::string image;
};

struct Discarded {};

using FinishOutcome = std::variant<Discarded, Error, FinishedRecording>;

// Beside the work video while its output is made: the output's path, so that a start after a
// crash can tell a partial output from the user's files.
std::filesystem::path target_note_path(const std::filesystem::path& video);

// "adelay=…:all=1" for sound that started after the video, else "atrim=start=…,asetpts=…".
std::string alignment_filter(Instant sound_started, Instant video_started);

// The mux job's arguments; tracks are system sound then microphone, each left out when absent,
// unreadable or under 1024 bytes.
std::vector<std::string> mux_arguments(const std::filesystem::path& video,
                                       const std::array<std::optional<SoundTrack>, 2>& tracks,
                                       Instant video_started, const std::filesystem::path& output);

std::vector<std::string> gif_arguments(const std::filesystem::path& video,
                                       const std::filesystem::path& output, std::uint32_t fps);

// "{stem}.{ext}", else "{stem} (n).{ext}" for the first n from 2 whose name is free.
std::filesystem::path unique_capture_path(const std::filesystem::path& folder,
                                          const std::string& stem, const std::string& extension);

// "59 sec", "1:05".
std::string length_text(double seconds);
// "312 KB", "1 MB", "2.00 GB".
std::string size_text(std::uint64_t bytes);

// The finishing stage after the capture stopped; `target` is none for GIFs and discards.
FinishOutcome finish_recording(const RecorderHost& host, const StoppedCapture& capture,
                               const std::optional<editor::OnlineTarget>& target, bool discard,
                               const std::filesystem::path& captures_folder);

// The clipboard, "shots://changed", then the toast, with the image when there is one.
void announce_recording(const RecorderHost& host, const std::filesystem::path& file, double seconds,
                        const std::string& image);

}  // namespace quenda::recorder
