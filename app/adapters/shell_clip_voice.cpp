/*
 * Fills the table of services that the clip-by-voice host works with: folders, FFmpeg, events,
 * toasts, tasks, replay and sound outputs. Parts the program may lack get a fallback: without
 * capture control replay counts as inactive and saving reports an error, and without a mixer
 * replies go to the default output. The services are callbacks that look up the current state when
 * the host calls them, so later changes to settings or devices are seen. The App and the capture
 * object have to outlive the host.
 */
#include "app/adapters/shell_clip_voice.hpp"

#include "app/media/resource_folder.hpp"
#include "app/media/tools.hpp"
#include "app/replay/capture_app.hpp"
#include "app/replay/json_members.hpp"
#include "app/replay/replay_state.hpp"
#include "app/replay/saving.hpp"
#include "app/shell/overlays/overlays.hpp"
#include "app/voicecmd/folder.hpp"
#include "app/voicecmd/listener.hpp"
#include "platform/audio_devices.hpp"
#include "platform/paths.hpp"

namespace quenda::voicecmd {

namespace {

// What the mixer answers while it is off: Windows' default output at gain 1.
std::vector<ReplyTarget> default_output_target(app::App& app) {
  // The desktop's own audio service is preferred; the platform's device list answers when the app
  // has no desktop.
  app::DesktopServices* desktop = app.desktop();
  std::string id =
      desktop ? desktop->audio.default_output() : platform::audio_devices().default_output();
  // No default output means no targets at all, rather than one target with an empty name.
  if (id.empty()) return {};
  return {ReplyTarget{std::move(id), 1.0f}};
}

// Empty when Voice Studio is absent or not running. The callback is asked before settings_mutex is
// taken, so it does not run under that lock.
std::string active_voice_output(app::App& app, const std::function<bool()>& voice_active) {
  if (!voice_active || !voice_active()) return {};
  std::lock_guard lock(app.state().settings_mutex);
  return app.state().live_settings.voice.output_device;
}

ClipVoiceApp clip_voice_app(app::App& app, ClipVoiceWiring& wiring) {
  ClipVoiceApp services;
  services.data_folder = records::data_dir(app.environment());
  services.resource_folder = media::resource_dir(app.files(), platform::running_program_path());
  services.documents_folder = documents_folder(app.environment());
  // The launcher is dereferenced here, so the wiring has to supply one even though its field
  // starts as null.
  services.ffmpeg = media::MediaTools(services.resource_folder, services.data_folder, app.files(),
                                      *wiring.launcher)
                        .ffmpeg_path();
  services.launcher = wiring.launcher;
  services.audio = wiring.audio;
  services.emit = [&app](std::string_view event, std::string_view payload) {
    app.emit(event, app::JsonText{std::string(payload)});
  };
  services.toast = [&app](std::string_view kind, std::string_view title, std::string_view detail) {
    app::toast(app, kind, title, detail);
  };
  services.spawn = [&app](std::function<void()> task) { app.runtime().spawn(std::move(task)); };
  // Copied out because the wiring is gone once install_clip_voice returns, while the callbacks
  // below live on in the host; they capture this pointer, not the wiring.
  app::CaptureApp* capture = wiring.capture;
  services.replay_active = [capture] {
    return capture && app::text_member(replay_state_json(capture->replay()), "state") == "active";
  };
  services.save_last_replay = [capture]() -> Result<void> {
    if (!capture) return Error("Instant Replay is off");
    auto saved = app::save_last_replay(*capture);
    if (!saved) return saved.take_error();
    return {};
  };
  // The lambda is wrapped in std::function so that both branches of the conditional have the same
  // type.
  services.reply_targets = wiring.reply_targets
                               ? wiring.reply_targets
                               : std::function([&app] { return default_output_target(app); });
  // Keeps its own copy of the callback, for the same reason as the capture pointer above.
  services.active_voice_output = [&app, voice_active = wiring.voice_active] {
    return active_voice_output(app, voice_active);
  };
  return services;
}

}  // namespace

std::shared_ptr<ClipVoiceHost> install_clip_voice(app::App& app, ClipVoiceWiring wiring) {
  return new_clip_voice_state(clip_voice_app(app, wiring));
}

}  // namespace quenda::voicecmd
