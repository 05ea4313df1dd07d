#pragma once

// When clip by voice listens, and the listening: the keywords file, the spotter program, the
// microphone and the speech gate in front of the spotter.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "app/settings/clip_voice.hpp"
#include "app/voicecmd/host.hpp"
#include "common/error.hpp"
#include "voice-types/spm.hpp"

namespace quenda::voicecmd {

inline constexpr const char* kFilesMissingText =
    "Clip by voice files are missing. Reinstall Quenda.";
inline constexpr const char* kPausedText = "Listens while Instant Replay is on.";
inline constexpr const char* kHelperStoppedText = "The listening helper stopped";

// The spotter's score and threshold for a sensitivity ("balanced" for any other word).
struct SpotterTuning {
  float score = 1.5f;
  float threshold = 0.30f;
};
SpotterTuning sensitivity_tuning(const std::string& sensitivity);
// The shortest decimal that reads back as the value: "1", "1.5", "0.3".
std::string shortest_decimal(float value);

// "<resource>/clipvoice", and inside it the spotter and its model folder "kws".
std::filesystem::path clip_voice_folder(const std::filesystem::path& resource_folder);
std::filesystem::path spotter_program(const std::filesystem::path& resource_folder);
std::filesystem::path spotter_model_folder(const std::filesystem::path& resource_folder);
std::filesystem::path keywords_file_path(const std::filesystem::path& data_folder);

// Both the spotter and the model's "tokens.txt" exist as regular files (not links).
bool clip_voice_files_present(const std::filesystem::path& resource_folder);

// The phrases, U+0001 between them, "|", the sensitivity, "|" and the microphone id.
std::string session_key(const records::ClipVoiceConfig& config, const std::string& microphone);

// The keywords file's text: one line per phrase the model can write, tagged "@P<index>" by its
// place in the list; an error when no phrase can be written.
Result<std::string> keywords_file_text(const voice_types::SpmModel& model,
                                       const records::ClipVoiceConfig& config);

// Starts, keeps, restarts or stops the listener so that it runs exactly while clip by voice is
// on, Instant Replay is active and the files are present. Never fails.
void apply_clip_voice(const std::shared_ptr<ClipVoiceHost>& host,
                      const records::ClipVoiceConfig& config, const std::string& microphone,
                      bool replay_active);

// Passes only the stretches around speech on: 400 ms before it, the speech, 800 ms of quiet
// after it and then 500 ms of zeros. Fed 10 ms frames of 160 samples.
class SpeechGate {
 public:
  static constexpr std::size_t kFrameSamples = 160;
  static constexpr std::size_t kPreRollSamples = 6400;
  static constexpr std::size_t kTrailingZeros = 8000;

  // `send` writes samples to the spotter; its error ends the session.
  using Send = std::function<Result<void>(std::span<const std::int16_t>)>;
  // `log` receives the "speech, level ..." lines.
  SpeechGate(Send send, std::function<void(const std::string&)> log);

  // Takes captured samples in any amount and processes each whole frame.
  Result<void> push(std::span<const std::int16_t> samples);

 private:
  Result<void> process_frame();

  Send send_;
  std::function<void(const std::string&)> log_;
  std::vector<std::int16_t> frame_;
  std::vector<std::int16_t> pre_roll_;
  std::uint32_t silence_ms_ = 0;
  bool in_speech_ = false;
};

// One listening session until a stop is requested (nothing) or it fails (the error's text).
Result<void> start_kws_helper(const std::shared_ptr<ClipVoiceHost>& host,
                              const records::ClipVoiceConfig& config, const std::string& microphone,
                              std::stop_token stop);

// The phrase a spotter tag names ("P3" is the fourth); empty when there is none.
std::string phrase_of_tag(const std::vector<std::string>& phrases, const std::string& tag);

}  // namespace quenda::voicecmd
