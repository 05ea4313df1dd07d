// Recording: a muxer output over the replay buffer's encoders, named after the time it starts.
#include "engine/capture/recording.hpp"

#include <ctime>
#include <filesystem>

#include "engine/capture/replay.hpp"
#include "engine/capture/written.hpp"
#include "engine/engine_log.hpp"

namespace quenda::engine {

namespace fs = std::filesystem;

namespace {

// `name` in `folder`, or with "_2", "_3"... before the extension when that file exists already:
// two recordings started within one second would otherwise write over each other.
std::string unused_path(const std::string& folder, const std::string& name) {
  fs::path base = folder.empty() ? fs::path(name) : fs::path(folder) / name;
  fs::path candidate = base;
  std::error_code error;
  // Each try is built from the base name, so suffixes do not pile up: a.mp4, a_2.mp4, a_3.mp4.
  // When the check itself fails, exists returns false and the loop ends with that candidate
  // instead of throwing.
  for (int number = 2; fs::exists(candidate, error); ++number) {
    candidate = base;
    candidate.replace_filename(base.stem().string() + "_" + std::to_string(number) +
                               base.extension().string());
  }
  return candidate.string();
}

}  // namespace

Recorder::Recorder(const obs::Obs& obs, const Config& config, const System& system,
                   Following& follow, const Pipeline& pipeline, const SignalCallbacks& callbacks,
                   OutputReleaser& releaser)
    : obs_(obs),
      config_(config),
      system_(system),
      follow_(follow),
      pipeline_(pipeline),
      callbacks_(callbacks),
      releaser_(releaser) {}

// Starting while a recording runs changes nothing and returns its path. An output that ended by
// itself is still held here, so it is released before a new one is made.
Result<std::string> Recorder::start() {
  if (output_) {
    if (obs_.obs_output_active(output_.get())) return path_;
    release();
  }
  if (!pipeline_.built()) return Error("The capture pipeline is not running");
  // A folder that cannot be made is only logged, and the start goes on.
  if (auto folder = create_folder(config_.output_dir); !folder) {
    log_line("recording folder: " + folder.error().text());
  }
  auto [extension, is_mp4] = container(config_);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  path_ = unused_path(config_.output_dir, recording_file_name(local, extension));
  // Kept from the start, so that stop() reports this game even when another is active by then.
  follow_.recording_game = follow_.active_game;

  SettingList settings = {{"path", path_}};
  if (is_mp4) settings.emplace_back("muxer_settings", std::string(mp4_muxer_settings));
  obs::Data data = make_data(obs_, settings);
  output_ = {obs_, obs_.obs_output_create("ffmpeg_muxer", "Quenda Recording", data.get(), nullptr)};
  if (!output_) return Error("Could not create the recording output");
  attach_encoders(obs_, output_.get(), pipeline_.encoders());
  // Connected before the start, so that a stop right after it is not missed.
  stop_signal_.emplace(obs_, output_.get(), "stop", callbacks_.rec_stopped);
  muxer_.mark();
  if (obs_.obs_output_start(output_.get())) {
    started_ = system_.now();
    return path_;
  }
  // Read before release(), which gives the output away.
  std::string error = obs::to_string(obs_.obs_output_get_last_error(output_.get()));
  release();
  return Error(error.empty() ? "Recording did not start" : error);
}

// Disconnects the stop signal while the output still exists, then hands the output to the
// releasing thread. The path, byte count and last error stay for written().
void Recorder::release() {
  stop_signal_.reset();
  // libobs's release waits for the muxer, many seconds on a loaded machine: not on this thread.
  if (!output_) return;
  // Copied to a local so that the callback, which runs later on another thread, does not reach
  // into this recorder.
  obs::SignalCallback released = callbacks_.rec_released;
  releaser_.release(std::move(output_), [released] {
    if (released != nullptr) released(nullptr, nullptr);
  });
  started_.reset();
}

// Blocks until the output is inactive, or forces it after kStopWait. An output that already ended
// by itself skips that step but is still reported and released.
StoppedRecording Recorder::stop() {
  // Without a recording there is nothing stopped: an earlier recording's path is not reported
  // as if it had just ended.
  if (!output_) return {};
  if (obs_.obs_output_active(output_.get())) {
    // While this is set, check_stop() answers as_asked, so the output going inactive is not taken
    // for a stop by itself.
    stopping_ = true;
    obs_.obs_output_stop(output_.get());
    if (stays_active(obs_, output_.get(), kStopWait)) obs_.obs_output_force_stop(output_.get());
    stopping_ = false;
  }
  sent_bytes_ = obs_.obs_output_get_total_bytes(output_.get());
  last_error_ = obs::to_string(obs_.obs_output_get_last_error(output_.get()));
  StoppedRecording stopped{path_, follow_.recording_game};
  release();
  return stopped;
}

// Judges the figures stop() saved, so it is meaningful only after stop() and before the next
// start() changes the path.
Result<void> Recorder::written() const {
  return check_written(path_, sent_bytes_, last_error_, *system_.volumes);
}

bool Recorder::end_stuck_muxer() {
  // The quotes make the whole path the text looked for, not a part of a longer one. Before any
  // recording the path is empty and nothing is searched.
  return !path_.empty() && muxer_.end_stuck('"' + path_ + '"');
}

bool Recorder::active() const {
  return output_ && obs_.obs_output_active(output_.get());
}

std::optional<uint32_t> Recorder::seconds() const {
  if (!active() || !started_) return std::nullopt;
  // Whole seconds, rounded down: 2.9 gives 2. A clock that reads earlier than the start gives 0.
  return static_cast<uint32_t>(whole_seconds_since(*started_, system_.now()));
}

StopCheck Recorder::check_stop() const {
  if (!output_ || stopping_) return StopCheck::as_asked;
  // An output still held but inactive, with no stop() under way, ended by itself.
  return active() ? StopCheck::still_active : StopCheck::by_itself;
}

}  // namespace quenda::engine
