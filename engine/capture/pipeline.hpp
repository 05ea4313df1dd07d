#pragma once

// The capture pipeline: the display, game and audio sources on libobs's output channels, and
// the video and audio encoders that the replay buffer and the recording share.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json/value.hpp"
#include "engine-types/config.hpp"
#include "engine/capture/capabilities.hpp"
#include "engine/capture/context.hpp"
#include "engine/capture/plan.hpp"
#include "engine/follow/follow.hpp"
#include "engine/obs/handles.hpp"

namespace quenda::engine {

// Counts the blocks of sound a source sends, on libobs's threads, from when it is made until it
// is dropped, which must come before the source is released. A source whose device or sound
// server cannot be reached sends none, and libobs says so only in its log.
class SoundWatch {
 public:
  SoundWatch(const obs::Obs& obs, obs::Source* source, Clock::time_point now);
  SoundWatch(const SoundWatch&) = delete;
  SoundWatch& operator=(const SoundWatch&) = delete;
  ~SoundWatch();

  // Takes a reading; true when no sound has come for more than 8 seconds.
  bool silent(Clock::time_point now);

 private:
  static void on_sound(void* param, obs::Source* source, const void* audio, bool muted);

  const obs::Obs& obs_;
  obs::Source* source_;
  std::atomic<int32_t> blocks_{0};
  FrameWatch watch_;
};

// An audio input on an output channel of its own.
struct AudioInput {
  AudioInput(const obs::Obs& obs, uint32_t number) : channel(obs, number) {}
  void reset() {
    channel.clear();
    sound.reset();
    source.reset();
  }

  obs::InputRef source;
  std::unique_ptr<SoundWatch> sound;  // after the source: disconnected before it is removed
  obs::ChannelRef channel;            // after the source: cleared before it is removed
};

// The encoders outputs share: one video encoder and one audio encoder per track.
struct Encoders {
  // Declared in the reverse of the order libobs releases them in.
  obs::EncoderRef video;
  std::vector<obs::EncoderRef> audio;
};

class Pipeline {
 public:
  Pipeline(const obs::Obs& obs, const System& system);
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  ~Pipeline() { release(); }

  // Makes the sources and encoders for `config`, whose codec is one the machine has.
  Result<void> build(const Config& config, const std::vector<std::string>& registered,
                     const Capabilities& caps, Size base, Size out_size);
  // The system audio and microphone sources as `config` asks, made, changed or removed.
  Result<void> apply_audio(const Config& config);
  // Releases every handle, in libobs's order.
  void release();

  // Makes `video` the source of output channel 0.
  void show(Video video);
  bool has_desktop() const { return static_cast<bool>(desktop_); }
  obs::Source* game() const { return game_.get(); }
  bool built() const { return static_cast<bool>(encoders_.video); }
  // The encoders of the replay buffer's running output, which a recording shares.
  const Encoders& encoders() const { return encoders_; }
  // New encoders like the pipeline's.
  Result<Encoders> make_encoders() const;
  // Makes `next` the pipeline's encoders; the ones they replace, which the outputs running on
  // them still use.
  Encoders exchange_encoders(Encoders next) { return std::exchange(encoders_, std::move(next)); }
  size_t audio_tracks() const { return encoders_.audio.size(); }
  const std::string& encoder_id() const { return encoder_id_; }
  uint32_t bitrate() const { return bitrate_; }
  // The sentence for each audio input that sends no sound, under "system" and "mic"; empty
  // when every input that is on is heard.
  json::Object audio_faults();

 private:
  Result<void> choose_video_encoder(const Config& config,
                                    const std::vector<std::string>& registered,
                                    const Capabilities& caps, Size out_size);
  // A video encoder of the chosen kind and settings.
  obs::EncoderRef make_video_encoder() const;
  // Adds an audio encoder per track to `encoders`.
  Result<void> add_audio_encoders(Encoders& encoders) const;
  Result<void> apply_audio_source(AudioInput& input, bool wanted, std::string_view type,
                                  std::string_view name, const std::string& device, uint32_t mixers,
                                  float gain);
  int64_t display_screen_for(const platform::ScreenRect& monitor);

  const obs::Obs& obs_;
  const System& system_;
  // Declared in the reverse of the order libobs releases them in.
  obs::SceneRef game_scene_;
  obs::SourceRef game_;
  obs::ShowingRef game_showing_;
  obs::Source* game_out_ = nullptr;  // the scene's own source, not a reference of ours
  obs::InputRef desktop_;
  AudioInput system_audio_;
  AudioInput mic_;
  Encoders encoders_;
  obs::ChannelRef picture_;
  std::string encoder_id_;
  SettingList video_settings_;
  std::string audio_encoder_id_;
  SettingList audio_settings_;
  uint32_t tracks_ = 0;
  uint32_t bitrate_ = 0;
};

// Sets `encoders` on `output`, one audio encoder per track.
void attach_encoders(const obs::Obs& obs, obs::Output* output, const Encoders& encoders);

// How long an output asked to stop is given before it is forced to.
inline constexpr Clock::duration kStopWait = std::chrono::seconds(5);
// Waits up to `limit` for `output` to stop, looking every 25 ms; whether it still runs.
bool stays_active(const obs::Obs& obs, obs::Output* output, Clock::duration limit);

// Creates `folder` with its missing parents; an empty folder needs nothing.
Result<void> create_folder(const std::string& folder);

}  // namespace quenda::engine
