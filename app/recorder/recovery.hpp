#pragma once

// Recordings the program left in the work folder when it ended during them (killed, or the
// machine went down): FFmpeg finished its video on the interrupt it got, the sound files lack
// their sizes. The next start saves them into the captures folder.

#include <filesystem>
#include <vector>

#include "app/recorder/host.hpp"
#include "common/error.hpp"

namespace quenda::recorder {

struct LeftRecording {
  std::filesystem::path video;
  // The system sound, then the microphone, each when there is one.
  std::vector<std::filesystem::path> sounds;
};

// The recordings in the work folder, oldest first. Sound files of no recording (a start that
// ended before FFmpeg ran) are removed.
std::vector<LeftRecording> left_recordings(const std::filesystem::path& work_dir);

// Sets a WAV file's RIFF and data sizes from its length, in whole frames.
Result<void> mend_wav_sizes(const std::filesystem::path& wav);

// The saved file; otherwise the work files are renamed so that later starts leave them, and
// the error says where they are.
Result<std::filesystem::path> recover_recording(const RecorderHost& host, const LeftRecording& left,
                                                const std::filesystem::path& captures_folder);

// Every left recording saved and told to the user.
void recover_left_recordings(const RecorderHost& host,
                             const std::filesystem::path& captures_folder);

}  // namespace quenda::recorder
