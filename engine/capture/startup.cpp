// libobs start-up and capability detection.
#include <csignal>
#include <filesystem>
#include <system_error>

#include "engine/capture/engine.hpp"
#include "engine/capture/game_capture_source.hpp"
#include "engine/engine_log.hpp"
#include "engine/linux/app_capture_source.hpp"
#include "engine/linux/x_display.hpp"
#include "engine/obs/profile.hpp"

namespace quenda::engine {

namespace fs = std::filesystem;
using obs::to_string;

Result<void> Engine::start_libobs(const obs::Paths& paths) {
  std::error_code ignored;
  // A failure to create the folder is ignored, so start-up goes on to libobs either way.
  fs::create_directories(paths.config, ignored);
  // libobs writes into pipes of its muxer helper, which may die: that must not end the engine.
  std::signal(SIGPIPE, SIG_IGN);

  // libobs 29 has no headless platform: it draws through EGL on an X display.
  auto x_display = open_x_display();
  // Returning here needs no libobs shutdown, since obs_startup has not been called yet.
  if (!x_display) return x_display.take_error();
  // The connection moves into the engine because libobs is given only the raw pointer below and
  // draws through it after this function returns.
  display = std::move(*x_display);
  obs.obs_set_nix_platform(obs::profile::nix_platform_x11_egl);
  obs.obs_set_nix_platform_display(display.get());

  if (!obs.obs_startup("en-US", obs::cs(paths.config.string()).c_str(), nullptr)) {
    return Error("libobs failed to start");
  }
  // Set only once obs_startup has succeeded: from here an early return, such as a wrong version or
  // a failed video reset, still shuts libobs down when the engine is dropped.
  libobs.set(obs);
  std::string version = to_string(obs.obs_get_version_string());
  if (!obs::is_required_version(version)) {
    return Error("libobs " + std::string(obs::profile::required_version) + " required, found " +
                 version);
  }
  // libobs joins this path and a file name as they are, hence the closing slash. It must be known
  // before the video reset, which loads libobs's effect files from it.
  obs.obs_add_data_path(obs::cs((paths.data / "libobs").string() + "/").c_str());

  uint32_t adapter = system.high_performance_adapter();
  obs::VideoInfo video = video_info(cfg, base_, out_size_, adapter);
  if (int code = obs.obs_reset_video(&video); code != 0) {
    return Error("Video reset failed (" + std::to_string(code) + ")");
  }
  obs.obs_set_video_levels(300.0f, 1000.0f);
  constexpr int stereo = 2;
  obs::AudioInfo audio{.samples_per_sec = 48000, .speakers = stereo};
  if (!obs.obs_reset_audio(&audio)) return Error("Audio reset failed");

  obs::load_plugins(obs, paths);
  register_game_capture(obs, {.foreground = system.foreground, .log = log_line});
  register_app_audio_capture(obs,
                             [](uint32_t pid) { return SystemQueries::real().program(pid).exe; });
  // Encoder types are registered by the plugins, so detection before they load would miss theirs.
  caps_ = detect_caps(adapter);
  return {};
}

namespace {

// Carries the wanted index into the C callback and the matching adapter's name back out.
struct AdapterQuery {
  uint32_t index;
  std::string name;
};

// Returning true keeps the enumeration going. If no adapter has the index, the name stays empty.
bool adapter_cb(void* param, const char* name, uint32_t index) {
  auto* query = static_cast<AdapterQuery*>(param);
  if (index == query->index) query->name = to_string(name);
  return true;
}

}  // namespace

Capabilities Engine::detect_caps(uint32_t adapter) {
  AdapterQuery query{adapter, {}};
  // The graphics calls need libobs's graphics context current on this thread, so the enumeration
  // stays between enter and leave.
  obs.obs_enter_graphics();
  obs.gs_enum_adapters(adapter_cb, &query);
  obs.obs_leave_graphics();

  // Emptied first so that a repeated detection does not list the encoders twice.
  registered_encoders_.clear();
  const char* id = nullptr;
  for (size_t index = 0; obs.obs_enum_encoder_types(index, &id); ++index) {
    registered_encoders_.push_back(to_string(id));
  }
  // Worked out before the name is moved into the result below.
  std::string vendor = vendor_for_adapter(query.name);
  return Capabilities{.obs_version = std::string(obs::profile::required_version),
                      .adapter = std::move(query.name),
                      .vendor = std::move(vendor),
                      .codecs = codecs_from(registered_encoders_)};
}

}  // namespace quenda::engine
