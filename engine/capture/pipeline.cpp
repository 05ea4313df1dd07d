// The capture pipeline: sources, encoders and the replay buffer output.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "engine/capture/engine.hpp"
#include "engine/obs/profile.hpp"

namespace quenda::engine {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace profile = obs::profile;

namespace {

constexpr uint32_t picture_channel = 0, system_channel = 1, mic_channel = 2;
constexpr int stretch_bounds = 1;

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

}  // namespace

Result<void> create_folder(const std::string& folder) {
  if (folder.empty()) return {};
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return Error("Cannot create " + folder).because(error.message());
  return {};
}

Result<void> Engine::start() {
  if (std::find(caps.codecs.begin(), caps.codecs.end(), cfg.codec) == caps.codecs.end()) {
    auto first = std::find_if(codec_order.begin(), codec_order.end(), [&](auto codec) {
      return std::find(caps.codecs.begin(), caps.codecs.end(), codec) != caps.codecs.end();
    });
    if (first == codec_order.end()) return Error("No hardware video encoder available on this GPU");
    cfg.codec = std::string(*first);
  }
  std::vector<platform::ScreenRect> monitors = system.monitors();
  if (monitors.empty()) return Error("No monitor found");
  const auto& monitor =
      cfg.monitor_index < monitors.size() ? monitors[cfg.monitor_index] : monitors.front();

  if (cfg.capture_source != "game") {
    obs::Data settings = make_data(obs, {{"screen", int64_t{0}}, {"show_cursor", true}});
    desktop = obs.obs_source_create(profile::display_capture.data(), "Quenda Display",
                                    settings.get(), nullptr);
    if (desktop == nullptr) return Error("Could not create display capture");
    // The capture's screens are numbered by the X server; pick the one at the monitor's place.
    if (int64_t screen = display_screen_for(monitor); screen != 0) {
      obs::Data update = make_data(obs, {{"screen", screen}});
      obs.obs_source_update(desktop, update.get());
    }
  }
  obs::Data game_settings = make_data(obs, {{"capture_mode", std::string("any_fullscreen")},
                                            {"capture_cursor", true},
                                            {"limit_framerate", false},
                                            {"anti_cheat_hook", true},
                                            {"hook_rate", int64_t{1}},
                                            {"capture_audio", false}});
  game = obs.obs_source_create(profile::game_capture.data(), "Quenda Game Capture",
                               game_settings.get(), nullptr);
  if (game == nullptr) return Error("Could not create game capture");

  game_scene = obs.obs_scene_create("Quenda Stretched Game");
  obs::SceneItem* item = obs.obs_scene_add(game_scene, game);
  obs.obs_sceneitem_set_bounds_type(item, stretch_bounds);
  obs::Vec2 bounds{static_cast<float>(base.width), static_cast<float>(base.height)};
  obs.obs_sceneitem_set_bounds(item, &bounds);
  game_out = obs.obs_scene_get_source(game_scene);
  obs.obs_source_inc_showing(game);

  follow.video_now = desktop != nullptr ? Video::desktop : Video::game;
  obs.obs_set_output_source(picture_channel, desktop != nullptr ? desktop : game_out);

  if (auto audio = apply_audio(); !audio) return audio;
  if (auto video = create_video_encoder(); !video) return video;

  for (uint32_t track = 0; track < track_count(cfg); ++track) {
    obs::Data settings = make_data(obs, audio_encoder_settings(cfg));
    obs::Encoder* encoder = obs.obs_audio_encoder_create(
        audio_encoder_id(cfg).data(), track_name(track).data(), settings.get(), track, nullptr);
    if (encoder == nullptr) return Error("Could not create the audio encoder");
    obs.obs_encoder_set_audio(encoder, obs.obs_get_audio());
    aencs.push_back(encoder);
  }
  if (auto replay = create_replay_buffer(); !replay) return replay;
  started = true;
  return {};
}

// The capture's screen list names each screen with its geometry: "... (WxH @ X,Y)".
int64_t Engine::display_screen_for(const platform::ScreenRect& monitor) {
  obs::Properties* properties = obs.obs_source_properties(desktop);
  if (properties == nullptr) return 0;
  int64_t found = 0;
  if (obs::Property* screens = obs.obs_properties_get(properties, "screen")) {
    for (size_t index = 0; index < obs.obs_property_list_item_count(screens); ++index) {
      std::string name = obs::to_string(obs.obs_property_list_item_name(screens, index));
      auto open = name.rfind('(');
      unsigned long width = 0, height = 0;
      long x = 0, y = 0;
      if (open == std::string::npos ||
          std::sscanf(name.c_str() + open, "(%lux%lu @ %ld,%ld)", &width, &height, &x, &y) != 4) {
        continue;
      }
      if (width == monitor.width && height == monitor.height && x == monitor.x && y == monitor.y) {
        found = obs.obs_property_list_item_int(screens, index);
        break;
      }
    }
  }
  obs.obs_properties_destroy(properties);
  return found;
}

Result<void> Engine::create_video_encoder() {
  int tier = performance_tier(cfg.fps, out_size);
  for (const EncoderRow& row : encoder_candidates(cfg.codec, caps.vendor, registered_encoders)) {
    uint32_t rate = encoder_bitrate(cfg, row, tier);
    obs::Data settings = make_data(obs, video_encoder_settings(cfg, row, tier, rate));
    std::string id(row.id);
    venc =
        obs.obs_video_encoder_create(id.c_str(), ("Quenda " + id).c_str(), settings.get(), nullptr);
    if (venc == nullptr) continue;
    encoder_id = id;
    bitrate = rate;
    obs.obs_encoder_set_video(venc, obs.obs_get_video());
    return {};
  }
  return Error("Could not create a " + upper(cfg.codec) + " encoder");
}

Result<void> Engine::create_replay_buffer() {
  if (auto folder = create_folder(cfg.output_dir); !folder) return folder;
  obs::Data settings = make_data(obs, replay_settings(cfg));
  output = obs.obs_output_create("replay_buffer", "Quenda Replay", settings.get(), nullptr);
  if (output == nullptr) return Error("Could not create the replay buffer");
  obs.obs_output_set_video_encoder(output, venc);
  for (size_t track = 0; track < aencs.size(); ++track) {
    obs.obs_output_set_audio_encoder(output, aencs[track], track);
  }
  signals = obs.obs_output_get_signal_handler(output);
  obs.signal_handler_connect(signals, "saved", callbacks.saved, nullptr);
  obs.signal_handler_connect(signals, "stop", callbacks.stopped, nullptr);
  if (cfg.replay && cfg.capture_source != "game") return start_output();
  return {};
}

Result<void> Engine::apply_audio() {
  bool separate = track_count(cfg) > 1;
  // A named output device is captured through its sink's monitor source.
  std::string system_device = cfg.system_device.empty() ? "" : cfg.system_device + ".monitor";
  if (auto result = apply_audio_source(
          system_audio, cfg.system_audio, profile::system_audio_capture, "Quenda System Audio",
          system_device, separate ? 3 : 1, system_gain(cfg), system_channel);
      !result) {
    return result;
  }
  if (auto result =
          apply_audio_source(mic, cfg.mic, profile::microphone_capture, "Quenda Microphone",
                             cfg.mic_device, separate ? 5 : 1, mic_gain(cfg), mic_channel);
      !result) {
    return result;
  }
  apps.apply(cfg, system_gain(cfg));
  return {};
}

Result<void> Engine::apply_audio_source(obs::Source*& source, bool wanted, std::string_view type,
                                        std::string_view name, const std::string& device,
                                        uint32_t mixers, float gain, uint32_t channel) {
  if (!wanted) {
    remove_source(source, channel);
    return {};
  }
  if (source != nullptr) {
    obs.obs_source_set_volume(source, gain);
    return {};
  }
  auto created = audio_source(type, name, device, mixers, gain);
  if (!created) return created.take_error();
  source = *created;
  obs.obs_set_output_source(channel, source);
  return {};
}

Result<obs::Source*> Engine::audio_source(std::string_view type, std::string_view name,
                                          std::string_view device, uint32_t mixers, float gain) {
  obs::Data settings =
      make_data(obs, {{"device_id", std::string(device.empty() ? "default" : device)},
                      {"use_device_timing", type == profile::system_audio_capture}});
  obs::Source* source = obs.obs_source_create(std::string(type).c_str(), std::string(name).c_str(),
                                              settings.get(), nullptr);
  if (source == nullptr) return Error("Could not create audio source " + std::string(name));
  obs.obs_source_set_audio_mixers(source, mixers);
  obs.obs_source_set_volume(source, gain);
  return source;
}

void Engine::remove_source(obs::Source*& source, std::optional<uint32_t> channel) {
  if (source == nullptr) return;
  if (channel) obs.obs_set_output_source(*channel, nullptr);
  obs.obs_source_remove(source);
  obs.obs_source_release(source);
  source = nullptr;
}

Result<void> Engine::start_output() {
  if (obs.obs_output_start(output)) {
    window_started = system.now();
    last_frames = FrameWatch{0, *window_started};
    return {};
  }
  std::string error = obs::to_string(obs.obs_output_get_last_error(output));
  return Error(error.empty() ? "The replay buffer did not start" : error);
}

bool Engine::stays_active(obs::Output* target, int polls) {
  for (int poll = 0; poll < polls && obs.obs_output_active(target); ++poll) {
    std::this_thread::sleep_for(25ms);
  }
  return obs.obs_output_active(target);
}

void Engine::shutdown() {
  if (!libobs_started) return;
  if (rec_output != nullptr) stop_recording();
  if (output != nullptr) {
    if (obs.obs_output_active(output)) {
      resetting = true;
      obs.obs_output_stop(output);
      stays_active(output, 200);
    }
    obs.signal_handler_disconnect(signals, "saved", callbacks.saved, nullptr);
    obs.signal_handler_disconnect(signals, "stop", callbacks.stopped, nullptr);
    obs.obs_output_release(output);
    output = nullptr;
    signals = nullptr;
  }
  for (uint32_t channel = 0; channel < 6; ++channel)
    obs.obs_set_output_source(channel, nullptr);
  if (venc != nullptr) obs.obs_encoder_release(venc);
  venc = nullptr;
  for (obs::Encoder* encoder : aencs)
    obs.obs_encoder_release(encoder);
  aencs.clear();
  apps.remove_all();
  remove_source(system_audio, std::nullopt);
  remove_source(mic, std::nullopt);
  remove_source(desktop, std::nullopt);
  if (game != nullptr) {
    obs.obs_source_dec_showing(game);
    obs.obs_source_release(game);
    game = nullptr;
  }
  if (game_scene != nullptr) obs.obs_scene_release(game_scene);
  game_scene = nullptr;
  game_out = nullptr;
  obs.obs_shutdown();
  libobs_started = false;
  started = false;
}

}  // namespace quenda::engine
