#pragma once

// The audio mixer: the PC sound cable, the default devices, the mixer thread that pumps the
// cable (or the default output's own sound) to up to four outputs, its state and levels, and the
// Hi-Fi Cable installer.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/settings/mixer.hpp"
#include "common/error.hpp"
#include "common/json/value.hpp"
#include "platform/audio_control.hpp"
#include "platform/audio_streams.hpp"
#include "voice-types/config.hpp"

namespace quenda::app {

class App;

namespace mixer {

// The sound streams the pump runs on, and how it waits between passes.
struct MixerStreams {
  // The connection to the sound system; null when it cannot be had now.
  std::function<platform::AudioStreams*()> connection;
  // Waits that long: the thread sleeps (in a simulation the virtual clock moves on).
  std::function<void(platform::AudioClock)> sleep;
  // Each output's ring, the most the pump keeps queued for it (it aims at 40 ms); the sound
  // server takes 10 to 30 ms more from it. 200 ms: a server that stalls less than its own
  // queue takes what gathered meanwhile afterwards, and one that ran dry has the ring cut back
  // to its cushion.
  std::uint32_t render_frames = 9600;
};

// What the mixer thread is told.
struct MixerShared {
  records::MixerConfig config = records::default_mixer_config();
  // The recording endpoint that carries the user's voice; empty when none.
  std::string me_source;
  // Playback endpoints the mixer never plays into.
  std::vector<std::string> excluded;
};

struct OutputStatus {
  std::string id;
  std::string state;  // "playing", "skipped", "missing" or "error"
  float peak = 0.0f;

  friend bool operator==(const OutputStatus&, const OutputStatus&) = default;
};

// What the mixer thread publishes.
struct MixerStatus {
  std::string state = "off";  // "off", "on" or "recovering"
  std::string message;
  std::string default_id;
  std::vector<OutputStatus> outputs;
  float pc_peak = 0.0f;
  float me_peak = 0.0f;
  bool cable_active = false;
};

// The running mixer thread and its stop flag.
struct MixerThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> ended;
};

struct PumpLink;

// The mixer's part of the program's state.
struct MixerHost {
  MixerHost(App& app, platform::AudioControl& control, MixerStreams& streams);
  ~MixerHost();

  App& app;
  platform::AudioControl& control;
  MixerStreams& streams;
  std::mutex shared_mutex;
  std::shared_ptr<MixerShared> shared = std::make_shared<MixerShared>();
  std::mutex status_mutex;
  std::shared_ptr<MixerStatus> status = std::make_shared<MixerStatus>();
  std::mutex thread_mutex;
  std::optional<MixerThread> thread;
  std::mutex cable_mutex;
  std::optional<records::CableInfo> cable;
  // What the running pump shares with its helper thread; null between runs.
  std::atomic<PumpLink*> link{nullptr};
};

// --- Endpoints and defaults ---

std::vector<platform::AudioEndpoint> list_endpoints(platform::AudioControl& control,
                                                    platform::AudioDirection direction);
// "hi-fi cable", "cable-a" .. "cable-d", or nothing.
std::optional<std::string> cable_key(std::string_view name);
std::optional<records::CableInfo> find_pc_cable(platform::AudioControl& control);
std::optional<std::string> default_render_id(platform::AudioControl& control);
std::optional<std::string> default_capture_id(platform::AudioControl& control);
bool is_cable_output(platform::AudioControl& control, const std::string& id);
// Every role is tried; the error of the last one that failed.
Result<void> set_default_endpoint(platform::AudioControl& control, const std::string& id,
                                  const std::vector<platform::AudioRole>& roles);
void restore_default_output(platform::AudioControl& control, const std::string& saved_id);
const std::vector<platform::AudioRole>& all_roles();

// --- Defaults saved before a cable install ---

std::filesystem::path pre_cable_path(App& app);
void save_pre_cable_defaults(App& app, platform::AudioControl& control);

// --- Control ---

// Brings the live mixer in line with `config`; the configuration with the changes it made to
// `restoreDevice` and the Speakers id, or nothing when it made none.
std::optional<records::MixerConfig> apply_mixer(MixerHost& host, const records::MixerConfig& config,
                                                const voice_types::Config& voice,
                                                bool voice_active);
// Stops the thread and gives the default output back; at quit.
void stop_mixer(MixerHost& host);

// --- State, levels and volume ---

json::Value mixer_state_json(MixerHost& host);
json::Value audio_levels(MixerHost& host);
Result<void> set_windows_volume(MixerHost& host, std::int64_t volume, bool muted);

// Where a clip-by-voice reply plays, and at what gain.
struct ReplyTarget {
  std::string id;
  float gain = 1.0f;
  friend bool operator==(const ReplyTarget&, const ReplyTarget&) = default;
};
std::vector<ReplyTarget> reply_targets(MixerHost& host);

// --- The Hi-Fi Cable installer ---

Result<void> audio_install_cable(App& app, platform::AudioControl& control);

// The program's mixer: built, its hooks and shutdown step set.
MixerHost& install_mixer(App& app, platform::AudioControl& control, MixerStreams& streams);

}  // namespace mixer
}  // namespace quenda::app
