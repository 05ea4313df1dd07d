#pragma once

// The capture engine object: libobs started and its capture pipeline, the replay buffer, the
// recording, and the health and status views of them. Everything runs on the engine's main
// thread; libobs's own threads only call the signal callbacks handed in.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/json/value.hpp"
#include "engine/app_audio/app_audio.hpp"
#include "engine/capture/capabilities.hpp"
#include "engine/capture/plan.hpp"
#include "engine/config.hpp"
#include "engine/follow/follow.hpp"
#include "engine/obs/obs.hpp"
#include "engine/obs/paths.hpp"
#include "platform/monitors.hpp"

namespace quenda::engine {

using Clock = std::chrono::steady_clock;

// What the engine asks of the system, injected so that tests can script it.
struct System {
  std::function<std::vector<platform::ScreenRect>()> monitors;  // in "devices" order
  std::function<uint32_t()> high_performance_adapter;
  std::function<Clock::time_point()> now = Clock::now;
  std::function<Foreground()> foreground = [] { return Foreground{}; };
  AppAudioQueries app_audio = {};
};

// The message-posting callbacks for libobs's output signals.
struct SignalCallbacks {
  obs::SignalCallback saved = nullptr;
  obs::SignalCallback stopped = nullptr;
  obs::SignalCallback rec_stopped = nullptr;
};

// The health watch's frame count and when it last changed.
struct FrameWatch {
  int32_t count = 0;
  Clock::time_point since;

  // Takes a new reading; true when the count has stood still for more than 8 seconds.
  bool stalled(int32_t frames, Clock::time_point now);
};

// The current or last recording's file and game.
struct Recording {
  std::string path;
  std::string game;
};

struct XDisplayCloser {
  void operator()(void* display) const;
};

class Engine {
 public:
  // Starts libobs for `config` and detects the machine's capabilities.
  static Result<std::unique_ptr<Engine>> init(obs::Obs obs, Config config, const obs::Paths& paths,
                                              System system, SignalCallbacks callbacks);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  Capabilities detect_caps(uint32_t adapter);

  // The pipeline.
  Result<void> start();
  Result<void> apply_audio();
  Result<obs::Source*> audio_source(std::string_view type, std::string_view name,
                                    std::string_view device, uint32_t mixers, float gain);
  Result<void> start_output();
  void shutdown();

  // The replay buffer, saving and recording.
  Result<bool> apply_live(const Config& next);
  Result<void> set_replay(bool enabled);
  Result<uint64_t> begin_save();
  void restart_after_save(uint64_t bytes_before);
  std::string last_replay_path();
  Result<std::string> start_recording();
  Recording stop_recording();
  uint32_t buffered_seconds();
  uint64_t recording_seconds();
  bool active();
  bool recording();

  // Health and status.
  std::optional<std::string> health();
  json::Value status();
  std::string source_label() const;

  // Following the foreground game and per-application audio, on every capture refresh.
  bool refresh_capture();
  void update_app_audio();
  AppLists recent_apps(double seconds) const;
  uint64_t total_bytes();

  // The libobs binding first, so that it is unloaded last.
  obs::Obs obs;
  std::unique_ptr<void, XDisplayCloser> display;
  Config cfg;
  Capabilities caps;
  Size base;
  Size out_size;
  System system;
  SignalCallbacks callbacks;
  std::vector<std::string> registered_encoders;

  bool libobs_started = false;
  bool started = false;
  obs::Source* desktop = nullptr;
  obs::Source* game = nullptr;
  obs::Scene* game_scene = nullptr;
  obs::Source* game_out = nullptr;
  obs::Encoder* venc = nullptr;
  std::string encoder_id;
  uint32_t bitrate = 0;
  std::vector<obs::Encoder*> aencs;
  obs::Output* output = nullptr;
  obs::SignalHandler* signals = nullptr;
  obs::Source* system_audio = nullptr;
  obs::Source* mic = nullptr;
  std::optional<Clock::time_point> window_started;

  bool resetting = false;
  obs::Output* rec_output = nullptr;
  obs::SignalHandler* rec_signals = nullptr;
  std::optional<Clock::time_point> rec_started;
  bool rec_stopping = false;
  std::string recording_path;

  // What output channel 0 shows, the game named and game mode's pause; the game of recordings.
  Following follow;
  ObsAppSources app_sources{obs};
  AppAudio apps;

  FrameWatch last_frames;

 private:
  Engine(obs::Obs binding, Config config, System queries, SignalCallbacks signal_callbacks);
  Result<void> start_libobs(const obs::Paths& paths);
  int64_t display_screen_for(const platform::ScreenRect& monitor);
  Result<void> create_video_encoder();
  Result<void> create_replay_buffer();
  Result<void> apply_audio_source(obs::Source*& source, bool wanted, std::string_view type,
                                  std::string_view name, const std::string& device, uint32_t mixers,
                                  float gain, uint32_t channel);
  void remove_source(obs::Source*& source, std::optional<uint32_t> channel);
  bool stays_active(obs::Output* target, int polls);
  void release_recording();
};

// Creates `folder` with its missing parents; an empty folder needs nothing.
Result<void> create_folder(const std::string& folder);

}  // namespace quenda::engine
