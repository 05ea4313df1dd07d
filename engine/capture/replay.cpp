// The replay buffer while it runs: Instant Replay on and off, saving and restarting.
#include "engine/capture/replay.hpp"

#include <cstdio>
#include <thread>

#include "engine/capture/written.hpp"
#include "engine/engine_log.hpp"

namespace quenda::engine {
namespace {

// Past this delay from rendering to the output encoding is behind: on three quiet cores x264
// took 0.8 to 1.2 s (the first output after start-up the longest), at four busy loops per core
// 1.2 to 2.8 s.
constexpr uint64_t encoding_delay_limit_ns = 1'200'000'000;

// Behind while its threads wait this long for a processor per time they run, the machine has no
// room for new encoders beside the old ones: with bare libobs beside it on three cores the
// engine's threads waited 1.4 to 4.5 times as long as they ran, at four busy loops per core 5.8
// to 7.8 times, at eight 10.6 to 12.1, at twelve 14 to 16. The delay alone cannot tell them
// apart. Saves on new encoders took 0.9 to 1.2 times bare libobs's time at four loops (on the
// running ones, which wait for their next keyframe, 1.4), 1.0 to 1.2 at eight (running ones 0.8
// to 1.1) and 1.3 at twelve (running ones 1.0 to 1.1).
constexpr double processor_waiting_limit = 9.0;

// libobs's clock, in nanoseconds: the monotonic clock, which the steady clock reads too.
uint64_t obs_clock_now() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
          .count());
}

Clock::time_point on_obs_clock(uint64_t nanoseconds) {
  return Clock::time_point(std::chrono::nanoseconds(nanoseconds));
}

std::string with_one_decimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

}  // namespace

uint64_t whole_seconds_since(Clock::time_point start, Clock::time_point now) {
  if (now < start) return 0;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(now - start).count());
}

ReplayBuffer::ReplayBuffer(const obs::Obs& obs, Config& config, const System& system,
                           Following& follow, const SignalCallbacks& callbacks,
                           OutputReleaser& releaser, const RecordingControl& recording)
    : obs_(obs),
      config_(config),
      system_(system),
      follow_(follow),
      callbacks_(callbacks),
      releaser_(releaser),
      recording_(recording),
      encoder_clock_(obs, releaser) {
  frames_.since = system_.now();
}

Result<void> ReplayBuffer::create(Pipeline& pipeline) {
  if (auto folder = create_folder(config_.output_dir); !folder) return folder;
  pipeline_ = &pipeline;
  Result<std::unique_ptr<ReplayOutput>> made =
      make_output(pipeline.encoders(), replay_settings(config_));
  if (!made) return made.take_error();
  current_ = std::move(made).value();
  prepare_next();
  if (config_.replay && config_.capture_source != "game") return start_output();
  return {};
}

Result<std::unique_ptr<ReplayOutput>> ReplayBuffer::make_output(const Encoders& encoders,
                                                                const SettingList& settings) const {
  obs::Data data = make_data(obs_, settings);
  auto made = std::make_unique<ReplayOutput>();
  made->output = {obs_,
                  obs_.obs_output_create("replay_buffer", "Quenda Replay", data.get(), nullptr)};
  if (!made->output) return Error("Could not create the replay buffer");
  attach_encoders(obs_, made->output.get(), encoders);
  made->saved_signal.emplace(obs_, made->output.get(), "saved", callbacks_.saved);
  made->stop_signal.emplace(obs_, made->output.get(), "stop", callbacks_.stopped);
  return made;
}

void ReplayBuffer::prepare_next() {
  if (next_ || opening_.valid()) return;
  // Read here: the configuration is the main thread's.
  opening_ = std::async(std::launch::async, [this, settings = replay_settings(config_)] {
    return open_spare(settings);
  });
}

std::unique_ptr<ReplayOutput> ReplayBuffer::open_spare(const SettingList& settings) const {
  Result<Encoders> encoders = pipeline_->make_encoders();
  if (!encoders) {
    log_line("no replay buffer is ready for the next save: " + encoders.error().text());
    return nullptr;
  }
  Result<std::unique_ptr<ReplayOutput>> made = make_output(*encoders, settings);
  if (!made) {
    log_line("no replay buffer is ready for the next save: " + made.error().text());
    return nullptr;
  }
  std::unique_ptr<ReplayOutput> spare = std::move(made).value();
  spare->encoders = std::move(encoders).value();
  // When this fails, its start opens them again.
  obs_.obs_output_initialize_encoders(spare->output.get(), 0);
  return spare;
}

bool ReplayBuffer::next_ready() const {
  using namespace std::chrono_literals;
  return next_ || (opening_.valid() && opening_.wait_for(0s) == std::future_status::ready);
}

ReplayOutput* ReplayBuffer::ready_next(bool wait) {
  using namespace std::chrono_literals;
  if (opening_.valid() && (wait || opening_.wait_for(0s) == std::future_status::ready)) {
    next_ = opening_.get();
  }
  return next_.get();
}

void ReplayBuffer::retire(std::unique_ptr<ReplayOutput> output) {
  obs::OutputRef stopping = std::move(output->output);
  Encoders encoders = std::move(output->encoders);
  // Disconnected first: this output's stop is the engine's doing, and a late "saved" of it
  // answers nothing.
  output.reset();
  obs_.obs_output_stop(stopping.get());
  releaser_.release(std::move(stopping), {}, std::move(encoders));
}

void ReplayBuffer::release() {
  encoder_clock_.stop();
  if (ready_next(true)) retire(std::move(next_));
  if (saving_) retire(std::move(saving_));
  if (current_) {
    resetting_ = true;
    retire(std::move(current_));
    resetting_ = false;
  }
  window_started_.reset();
  save_pending_ = false;
}

std::optional<uint64_t> ReplayBuffer::encoding_delay_ns() const {
  if (!first_frame_ns_ || !output_first_) return std::nullopt;
  const int frames = obs_.obs_output_get_total_frames(output());
  if (frames < 1) return std::nullopt;
  const uint64_t reached = *first_frame_ns_ + (*output_first_ + frames - 1) * frame_ns();
  const uint64_t now = obs_clock_now();
  return now > reached ? now - reached : 0;
}

Result<void> ReplayBuffer::start_output(std::optional<uint64_t> first_keyframe) {
  const bool encoders_running = recording_.active() || (saving_ && !saving_->encoders.video);
  if (obs_.obs_output_start(output())) {
    // The last frame rendered once the encoders run: their first is this one or a later one,
    // so that saves timed from it end early rather than late.
    const uint64_t rendered = obs_.obs_get_video_frame_time();
    window_started_ = system_.now();
    frames_ = FrameWatch{0, *window_started_};
    times_at_start_ = system_.processor_times();
    if (first_keyframe) {
      output_first_ = first_keyframe;
    } else if (encoders_running) {
      first_frame_ns_.reset();
      output_first_.reset();
    } else {
      first_frame_ns_ = rendered;
      output_first_ = 0;
      encoder_clock_.watch(pipeline_->encoders().video.get());
    }
    return {};
  }
  std::string error = obs::to_string(obs_.obs_output_get_last_error(output()));
  return Error(error.empty() ? "The replay buffer did not start" : error);
}

bool ReplayBuffer::active() const {
  return current_ && obs_.obs_output_active(output());
}

bool ReplayBuffer::pause(bool paused) {
  return obs_.obs_output_pause(output(), paused);
}

void ReplayBuffer::update_folder() {
  if (!current_) return;
  if (auto folder = create_folder(config_.output_dir); !folder) {
    log_line("replay folder: " + folder.error().text());
  }
  obs::Data settings = make_data(obs_, {{"directory", config_.output_dir}});
  obs_.obs_output_update(output(), settings.get());
  if (ReplayOutput* next = ready_next(true))
    obs_.obs_output_update(next->output.get(), settings.get());
}

uint64_t ReplayBuffer::total_bytes() const {
  return current_ ? obs_.obs_output_get_total_bytes(output()) : 0;
}

int32_t ReplayBuffer::dropped_frames() const {
  return current_ ? obs_.obs_output_get_frames_dropped(output()) : 0;
}

Result<void> ReplayBuffer::set_enabled(bool enabled) {
  config_.replay = enabled;
  if (enabled) {
    if (active() || config_.capture_source == "game") return {};
    return start_output();
  }
  if (active()) {
    resetting_ = true;
    encoder_clock_.stop();
    obs_.obs_output_stop(output());
    if (stays_active(obs_, output(), kStopWait)) obs_.obs_output_force_stop(output());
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

Result<uint32_t> ReplayBuffer::begin_save() {
  if (!config_.replay) return Error("Instant Replay is off");
  if (follow_.game_paused) {
    pause(false);
    follow_.game_paused = false;
  }
  if (!active()) return Error("The replay buffer is not running");
  // Judged by the time it has run: on a loaded machine the first frame can take seconds to
  // reach a new output, and refusing until then loses the saves asked for meanwhile.
  if (buffered_seconds() < 1) return Error("The replay buffer holds nothing yet");
  const Clock::time_point window_start = *window_started_;
  save_muxer_.mark();
  Result<Clock::time_point> saved_at =
      shares_encoders() ? save_on_running_encoders() : save_and_take_next();
  if (!saved_at) return saved_at.take_error();
  save_pending_ = true;
  return static_cast<uint32_t>(
      std::min<uint64_t>(whole_seconds_since(window_start, *saved_at), config_.buffer_seconds));
}

Result<Clock::time_point> ReplayBuffer::save_and_take_next() {
  Clock::time_point saved_at = system_.now();
  const uint64_t called = obs_clock_now();
  if (!call_save(output())) return Error("The replay buffer rejected the save");
  // The old clip ends with the first frame stamped at or after the call: the new encoders start
  // once that has been rendered, so that their first frame is a later one.
  wait_for_render(called + frame_ns());
  current_->encoders = pipeline_->exchange_encoders(std::move(next_->encoders));
  hand_over(std::move(next_), std::nullopt);
  return saved_at;
}

Result<Clock::time_point> ReplayBuffer::save_on_running_encoders() {
  obs::Output* saving = output();
  Result<std::unique_ptr<ReplayOutput>> made =
      make_output(pipeline_->encoders(), replay_settings(config_));
  if (!made) {
    log_line("the replay buffer did not restart after the save: " + made.error().text());
    Clock::time_point saved_at = system_.now();
    if (!call_save(saving)) return Error("The replay buffer rejected the save");
    return saved_at;
  }
  std::optional<uint64_t> first_packet = encoder_clock_.first_keyframe_packet_ns();
  if (!first_packet) {
    // Where the encoders' keyframes fall is not known: the save is asked once the new output
    // has its first frame, so that every moment is in one clip or the other.
    hand_over(std::move(made).value(), std::nullopt);
    wait_for_first_frame();
    Clock::time_point saved_at = system_.now();
    if (!call_save(saving)) {
      if (saving_) retire(std::move(saving_));
      return Error("The replay buffer rejected the save");
    }
    return saved_at;
  }
  // The old clip ends with the first packet stamped at or after the call, and the new output
  // starts at the keyframe: called just before the frame ahead of it, the clips meet there.
  const uint64_t keyframe = next_keyframe(*first_packet);
  std::this_thread::sleep_until(on_obs_clock(save_call_time(*first_packet, keyframe)));
  Clock::time_point saved_at = system_.now();
  if (!call_save(saving)) return Error("The replay buffer rejected the save");
  hand_over(std::move(made).value(), keyframe);
  return saved_at;
}

bool ReplayBuffer::call_save(obs::Output* saving) const {
  obs::ProcHandler* procedures = obs_.obs_output_get_proc_handler(saving);
  obs::FixedCallData call(256);
  return procedures != nullptr && obs_.proc_handler_call(procedures, "save", call.get());
}

void ReplayBuffer::wait_for_first_frame() const {
  using namespace std::chrono_literals;
  const Clock::time_point give_up = Clock::now() + 3s;
  while (obs_.obs_output_get_total_frames(output()) == 0 && Clock::now() < give_up) {
    std::this_thread::sleep_for(25ms);
  }
}

void ReplayBuffer::wait_for_render(uint64_t frame_time) const {
  using namespace std::chrono_literals;
  const Clock::time_point give_up = Clock::now() + 250ms;
  while (obs_.obs_get_video_frame_time() < frame_time && Clock::now() < give_up) {
    std::this_thread::sleep_for(2ms);
  }
}

uint64_t ReplayBuffer::frame_ns() const {
  return 1'000'000'000ull / frame_rate(config_);
}

uint64_t ReplayBuffer::keyframe_frames() const {
  return uint64_t{keyframe_seconds(config_)} * frame_rate(config_);
}

uint64_t ReplayBuffer::save_call_time(uint64_t first_packet, uint64_t keyframe) const {
  return first_packet + keyframe * frame_ns() - frame_ns() * 3 / 2;
}

uint64_t ReplayBuffer::next_keyframe(uint64_t first_packet) const {
  // Ahead of now by the time the call takes.
  const uint64_t soon = obs_clock_now() + 5'000'000;
  const uint64_t every = keyframe_frames();
  uint64_t keyframe = every;
  while (save_call_time(first_packet, keyframe) < soon)
    keyframe += every;
  return keyframe;
}

std::optional<double> ReplayBuffer::waiting_per_running() const {
  return platform::waiting_per_running(times_at_start_, system_.processor_times());
}

bool ReplayBuffer::shares_encoders() {
  std::optional<uint64_t> delay = encoding_delay_ns();
  std::optional<double> waiting = waiting_per_running();
  log_line("a save with frames reaching the output " +
           (delay ? std::to_string(*delay / 1'000'000) + " ms" : std::string("unknown")) +
           " after rendering, threads waiting for a processor " +
           (waiting ? with_one_decimal(*waiting) + " times" : std::string("unknown")) +
           " as long as they ran, the next output " + (next_ready() ? "ready" : "not ready"));
  if (!ready_next(false) || recording_.active() || !delay) return true;
  return *delay > encoding_delay_limit_ns && (!waiting || *waiting > processor_waiting_limit);
}

void ReplayBuffer::hand_over(std::unique_ptr<ReplayOutput> next,
                             std::optional<uint64_t> first_keyframe) {
  bool was_running = active();
  saving_ = std::exchange(current_, std::move(next));
  // Its stop is the engine's doing from now on.
  saving_->stop_signal.reset();
  window_started_.reset();
  if (was_running) {
    if (auto restarted = start_output(first_keyframe); !restarted) {
      log_line("the replay buffer did not restart after the save: " + restarted.error().text());
    }
  }
}

void ReplayBuffer::end_save() {
  if (!std::exchange(save_pending_, false)) return;
  if (saving_) retire(std::move(saving_));
  // Only now: opening encoders beside a pending save slows it on a loaded machine, and the next
  // save is answered after this.
  prepare_next();
}

obs::Output* ReplayBuffer::saving_output() const {
  return saving_ ? saving_->output.get() : output();
}

Result<std::string> ReplayBuffer::saved_path() {
  std::string path = last_saved_path();
  if (path.empty()) return Error("The saved replay path is missing");
  obs::Output* saved = saving_output();
  std::string last_error = obs::to_string(obs_.obs_output_get_last_error(saved));
  uint64_t sent = saved != nullptr ? obs_.obs_output_get_total_bytes(saved) : 0;
  if (auto written = check_written(path, sent, last_error, *system_.volumes); !written) {
    return written.take_error();
  }
  return path;
}

bool ReplayBuffer::end_stuck_muxer() {
  // Recordings' files are named otherwise.
  return save_pending_ && save_muxer_.end_stuck("/" + std::string(replay_file_prefix));
}

std::string ReplayBuffer::last_saved_path() {
  if (saving_output() == nullptr) return {};
  obs::ProcHandler* procedures = obs_.obs_output_get_proc_handler(saving_output());
  if (procedures == nullptr) return {};
  obs::FixedCallData call(4096);
  if (!obs_.proc_handler_call(procedures, "get_last_replay", call.get())) return {};
  const char* path = nullptr;
  if (!obs_.calldata_get_string(call.get(), "path", &path)) return {};
  return obs::to_string(path);
}

StopCheck ReplayBuffer::check_stop() const {
  if (!current_ || resetting_ || !config_.replay || config_.capture_source == "game") {
    return StopCheck::as_asked;
  }
  return active() ? StopCheck::still_active : StopCheck::by_itself;
}

}  // namespace quenda::engine
