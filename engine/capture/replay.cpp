// The replay buffer while it runs: Instant Replay on and off, saving and restarting.
#include "engine/capture/replay.hpp"

#include <thread>

#include "engine/engine_log.hpp"

namespace quenda::engine {

using namespace std::chrono_literals;

uint64_t whole_seconds_since(Clock::time_point start, Clock::time_point now) {
  if (now < start) return 0;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(now - start).count());
}

ReplayBuffer::ReplayBuffer(const obs::Obs& obs, Config& config, const System& system,
                           Following& follow, const SignalCallbacks& callbacks)
    : obs_(obs), config_(config), system_(system), follow_(follow), callbacks_(callbacks) {
  frames_.since = system_.now();
}

Result<void> ReplayBuffer::create(const Pipeline& pipeline) {
  if (auto folder = create_folder(config_.output_dir); !folder) return folder;
  obs::Data settings = make_data(obs_, replay_settings(config_));
  output_ = {obs_,
             obs_.obs_output_create("replay_buffer", "Quenda Replay", settings.get(), nullptr)};
  if (!output_) return Error("Could not create the replay buffer");
  pipeline.attach_encoders(output_.get());
  saved_signal_.emplace(obs_, output_.get(), "saved", callbacks_.saved);
  stop_signal_.emplace(obs_, output_.get(), "stop", callbacks_.stopped);
  if (config_.replay && config_.capture_source != "game") return start_output();
  return {};
}

void ReplayBuffer::release() {
  if (!output_) return;
  if (active()) {
    resetting_ = true;
    obs_.obs_output_stop(output_.get());
    stays_active(obs_, output_.get(), 200);
    resetting_ = false;
  }
  stop_signal_.reset();
  saved_signal_.reset();
  output_.reset();
  window_started_.reset();
}

Result<void> ReplayBuffer::start_output() {
  if (obs_.obs_output_start(output_.get())) {
    window_started_ = system_.now();
    frames_ = FrameWatch{0, *window_started_};
    return {};
  }
  std::string error = obs::to_string(obs_.obs_output_get_last_error(output_.get()));
  return Error(error.empty() ? "The replay buffer did not start" : error);
}

bool ReplayBuffer::active() const {
  return output_ && obs_.obs_output_active(output_.get());
}

bool ReplayBuffer::pause(bool paused) {
  return obs_.obs_output_pause(output_.get(), paused);
}

void ReplayBuffer::update_folder() {
  if (!output_) return;
  if (auto folder = create_folder(config_.output_dir); !folder) {
    log_line("replay folder: " + folder.error().text());
  }
  obs::Data settings = make_data(obs_, {{"directory", config_.output_dir}});
  obs_.obs_output_update(output_.get(), settings.get());
}

uint64_t ReplayBuffer::total_bytes() const {
  return output_ ? obs_.obs_output_get_total_bytes(output_.get()) : 0;
}

int32_t ReplayBuffer::dropped_frames() const {
  return output_ ? obs_.obs_output_get_frames_dropped(output_.get()) : 0;
}

Result<void> ReplayBuffer::set_enabled(bool enabled) {
  config_.replay = enabled;
  if (enabled) {
    if (active() || config_.capture_source == "game") return {};
    return start_output();
  }
  if (active()) {
    resetting_ = true;
    obs_.obs_output_stop(output_.get());
    if (stays_active(obs_, output_.get(), 200)) obs_.obs_output_force_stop(output_.get());
    resetting_ = false;
    window_started_.reset();
    follow_.game_paused = false;
  }
  return {};
}

uint32_t ReplayBuffer::buffered_seconds() const {
  if (!active() || follow_.game_paused || !window_started_) return 0;
  uint64_t seconds = whole_seconds_since(*window_started_, system_.now());
  return static_cast<uint32_t>(std::min<uint64_t>(seconds, config_.buffer_seconds));
}

Result<void> ReplayBuffer::begin_save() {
  Result<uint64_t> bytes = request_save();
  if (!bytes) return bytes.take_error();
  restart_after_save(*bytes);
  return {};
}

Result<uint64_t> ReplayBuffer::request_save() {
  if (!config_.replay) return Error("Instant Replay is off");
  if (follow_.game_paused) {
    pause(false);
    follow_.game_paused = false;
  }
  if (!active()) return Error("The replay buffer is not running");
  uint64_t bytes = obs_.obs_output_get_total_bytes(output_.get());
  obs::ProcHandler* procedures = obs_.obs_output_get_proc_handler(output_.get());
  obs::FixedCallData call(256);
  if (procedures == nullptr || !obs_.proc_handler_call(procedures, "save", call.get())) {
    return Error("The replay buffer rejected the save");
  }
  return bytes;
}

void ReplayBuffer::restart_after_save(uint64_t bytes_before) {
  auto deadline = system_.now() + 5s;
  while (system_.now() < deadline &&
         obs_.obs_output_get_total_bytes(output_.get()) == bytes_before) {
    std::this_thread::sleep_for(15ms);
  }
  resetting_ = true;
  obs_.obs_output_stop(output_.get());
  if (stays_active(obs_, output_.get(), 80)) {
    obs_.obs_output_force_stop(output_.get());
    stays_active(obs_, output_.get(), 40);
  }
  if (auto restarted = start_output(); !restarted) {
    log_line("the replay buffer did not restart after the save: " + restarted.error().text());
  }
  resetting_ = false;
}

std::string ReplayBuffer::last_saved_path() {
  if (!output_) return {};
  obs::ProcHandler* procedures = obs_.obs_output_get_proc_handler(output_.get());
  if (procedures == nullptr) return {};
  obs::FixedCallData call(4096);
  if (!obs_.proc_handler_call(procedures, "get_last_replay", call.get())) return {};
  const char* path = nullptr;
  if (!obs_.calldata_get_string(call.get(), "path", &path)) return {};
  return obs::to_string(path);
}

StopCheck ReplayBuffer::check_stop() const {
  if (!output_ || resetting_ || !config_.replay || config_.capture_source == "game") {
    return StopCheck::as_asked;
  }
  return active() ? StopCheck::still_active : StopCheck::by_itself;
}

}  // namespace quenda::engine
