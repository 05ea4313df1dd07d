/*
 * Registers the Audio page's commands for Voice Studio, the mixer and reply sounds. A settings
 * command parses its argument, saves to the store, updates the live settings and only then
 * announces them, so a failed first save changes nothing the page can see. audio_lock keeps these
 * commands from overlapping; where several locks are needed, the order is audio_lock, the studio's
 * operation lock, then settings_mutex. Slow work such as switching devices, installing or
 * converting sounds runs on the blocking pool while the command waits for it. Ports that are
 * absent give an error reply instead of an unregistered command.
 */
#include "app/audio_ui/audio_commands.hpp"

#include <algorithm>
#include <mutex>

#include "app/bridge/events.hpp"
#include "app/engine_host/temporary_engine.hpp"
#include "app/replay/capture_app.hpp"
#include "app/shell/overlays/overlays.hpp"
#include "app/shell/settings_commit.hpp"
#include "app/shell/state/refresher.hpp"
#include "app/voicecmd/audio_state.hpp"
#include "app/voicecmd/folder.hpp"
#include "app/voicecmd/replies.hpp"
#include "common/json/write.hpp"
#include "platform/process.hpp"

namespace quenda::app {
namespace {

namespace fs = std::filesystem;

Error missing(std::string_view what) {
  return Error(std::string(what) + " is not available in this program");
}

// Returns a full copy of the settings with only the audio part replaced. restore_device is taken
// from the current settings, so whatever the page sent for it is ignored, and migrated is set
// whatever the page sent.
records::Settings sanitized_audio(App& app, records::MixerConfig next) {
  const auto& environment = app.environment();
  records::Settings settings = app.state().settings();
  next.restore_device = settings.audio.restore_device;
  next.migrated = true;
  settings.audio = records::sanitize_mixer_config(
      std::move(next), [&environment] { return reply_sound_folder_has_files(environment); });
  return settings;
}

// {"mixer", "clipVoice"} in that order.
JsonText audio_state_reply(MixerPort* mixer, voicecmd::ClipVoiceHost* clip_voice) {
  // Both parts are already JSON text, so they are joined as text; a missing mixer or host shows as
  // null.
  std::string mixer_state = mixer ? json::to_compact(mixer->state()) : "null";
  std::string clip_state = clip_voice ? voicecmd::clip_voice_state_json(*clip_voice) : "null";
  return JsonText{"{\"mixer\":" + mixer_state + ",\"clipVoice\":" + clip_state + "}"};
}

// The stored settings, as "app://settings" carries them.
void announce_settings(App& app) {
  app.emit(events::settings, record_reply(app.state().settings()));
}

// A program of the desktop, found on the search path; empty when it is not there.
fs::path program_on_path(App& app, std::string_view name) {
  std::string path = app.environment().variable("PATH").value_or("/usr/bin:/bin");
  // For "/usr/local/bin::/usr/bin" the entries start at 0, 15 and 16; the one at 15 is empty and
  // is skipped, and the next start, 25, lies past the length of 24 and ends the loop. The min
  // turns "no further colon" into the end of the string.
  for (std::size_t begin = 0; begin <= path.size();) {
    std::size_t end = std::min(path.find(':', begin), path.size());
    fs::path candidate = fs::path(path.substr(begin, end - begin)) / name;
    auto info = app.files().info(candidate);
    // Relative entries are passed over because they would depend on the current folder, and a
    // folder that happens to bear the program's name does not count.
    if (begin != end && candidate.is_absolute() && info && info->kind == platform::FileKind::file)
      return candidate;
    begin = end + 1;
  }
  return {};
}

// Starts a desktop program with its arguments as they are; it is not waited for (the launcher
// reaps it when it ends).
Result<void> start_detached(App& app, platform::ProcessLauncher& launcher, std::string_view name,
                            std::vector<std::string> arguments) {
  platform::ProgramStart start;
  start.program = program_on_path(app, name);
  if (start.program.empty())
    return Error(std::string(name) + " was not found: No such file or directory");
  start.arguments = std::move(arguments);
  auto started = launcher.start(start);
  if (!started) return started.take_error();
  return {};
}

// Joins the causes and leaves out the outer message, so causes "a" and "b" read "a: b"; the
// message itself is used only when there are no causes.
std::string reason_of(const Error& error) {
  if (error.causes().empty()) return error.message();
  std::string reason;
  for (const auto& cause : error.causes())
    reason += (reason.empty() ? "" : ": ") + cause;
  return reason;
}

// Saves first, then hands the configuration to a running worker, and goes back to the previous one
// if the worker refuses. While the worker is not running, saving is all that happens.
Result<JsonText> voice_configure(App& app, StudioPort& studio, const CommandCall& call) {
  auto next = call.required<voice_types::Config>("next");
  if (!next) return next.take_error();
  AppState& state = app.state();
  // Both locks are held to the end, so no other audio settings command or studio probe can come
  // between the save, the worker's answer and a rollback.
  std::lock_guard capture_apply(state.audio_lock);
  std::lock_guard operation(studio.operation_lock());
  voice_types::Config config = voice_types::sanitize_config(std::move(next).value());
  // Taken before the save below, as it is what a refusal restores.
  const voice_types::Config previous = state.settings().voice;
  const bool running = studio.running();
  // Monitoring can only be switched on while the worker runs.
  if (!running) config.monitor = false;
  {
    // The lock covers copying, saving and replacing, so a change made by another thread under the
    // same lock cannot be lost in between.
    std::lock_guard lock(state.settings_mutex);
    records::Settings copy = state.live_settings;
    copy.voice = config;
    if (auto saved = app.settings_store().save_settings(copy); !saved)
      return Error("Could not save Voice Studio settings: " + saved.error().text());
    state.live_settings = std::move(copy);
  }
  if (running) {
    // Called without settings_mutex, so readers of the settings are not held up while the worker
    // answers.
    auto configured = studio.call("configure", json::Object{{"config", record::to_value(config)}});
    if (!configured) {
      voice_types::Config restored = previous;
      // The worker's actual monitoring state wins over the previous setting, since the refused
      // call may have changed it.
      restored.monitor = studio.monitoring();
      Result<void> saved;
      {
        std::lock_guard lock(state.settings_mutex);
        // Starts from the live settings of this moment and puts back only the voice part, which
        // keeps other settings changed while the worker was answering.
        records::Settings copy = state.live_settings;
        copy.voice = restored;
        saved = app.settings_store().save_settings(copy);
        // Happens even if the save failed; the reply then reports the refusal and the failed save
        // together.
        state.live_settings = std::move(copy);
      }
      announce_settings(app);
      studio.announce_state();
      std::string refusal = configured.error().text();
      if (!saved)
        return Error(refusal + ". Restoring saved settings also failed: " + saved.error().text());
      return Error(refusal);
    }
    // The worker may have had to switch monitoring off; the stored setting follows it.
    commit_settings(app, voice_monitor(studio.monitoring()));
  }
  announce_settings(app);
  studio.announce_state();
  // Read back from the state rather than from config, so the page receives the sanitized values
  // and the final monitoring setting.
  return record_reply(state.settings().voice);
}

Result<JsonText> set_mic_indicator(App& app, const CommandCall& call) {
  auto enabled = call.required<bool>("enabled");
  if (!enabled) return enabled.take_error();
  AppState& state = app.state();
  std::lock_guard capture_apply(state.audio_lock);
  records::Settings copy = state.settings();
  copy.show_mic_indicator = *enabled;
  if (auto saved = app.settings_store().save_settings(copy); !saved)
    return Error("Could not save microphone indicator: " + saved.error().text());
  {
    // Only this field is written back: storing the whole copy could undo a live setting that
    // another thread changed during the save.
    std::lock_guard lock(state.settings_mutex);
    state.live_settings.show_mic_indicator = *enabled;
  }
  announce_settings(app);
  // The voice state callback can be unset; the stored setting is then all that changes.
  if (app.ports().voice.state) push_mic_indicator(app, app.ports().voice.state());
  return null_reply();
}

// Works in two stages: saving and announcing under audio_lock, then applying on the blocking pool
// after the inner block has released it. If applying fails, the new settings stay saved and
// announced, and only the reply carries the error.
Result<JsonText> set_audio(App& app, MixerPort* mixer, voicecmd::ClipVoiceHost* clip_voice,
                           const CommandCall& call) {
  auto next = call.required<records::MixerConfig>("next");
  if (!next) return next.take_error();
  AppState& state = app.state();
  {
    std::lock_guard capture_apply(state.audio_lock);
    records::Settings copy = sanitized_audio(app, std::move(next).value());
    if (auto saved = app.settings_store().save_settings(copy); !saved)
      return Error("Could not save audio settings: " + saved.error().text());
    {
      std::lock_guard lock(state.settings_mutex);
      state.live_settings.audio = copy.audio;
    }
    announce_settings(app);
  }
  // Applying can take seconds while devices switch; it holds no command back meanwhile.
  auto applied = app.runtime().spawn_blocking([&app] { sync_audio_settings(app); });
  try {
    // Waits for the job and rethrows what it threw, which becomes the command's error. The reply
    // is built after this, so it shows the mixer as it is once the settings are applied.
    applied.get();
  } catch (const std::exception& failure) {
    return Error(std::string("Applying the audio settings failed: ") + failure.what());
  }
  return audio_state_reply(mixer, clip_voice);
}

// Runs an installer on the blocking pool and replies once it has started, or failed to.
template <class Job>
Result<JsonText> install_with(App& app, Job job) {
  auto done = app.runtime().spawn_blocking(std::move(job));
  Result<void> outcome;
  try {
    // Failure arrives in two ways: an exception rethrown by get(), or an error in the returned
    // Result, handled below.
    outcome = done.get();
  } catch (const std::exception& failure) {
    return Error(std::string("The installer stopped unexpectedly: ") + failure.what());
  }
  if (!outcome) return outcome.take_error();
  return null_reply();
}

// Replies with the folder's full list after copying, not just the added files, so the page can
// replace its list.
Result<JsonText> add_reply_sounds(App& app, voicecmd::ClipVoiceHost& clip_voice,
                                  const CommandCall& call) {
  auto paths = call.required<std::vector<std::string>>("paths");
  if (!paths) return paths.take_error();
  const fs::path documents = clip_voice.app.documents_folder;
  if (auto added = add_files_to_folder(app.files(), *paths, voicecmd::reply_sounds_dir(documents));
      !added)
    return added.take_error();
  return record_reply(voicecmd::list_reply_sounds(documents));
}

// The ports are captured as plain pointers and checked inside each handler, so they have to
// outlive the handlers, and a program without them still answers every command.
void register_voice_commands(App& app, AudioPorts ports, platform::ProcessLauncher& launcher) {
  auto& bridge = app.bridge();
  StudioPort* studio = ports.studio;
  MixerPort* mixer = ports.mixer;
  bridge.add("voice_probe", CommandKind::task, [studio](const CommandCall&) -> Result<JsonText> {
    if (!studio) return missing("Voice Studio");
    // The same lock voice_configure holds, so a probe waits until a configuration change is
    // finished.
    std::lock_guard operation(studio->operation_lock());
    auto probed = studio->probe();
    if (!probed) return probed.take_error();
    return value_reply(*probed);
  });
  bridge.add("voice_enable", CommandKind::task,
             [studio](const CommandCall& call) -> Result<JsonText> {
               auto enabled = call.required<bool>("enabled");
               if (!enabled) return enabled.take_error();
               if (!studio) return missing("Voice Studio");
               auto state = studio->set_enabled(*enabled);
               if (!state) return state.take_error();
               return value_reply(*state);
             });
  bridge.add("voice_configure", CommandKind::task,
             [&app, studio](const CommandCall& call) -> Result<JsonText> {
               if (!studio) return missing("Voice Studio");
               return voice_configure(app, *studio, call);
             });
  bridge.add("voice_use_recording", CommandKind::task,
             [studio](const CommandCall& call) -> Result<JsonText> {
               auto expected = call.optional<std::string>("expectedMicDevice");
               if (!expected) return expected.take_error();
               if (!studio) return missing("Voice Studio");
               if (auto used = studio->use_recording(*expected); !used) return used.take_error();
               return null_reply();
             });
  bridge.add("voice_install", CommandKind::task,
             [&app, mixer](const CommandCall&) -> Result<JsonText> {
               // Installing goes through the mixer port, so this works in a program without Voice
               // Studio.
               if (!mixer) return missing("The sound system");
               return install_with(app, [mixer] { return mixer->install_studio_cable(); });
             });
  bridge.add(
      "voice_vendor", CommandKind::sync, [&app, &launcher](const CommandCall&) -> Result<JsonText> {
        if (auto started = start_detached(app, launcher, "xdg-open", {kCableVendorPage}); !started)
          return started.take_error();
        return null_reply();
      });
  bridge.add("set_mic_indicator", CommandKind::task,
             [&app](const CommandCall& call) { return set_mic_indicator(app, call); });
}

// The host is a plain pointer here; register_clip_voice_commands stores shared copies in its
// handlers, and those keep it alive.
void register_mixer_commands(App& app, MixerPort* mixer, voicecmd::ClipVoiceHost* clip_voice,
                             platform::ProcessLauncher& launcher) {
  auto& bridge = app.bridge();
  bridge.add("set_audio", CommandKind::task, [&app, mixer, clip_voice](const CommandCall& call) {
    return set_audio(app, mixer, clip_voice, call);
  });
  bridge.add("audio_state", CommandKind::sync, [mixer, clip_voice](const CommandCall&) {
    return Result<JsonText>(audio_state_reply(mixer, clip_voice));
  });
  bridge.add("audio_levels", CommandKind::sync, [mixer](const CommandCall&) -> Result<JsonText> {
    if (!mixer) return missing("The audio mixer");
    return value_reply(mixer->levels());
  });
  bridge.add("set_windows_volume", CommandKind::sync,
             [mixer](const CommandCall& call) -> Result<JsonText> {
               auto volume = call.required<std::uint32_t>("volume");
               if (!volume) return volume.take_error();
               auto muted = call.required<bool>("muted");
               if (!muted) return muted.take_error();
               if (!mixer) return missing("The audio mixer");
               // Values above 100 are lowered rather than refused: 250 sets 100.
               if (auto set = mixer->set_windows_volume(std::min(*volume, 100u), *muted); !set)
                 return set.take_error();
               return null_reply();
             });
  bridge.add("refresh_devices", CommandKind::task, [&app](const CommandCall&) -> Result<JsonText> {
    // Looked up on every call, because capture control attaches itself to the app and may do so
    // after registration.
    CaptureApp* capture = app.capture();
    if (!capture) return missing("The capture engine");
    // The lists go to the shared cache through the callback as well as to the page in the reply;
    // only the cache write holds the lock.
    auto devices = list_engine_devices(capture->engines(), [&app](const json::Value& lists) {
      std::lock_guard lock(app.state().devices_mutex);
      app.state().devices_cache = lists;
    });
    if (!devices) return devices.take_error();
    return value_reply(*devices);
  });
  bridge.add("audio_install_cable", CommandKind::task,
             [&app, mixer](const CommandCall&) -> Result<JsonText> {
               if (!mixer) return missing("The sound system");
               return install_with(app, [mixer] { return mixer->install_cable(); });
             });
  // The second program is tried only when the first is not found or does not start.
  bridge.add("open_sound_settings", CommandKind::sync, [&app, &launcher](const CommandCall&) {
    // A desktop without either program simply shows nothing.
    if (!start_detached(app, launcher, "pavucontrol", {}))
      (void)start_detached(app, launcher, "gnome-control-center", {"sound"});
    return Result<JsonText>(null_reply());
  });
}

// Each handler holds its own share of the host, so the host lives as long as the commands do.
void register_clip_voice_commands(App& app, std::shared_ptr<voicecmd::ClipVoiceHost> clip_voice,
                                  platform::ProcessLauncher& launcher) {
  auto& bridge = app.bridge();
  // A reply sound is converted with FFmpeg before it plays, which can take seconds: both run on
  // the blocking pool and reply once the sound has started.
  bridge.add("clip_voice_test", CommandKind::task, [&app, clip_voice](const CommandCall&) {
    app.runtime()
        .spawn_blocking([clip_voice] {
          // One snapshot serves both choosing the reply and playing it, so a settings change in
          // between cannot mix two configurations.
          records::ClipVoiceConfig config = clip_voice->config_copy();
          voicecmd::play_reply(clip_voice, config, voicecmd::pick_reply_text(*clip_voice, config));
        })
        .get();
    return Result<JsonText>(null_reply());
  });
  bridge.add("preview_reply_sound", CommandKind::task,
             [&app, clip_voice](const CommandCall& call) -> Result<JsonText> {
               auto name = call.required<std::string>("name");
               if (!name) return name.take_error();
               app.runtime()
                   .spawn_blocking([clip_voice, name = *name] {
                     voicecmd::preview_reply_sound(clip_voice, name);
                   })
                   .get();
               return null_reply();
             });
  bridge.add("reply_sounds", CommandKind::sync, [clip_voice](const CommandCall&) {
    return Result<JsonText>(
        record_reply(voicecmd::list_reply_sounds(clip_voice->app.documents_folder)));
  });
  bridge.add("open_reply_sounds", CommandKind::sync,
             [&app, &launcher, clip_voice](const CommandCall&) -> Result<JsonText> {
               fs::path folder = voicecmd::reply_sounds_dir(clip_voice->app.documents_folder);
               // Made first, because the user may open the folder before any sound was added and
               // the file manager needs one that exists.
               if (auto made = app.files().create_folders(folder); !made)
                 return Error(reason_of(made.error()));
               if (auto started = start_detached(app, launcher, "xdg-open", {folder.string()});
                   !started)
                 return started.take_error();
               return null_reply();
             });
  bridge.add("add_reply_sounds", CommandKind::sync, [&app, clip_voice](const CommandCall& call) {
    return add_reply_sounds(app, *clip_voice, call);
  });
}

}  // namespace

// Copies the files in order and stops at the first failure, leaving those already copied in place.
// A file of the same name is replaced, so of two sources both called "a.ogg" the later one stays.
// An empty list still creates the folder.
Result<void> add_files_to_folder(platform::Files& files, const std::vector<std::string>& paths,
                                 const fs::path& folder) {
  if (auto made = files.create_folders(folder); !made) return Error(reason_of(made.error()));
  for (const std::string& path : paths) {
    const fs::path source(path);
    const fs::path name = source.filename();
    // "dir/", "." and ".." name no file; joined to the folder they would name the folder itself
    // or its parent.
    if (name.empty() || name == "." || name == "..") continue;
    const fs::path target = folder / name;
    // The overload without an error code throws on failure. Here a failed comparison, as when a
    // path does not exist, counts as "not the same file" and the copy goes ahead and reports its
    // own error.
    std::error_code same_error;
    // Copying a file onto itself would only rewrite it.
    if (fs::equivalent(source, target, same_error)) continue;
    if (auto copied = files.copy(source, target, platform::AtTarget::replace); !copied)
      return Error("Couldn't add " + path + ": " + reason_of(copied.error()));
  }
  return {};
}

// The voice and mixer commands are registered in any case; those for reply sounds only when there
// is a host.
void register_audio_commands(App& app, AudioPorts ports,
                             std::shared_ptr<voicecmd::ClipVoiceHost> clip_voice,
                             platform::ProcessLauncher& launcher) {
  register_voice_commands(app, ports, launcher);
  // get() has to come before the move on the next line, which leaves clip_voice empty.
  register_mixer_commands(app, ports.mixer, clip_voice.get(), launcher);
  if (clip_voice) register_clip_voice_commands(app, std::move(clip_voice), launcher);
}

}  // namespace quenda::app
