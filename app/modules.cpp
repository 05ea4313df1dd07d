/*
 * Wires the program together: install_modules installs the modules one after another, and the
 * connect helpers fill the app's ports with lambdas that forward to them. The order follows the
 * dependencies, as the editor takes the library, the recorder takes the library, editor and shots,
 * and the clip voice takes the capture and, where present, the mixer. Optional parts are kept as
 * pointers that stay null when their facility is absent, and later steps test them. The lambdas
 * hold plain references and pointers, so what they point to must live as long as the app may call
 * a port.
 */
#include "app/modules.hpp"

#include "app/adapters/app_library.hpp"
#include "app/adapters/audio_ports.hpp"
#include "app/adapters/shell_clip_voice.hpp"
#include "app/audio_ui/audio_commands.hpp"
#include "app/editor/app_editor.hpp"
#include "app/library/clip_list.hpp"
#include "app/replay/capture_control.hpp"
#include "app/replay/json_members.hpp"
#include "app/shell/autostart.hpp"
#include "app/shot/commands.hpp"
#include "app/updater/app_updater.hpp"
#include "app/voice/voice.hpp"
#include "app/voicecmd/listener.hpp"
#include "app/voicecmd/sound_streams.hpp"

namespace quenda::app {
namespace {

void connect_library(App& app, library::Library& library) {
  auto& clips = app.ports().clips;
  clips.prune_index = [&library](const std::string& folder) { library.index().prune(folder); };
  clips.newest_clip = [&library](const std::filesystem::path& folder) {
    // Asks for one clip at most; an empty list, as from a folder without clips, becomes an empty
    // optional, so front() is not reached.
    auto newest = library::collect_clips(library.clip_files(), folder, 1);
    return newest.empty() ? std::nullopt
                          : std::optional<std::filesystem::path>(newest.front().path);
  };
  clips.disk_info = [&library](const std::filesystem::path& folder) {
    return library::disk_info(library.clip_files(), folder);
  };
}

void connect_shots(App& app, shot::Shots& shots) {
  auto& overlays = app.ports().overlays;
  overlays.open = [&shots](const std::string& mode, bool stop_recording) {
    shots.open_capture_overlay(mode, stop_recording);
  };
  overlays.spawn_full_screenshot = [&shots] { shots.spawn_full_screenshot(); };
}

void connect_recorder(App& app, recorder::Recorder& recorder) {
  auto& port = app.ports().screen_recorder;
  port.active = [&recorder] { return recorder.active(); };
  port.recover = [&recorder] { recorder.recover_left(); };
}

void connect_voice_studio(App& app, voice::VoiceStudio& studio) {
  auto& port = app.ports().voice;
  port.state = [&studio] { return voice::voice_state_json(studio); };
  port.set_enabled = [&studio](bool enabled) -> Result<void> {
    // The port promises only success or an error, so the value of a successful change is dropped
    // here.
    auto changed = voice::set_voice_enabled(studio, enabled);
    if (!changed) return changed.take_error();
    return {};
  };
  port.start = [&studio, &app] {
    // The watchdog starts whatever the settings say; only the launch of the voice itself depends
    // on start_with_app, which is read when the port is called and not when it is connected.
    voice::start_voice_watchdog(studio);
    if (app.state().settings().voice.start_with_app) voice::start_voice_at_launch(studio);
  };
}

void connect_mixer(App& app, mixer::MixerHost& host) {
  auto& audio = app.ports().audio;
  audio.pc_cable_render_id = [&host] {
    // Without a cable the answer is an empty string, so callers must take an empty id as "no
    // cable".
    auto cable = mixer::find_pc_cable(host.control);
    return cable ? cable->render_id : std::string();
  };
  audio.apply_mixer = [&host](const records::MixerConfig& config, const voice_types::Config& voice,
                              bool voice_active) {
    return mixer::apply_mixer(host, config, voice, voice_active);
  };
}

void connect_autostart(App& app, platform::AutostartEntries& entries) {
  auto& port = app.ports().autostart;
  port.enabled = [&entries] { return autostart_enabled(entries); };
  port.set = [&entries](bool enabled) { return set_autostart(entries, enabled); };
}

// Whether Voice Studio runs, for the modules that follow it; never without it.
std::function<bool()> voice_active(voice::VoiceStudio* studio) {
  // This is an empty function, not one that answers false, and calling an empty std::function
  // throws. Users must test it first, as app_recorder_host does.
  if (!studio) return {};
  // The state is asked for anew at each call. Only the exact text "active" counts as running.
  return [studio] { return text_member(voice::voice_state_json(*studio), "state") == "active"; };
}

}  // namespace

Modules install_modules(App& app, Facilities& facilities) {
  install_shell_hooks(app, facilities.pages);
  updater::Updater* self_updater = nullptr;
  if (facilities.update_endpoint)
    self_updater = &updater::install_updater(app, *facilities.update_endpoint);
  auto& library = library::install_library(app, facilities.library);
  connect_library(app, library);
  auto& editor = editor::install_editor(app, library, facilities.clipboard);
  auto& shots = shot::install_shots(app, facilities.shots);
  connect_shots(app, shots);
  voice::VoiceStudio* studio = nullptr;
  if (facilities.voice_clock) {
    studio = &voice::install_voice_studio(app, facilities.launcher, *facilities.voice_clock);
    connect_voice_studio(app, *studio);
  }
  if (facilities.recorder) {
    // Works on a copy, so that filling in voice_active leaves the caller's facilities as they
    // were. The studio has to be settled by now, because its pointer is built into the function.
    recorder::RecorderFacilities given = *facilities.recorder;
    given.voice_active = voice_active(studio);
    connect_recorder(app, recorder::install_app_recorder(app, library, editor, shots, given));
  }
  // Not deleted here: the commands, the shutdown step, the clip voice and the returned Modules all
  // go on referring to it.
  auto* capture = new ShellCapture(app);
  register_capture_commands(app, *capture);
  app.set_shutdown_step(ShutdownStep::capture, [capture] { stop_capture(*capture); });
  mixer::MixerHost* mixer_host = nullptr;
  if (facilities.mixer) {
    mixer_host = &mixer::install_mixer(app, facilities.mixer->control, facilities.mixer->streams);
    connect_mixer(app, *mixer_host);
  }
  voicecmd::ClipVoiceWiring wiring{
      capture, voicecmd::make_sound_stream_audio(), &facilities.launcher, {}, voice_active(studio)};
  // Set only with a mixer, and before the wiring is moved into install_clip_voice below.
  if (mixer_host) wiring.reply_targets = [mixer_host] { return mixer::reply_targets(*mixer_host); };
  auto clip_voice = voicecmd::install_clip_voice(app, std::move(wiring));
  app.ports().audio.apply_clip_voice = [clip_voice](const records::ClipVoiceConfig& config,
                                                    const std::string& microphone,
                                                    bool replay_active) {
    voicecmd::apply_clip_voice(clip_voice, config, microphone, replay_active);
  };
  // Starts without studio and mixer; each adapter is made only if its module was installed above,
  // so the audio commands are registered either way.
  AudioPorts audio_page;
  if (studio) audio_page.studio = new ProgramStudio(*studio);
  if (mixer_host) audio_page.mixer = new ProgramMixer(app, *mixer_host);
  register_audio_commands(app, audio_page, clip_voice, facilities.launcher);
  if (facilities.autostart) connect_autostart(app, *facilities.autostart);
  if (facilities.desktop) app.attach_desktop(facilities.desktop);
  if (facilities.key_remapper) app.attach_key_remapper(facilities.key_remapper);
  return {*capture, self_updater};
}

}  // namespace quenda::app
