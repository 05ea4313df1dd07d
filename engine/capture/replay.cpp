// The replay buffer while it runs: live configuration, Instant Replay on and off, saving, and
// the recording output that shares the replay buffer's encoders.
#include <ctime>
#include <filesystem>
#include <thread>

#include "engine/capture/engine.hpp"

namespace quenda::engine {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Copies the keys a running pipeline can take from `from` into `to`.
void copy_live_keys(const Config& from, Config& to) {
  to.system_audio = from.system_audio;
  to.mic = from.mic;
  to.system_volume = from.system_volume;
  to.mic_volume = from.mic_volume;
  to.mic_boost_db = from.mic_boost_db;
  to.output_dir = from.output_dir;
  to.replay = from.replay;
  to.mode = from.mode;
}

// `name` in `folder`, or with "_2", "_3"... before the extension when that file exists already:
// two recordings started within one second would otherwise write over each other.
std::string unused_path(const std::string& folder, const std::string& name) {
  fs::path base = folder.empty() ? fs::path(name) : fs::path(folder) / name;
  fs::path candidate = base;
  std::error_code error;
  for (int number = 2; fs::exists(candidate, error); ++number) {
    candidate = base;
    candidate.replace_filename(base.stem().string() + "_" + std::to_string(number) +
                               base.extension().string());
  }
  return candidate.string();
}

}  // namespace

Result<bool> Engine::apply_live(const Config& next) {
  Config fixed = next;
  copy_live_keys(cfg, fixed);
  if (!(fixed == cfg)) return false;
  bool folder_changed = next.output_dir != cfg.output_dir;
  bool replay_changed = next.replay != cfg.replay;
  cfg = next;
  if (auto audio = apply_audio(); !audio) return audio.take_error();
  if (replay_changed) {
    if (auto replay = set_replay(cfg.replay); !replay) return replay.take_error();
  }
  if (folder_changed && output != nullptr) {
    (void)create_folder(cfg.output_dir);
    obs::Data settings = make_data(obs, {{"directory", cfg.output_dir}});
    obs.obs_output_update(output, settings.get());
  }
  return true;
}

Result<void> Engine::set_replay(bool enabled) {
  cfg.replay = enabled;
  if (enabled) {
    if (active() || cfg.capture_source == "game") return {};
    return start_output();
  }
  if (active()) {
    resetting = true;
    obs.obs_output_stop(output);
    if (stays_active(output, 200)) obs.obs_output_force_stop(output);
    resetting = false;
    window_started.reset();
    follow.game_paused = false;
  }
  return {};
}

Result<uint64_t> Engine::begin_save() {
  if (!cfg.replay) return Error("Instant Replay is off");
  if (follow.game_paused) {
    obs.obs_output_pause(output, false);
    follow.game_paused = false;
  }
  if (!active()) return Error("The replay buffer is not running");
  uint64_t bytes = obs.obs_output_get_total_bytes(output);
  obs::ProcHandler* procedures = obs.obs_output_get_proc_handler(output);
  obs::FixedCallData call(256);
  if (procedures == nullptr || !obs.proc_handler_call(procedures, "save", call.get())) {
    return Error("The replay buffer rejected the save");
  }
  return bytes;
}

void Engine::restart_after_save(uint64_t bytes_before) {
  auto deadline = system.now() + 5s;
  while (system.now() < deadline && obs.obs_output_get_total_bytes(output) == bytes_before) {
    std::this_thread::sleep_for(15ms);
  }
  resetting = true;
  obs.obs_output_stop(output);
  if (stays_active(output, 80)) {
    obs.obs_output_force_stop(output);
    stays_active(output, 40);
  }
  (void)start_output();
  resetting = false;
}

std::string Engine::last_replay_path() {
  if (output == nullptr) return {};
  obs::ProcHandler* procedures = obs.obs_output_get_proc_handler(output);
  if (procedures == nullptr) return {};
  obs::FixedCallData call(4096);
  if (!obs.proc_handler_call(procedures, "get_last_replay", call.get())) return {};
  const char* path = nullptr;
  if (!obs.calldata_get_string(call.get(), "path", &path)) return {};
  return obs::to_string(path);
}

Result<std::string> Engine::start_recording() {
  if (rec_output != nullptr) {
    if (obs.obs_output_active(rec_output)) return recording_path;
    release_recording();
  }
  (void)create_folder(cfg.output_dir);
  auto [extension, is_mp4] = container(cfg);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  recording_path = unused_path(cfg.output_dir, recording_file_name(local, extension));
  follow.recording_game = follow.active_game;

  SettingList settings = {{"path", recording_path}};
  if (is_mp4) settings.emplace_back("muxer_settings", std::string(mp4_muxer_settings));
  obs::Data data = make_data(obs, settings);
  rec_output = obs.obs_output_create("ffmpeg_muxer", "Quenda Recording", data.get(), nullptr);
  if (rec_output == nullptr) return Error("Could not create the recording output");
  obs.obs_output_set_video_encoder(rec_output, venc);
  for (size_t track = 0; track < aencs.size(); ++track) {
    obs.obs_output_set_audio_encoder(rec_output, aencs[track], track);
  }
  rec_signals = obs.obs_output_get_signal_handler(rec_output);
  obs.signal_handler_connect(rec_signals, "stop", callbacks.rec_stopped, nullptr);
  if (obs.obs_output_start(rec_output)) {
    rec_started = system.now();
    return recording_path;
  }
  std::string error = obs::to_string(obs.obs_output_get_last_error(rec_output));
  release_recording();
  return Error(error.empty() ? "Recording did not start" : error);
}

void Engine::release_recording() {
  obs.signal_handler_disconnect(rec_signals, "stop", callbacks.rec_stopped, nullptr);
  obs.obs_output_release(rec_output);
  rec_output = nullptr;
  rec_signals = nullptr;
}

Recording Engine::stop_recording() {
  // Without a recording there is nothing stopped: an earlier recording's path is not reported
  // as if it had just ended.
  if (rec_output == nullptr) return {};
  if (obs.obs_output_active(rec_output)) {
    rec_stopping = true;
    obs.obs_output_stop(rec_output);
    if (stays_active(rec_output, 200)) obs.obs_output_force_stop(rec_output);
    rec_stopping = false;
  }
  Recording stopped{recording_path, follow.recording_game};
  release_recording();
  rec_started.reset();
  return stopped;
}

namespace {

uint64_t whole_seconds_since(Clock::time_point start, Clock::time_point now) {
  if (now < start) return 0;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(now - start).count());
}

}  // namespace

uint32_t Engine::buffered_seconds() {
  if (!active() || follow.game_paused || !window_started) return 0;
  uint64_t seconds = whole_seconds_since(*window_started, system.now());
  return static_cast<uint32_t>(std::min<uint64_t>(seconds, cfg.buffer_seconds));
}

uint64_t Engine::recording_seconds() {
  if (!recording() || !rec_started) return 0;
  return whole_seconds_since(*rec_started, system.now());
}

bool Engine::active() {
  return output != nullptr && obs.obs_output_active(output);
}

bool Engine::recording() {
  return rec_output != nullptr && obs.obs_output_active(rec_output);
}

}  // namespace quenda::engine
