// The capture pipeline: sources and encoders.
#include "engine/capture/pipeline.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "engine/obs/profile.hpp"

namespace quenda::engine {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace profile = obs::profile;

namespace {

constexpr uint32_t picture_channel = 0, system_channel = 1, mic_channel = 2;
constexpr int stretch_bounds = 1;

std::string upper(std::string text) {
  // The parameter is unsigned char because toupper is undefined for negative values, which a plain
  // char above 127 can be.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

}  // namespace

Result<void> create_folder(const std::string& folder) {
  if (folder.empty()) return {};
  std::error_code error;
  // A folder that already exists makes this return false without setting the error, so the error
  // code is tested and not the result.
  fs::create_directories(folder, error);
  if (error) return Error("Cannot create " + folder).because(error.message());
  return {};
}

bool stays_active(const obs::Obs& obs, obs::Output* output, Clock::duration limit) {
  const Clock::time_point give_up = Clock::now() + limit;
  while (obs.obs_output_active(output) && Clock::now() < give_up) {
    std::this_thread::sleep_for(25ms);
  }
  // Asked once more after the loop, so an output that stopped during the last sleep counts as
  // stopped. A limit of zero comes down to a look without waiting.
  return obs.obs_output_active(output);
}

SoundWatch::SoundWatch(const obs::Obs& obs, obs::Source* source, Clock::time_point now)
    : obs_(obs), source_(source), watch_{0, now} {
  // Registered in the body, once the counter and the watch are initialised, because libobs may
  // call back on its own thread straight away. The watch starts at 0 blocks, so a source that
  // never sends any is silent a little over 8 seconds after this.
  obs_.obs_source_add_audio_capture_callback(source_, on_sound, this);
}

SoundWatch::~SoundWatch() {
  // libobs finds the callback by the same function and parameter it was added with. The source
  // must still exist here, and after this no callback uses the object.
  obs_.obs_source_remove_audio_capture_callback(source_, on_sound, this);
}

void SoundWatch::on_sound(void* param, obs::Source*, const void*, bool) {
  // Relaxed order is enough: only the number itself passes between the threads, and no other data
  // depends on it.
  static_cast<SoundWatch*>(param)->blocks_.fetch_add(1, std::memory_order_relaxed);
}

bool SoundWatch::silent(Clock::time_point now) {
  return watch_.stalled(blocks_.load(std::memory_order_relaxed), now);
}

Pipeline::Pipeline(const obs::Obs& obs, const System& system)
    : obs_(obs),
      system_(system),
      system_audio_(obs, system_channel),
      mic_(obs, mic_channel),
      picture_(obs, picture_channel) {}

// Stops at the first failure and leaves the handles made so far in place for release to drop. The
// scene must exist before show, and the audio encoder id, settings and track count must be stored
// before add_audio_encoders reads them.
Result<void> Pipeline::build(const Config& config, const std::vector<std::string>& registered,
                             const Capabilities& caps, Size base, Size out_size) {
  std::vector<platform::ScreenRect> monitors = system_.monitors();
  if (monitors.empty()) return Error("No monitor found");
  // An index past the end falls back to the first monitor: with two monitors, index 2 gives
  // monitor 0.
  const auto& monitor =
      config.monitor_index < monitors.size() ? monitors[config.monitor_index] : monitors.front();

  if (config.capture_source != "game") {
    // Made with screen 0 first, because the list of screens to match the monitor against is read
    // from the properties of the source itself.
    obs::Data settings = make_data(obs_, {{"screen", int64_t{0}}, {"show_cursor", true}});
    desktop_ = {obs_, obs_.obs_source_create(profile::display_capture.data(), "Quenda Display",
                                             settings.get(), nullptr)};
    if (!desktop_) return Error("Could not create display capture");
    // The capture's screens are numbered by the X server; pick the one at the monitor's place.
    if (int64_t screen = display_screen_for(monitor); screen != 0) {
      obs::Data update = make_data(obs_, {{"screen", screen}});
      obs_.obs_source_update(desktop_.get(), update.get());
    }
  }
  // Of these settings the engine's own game capture source reads capture_mode, capture_cursor and
  // hook_rate; a rate of 1 makes it look for the window in front every 1000 ms.
  obs::Data game_settings = make_data(obs_, {{"capture_mode", std::string("any_fullscreen")},
                                             {"capture_cursor", true},
                                             {"limit_framerate", false},
                                             {"anti_cheat_hook", true},
                                             {"hook_rate", int64_t{1}},
                                             {"capture_audio", false}});
  game_ = {obs_, obs_.obs_source_create(profile::game_capture.data(), "Quenda Game Capture",
                                        game_settings.get(), nullptr)};
  if (!game_) return Error("Could not create game capture");

  game_scene_ = {obs_, obs_.obs_scene_create("Quenda Stretched Game")};
  obs::SceneItem* item = obs_.obs_scene_add(game_scene_.get(), game_.get());
  obs_.obs_sceneitem_set_bounds_type(item, stretch_bounds);
  // The bounds are the whole canvas, so a game of any size fills it without keeping its
  // proportions: 1024x768 on a 1920x1080 base is drawn at 1920x1080.
  obs::Vec2 bounds{static_cast<float>(base.width), static_cast<float>(base.height)};
  obs_.obs_sceneitem_set_bounds(item, &bounds);
  game_out_ = obs_.obs_scene_get_source(game_scene_.get());
  game_showing_ = {obs_, game_.get()};
  show(has_desktop() ? Video::desktop : Video::game);

  if (auto audio = apply_audio(config); !audio) return audio;
  if (auto video = choose_video_encoder(config, registered, caps, out_size); !video) return video;
  audio_encoder_id_ = audio_encoder_id(config);
  audio_settings_ = audio_encoder_settings(config);
  tracks_ = track_count(config);
  return add_audio_encoders(encoders_);
}

// Works from the id, settings and track count that build stored, so it needs a build that
// succeeded. On failure the encoders already made go with the local set, and the pipeline's own
// stay untouched.
Result<Encoders> Pipeline::make_encoders() const {
  Encoders made;
  made.video = make_video_encoder();
  if (!made.video) return Error("Could not create a " + upper(encoder_id_) + " encoder");
  if (auto audio = add_audio_encoders(made); !audio) return audio.take_error();
  return made;
}

Result<void> Pipeline::add_audio_encoders(Encoders& encoders) const {
  obs::Data settings = make_data(obs_, audio_settings_);
  for (uint32_t track = 0; track < tracks_; ++track) {
    // The track number is also the libobs mixer the encoder listens to, and its place in the
    // vector, which attach_encoders uses as the output's track index.
    obs::EncoderRef encoder{
        obs_, obs_.obs_audio_encoder_create(audio_encoder_id_.c_str(), track_name(track).data(),
                                            settings.get(), track, nullptr)};
    if (!encoder) return Error("Could not create the audio encoder");
    obs_.obs_encoder_set_audio(encoder.get(), obs_.obs_get_audio());
    encoders.audio.push_back(std::move(encoder));
  }
  return {};
}

// Gives an empty handle on failure, not an error, so that choose_video_encoder can go on to the
// next candidate.
obs::EncoderRef Pipeline::make_video_encoder() const {
  obs::Data settings = make_data(obs_, video_settings_);
  obs::EncoderRef encoder{
      obs_, obs_.obs_video_encoder_create(encoder_id_.c_str(), ("Quenda " + encoder_id_).c_str(),
                                          settings.get(), nullptr)};
  if (encoder) obs_.obs_encoder_set_video(encoder.get(), obs_.obs_get_video());
  return encoder;
}

// Takes the picture off its channel and drops the encoders before the sources behind them. Without
// a video encoder built() is false, which makes refresh_capture and health leave the pipeline
// alone from then on.
void Pipeline::release() {
  picture_.clear();
  encoders_.audio.clear();
  encoders_.video.reset();
  mic_.reset();
  system_audio_.reset();
  desktop_.reset();
  // Belongs to game_scene_, so it is cleared before the scene goes and would dangle.
  game_out_ = nullptr;
  game_showing_.reset();
  game_.reset();
  game_scene_.reset();
}

void Pipeline::show(Video video) {
  // The game is shown through its scene, not as the bare source, or it would lose the stretching
  // to the canvas.
  picture_.show(video == Video::game ? game_out_ : desktop_.get());
}

void attach_encoders(const obs::Obs& obs, obs::Output* output, const Encoders& encoders) {
  obs.obs_output_set_video_encoder(output, encoders.video.get());
  for (size_t track = 0; track < encoders.audio.size(); ++track) {
    obs.obs_output_set_audio_encoder(output, encoders.audio[track].get(), track);
  }
}

// The capture's screen list names each screen with its geometry: "... (WxH @ X,Y)".
int64_t Pipeline::display_screen_for(const platform::ScreenRect& monitor) {
  obs::PropertiesRef properties{obs_, obs_.obs_source_properties(desktop_.get())};
  if (!properties) return 0;
  obs::Property* screens = obs_.obs_properties_get(properties.get(), "screen");
  if (screens == nullptr) return 0;
  for (size_t index = 0; index < obs_.obs_property_list_item_count(screens); ++index) {
    std::string name = obs::to_string(obs_.obs_property_list_item_name(screens, index));
    // The last parenthesis is taken because the screen's own name may contain one.
    auto open = name.rfind('(');
    unsigned long width = 0, height = 0;
    long x = 0, y = 0;
    if (open == std::string::npos ||
        std::sscanf(name.c_str() + open, "(%lux%lu @ %ld,%ld)", &width, &height, &x, &y) != 4) {
      continue;
    }
    // Place and size must both agree, since two monitors can share a size. A name ending in
    // "(1920x1080 @ 1920,0)" fits only a 1920x1080 monitor whose left edge is at 1920.
    if (width == monitor.width && height == monitor.height && x == monitor.x && y == monitor.y) {
      return obs_.obs_property_list_item_int(screens, index);
    }
  }
  // Stands for no match as well as for screen 0. build treats both alike, as the source was
  // already made with screen 0.
  return 0;
}

// The first candidate libobs makes an encoder of; renewed encoders are made from its id and
// settings.
Result<void> Pipeline::choose_video_encoder(const Config& config,
                                            const std::vector<std::string>& registered,
                                            const Capabilities& caps, Size out_size) {
  int tier = performance_tier(config.fps, out_size);
  for (const EncoderRow& row : encoder_candidates(config.codec, caps.vendor, registered)) {
    uint32_t rate = encoder_bitrate(config, row, tier);
    // The id and settings are set before the attempt because make_video_encoder reads them; a
    // candidate that fails is overwritten by the next. The bitrate is stored only once an encoder
    // exists.
    encoder_id_ = std::string(row.id);
    video_settings_ = video_encoder_settings(config, row, tier, rate);
    encoders_.video = make_video_encoder();
    if (!encoders_.video) continue;
    bitrate_ = rate;
    return {};
  }
  encoder_id_.clear();
  return Error("Could not create a " + upper(config.codec) + " encoder");
}

Result<void> Pipeline::apply_audio(const Config& config) {
  // The mixers are a bit mask of tracks. With separate tracks, system audio gets 3 (tracks 0 and
  // 1) and the microphone 5 (tracks 0 and 2), so track 0 carries both and each also has its own.
  // Otherwise both get 1, track 0 alone.
  bool separate = track_count(config) > 1;
  // A named output device is captured through its sink's monitor source.
  std::string system_device = config.system_device.empty() ? "" : config.system_device + ".monitor";
  if (auto result = apply_audio_source(system_audio_, config.system_audio,
                                       profile::system_audio_capture, "Quenda System Audio",
                                       system_device, separate ? 3 : 1, system_gain(config));
      !result) {
    return result;
  }
  return apply_audio_source(mic_, config.mic, profile::microphone_capture, "Quenda Microphone",
                            config.mic_device, separate ? 5 : 1, mic_gain(config));
}

Result<void> Pipeline::apply_audio_source(AudioInput& input, bool wanted, std::string_view type,
                                          std::string_view name, const std::string& device,
                                          uint32_t mixers, float gain) {
  if (!wanted) {
    input.reset();
    return {};
  }
  // An input that already exists only takes the new gain. Its device and mixers are set when it is
  // made and stay until it is reset.
  if (input.source) {
    obs_.obs_source_set_volume(input.source.get(), gain);
    return {};
  }
  obs::Data settings =
      make_data(obs_, {{"device_id", device.empty() ? std::string("default") : device},
                       {"use_device_timing", type == profile::system_audio_capture}});
  input.source = {obs_, obs_.obs_source_create(std::string(type).c_str(), std::string(name).c_str(),
                                               settings.get(), nullptr)};
  if (!input.source) return Error("Could not create audio source " + std::string(name));
  // Mixers and gain are set before the source goes on its channel, so it is never mixed with
  // libobs's defaults.
  obs_.obs_source_set_audio_mixers(input.source.get(), mixers);
  obs_.obs_source_set_volume(input.source.get(), gain);
  input.sound = std::make_unique<SoundWatch>(obs_, input.source.get(), system_.now());
  input.channel.show(input.source.get());
  return {};
}

// An input that is off has no watch and so reports no fault. One that is on is reported once its
// block count has stood still for more than 8 seconds, and the fault goes when blocks arrive
// again.
json::Object Pipeline::audio_faults() {
  json::Object faults;
  Clock::time_point now = system_.now();
  if (mic_.sound && mic_.sound->silent(now)) {
    faults.set("mic", "The microphone is not being captured: no sound comes from the sound server");
  }
  if (system_audio_.sound && system_audio_.sound->silent(now)) {
    faults.set("system",
               "System audio is not being captured: no sound comes from the sound server");
  }
  return faults;
}

}  // namespace quenda::engine
