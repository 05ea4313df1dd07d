/*
 * Holds the table behind the hotkeys, the tray and the launcher, and the code that finds and runs
 * its rows. An id is resolved with find_action, and the row then goes to run_on_main or
 * run_on_task, whichever fits the calling thread; these two move the body elsewhere when the row
 * asks for it. The bodies reach other modules through the ports and pointers held by App, which
 * may be empty and are tested before use. The rows are static, so deferred work may refer to them,
 * but the App must outlive that work.
 */
#include "app/shell/hotkeys/actions.hpp"

#include <algorithm>
#include <filesystem>

#include "app/bridge/events.hpp"
#include "app/replay/capture_control.hpp"
#include "app/replay/replay_state.hpp"
#include "app/replay/saving.hpp"
#include "app/shell/hotkeys/hotkeys.hpp"
#include "app/shell/key_remap/key_remap.hpp"
#include "app/shell/overlays/overlays.hpp"
#include "app/shell/settings_commit.hpp"
#include "app/shell/startup.hpp"
#include "app/shell/state/refresher.hpp"
#include "app/shell/windows/windows.hpp"

namespace quenda::app {
namespace {

using records::Settings;

// A body that cannot fail. Only the launcher's save reports a failure to its caller.
template <void (*body)(App&)>
Result<void> always(App& app) {
  // Adapts a void function to the signature of Action::run. The function is a template argument,
  // so each instance is a plain function whose address fits in the constexpr table.
  body(app);
  return {};
}

Result<void> save_replay(App& app) {
  CaptureApp* capture = app.capture();
  // Reported as an error, where flip_replay quietly succeeds, because run_on_task hands this
  // result back to whoever asked for the save.
  if (!capture) return Error("Instant Replay is off");
  auto saved = save_last_replay(*capture);
  if (!saved) return saved.take_error();
  return {};
}

Result<void> flip_replay(App& app) {
  if (CaptureApp* capture = app.capture()) toggle_replay(*capture);
  return {};
}

Result<void> open_overlay(App& app, const std::string& mode, bool stop_recording) {
  if (auto& open = app.ports().overlays.open) open(mode, stop_recording);
  return {};
}

Result<void> full_screenshot(App& app) {
  if (auto& spawn = app.ports().overlays.spawn_full_screenshot) spawn();
  return {};
}

Result<void> toggle_voice(App& app) {
  auto& set_enabled = app.ports().voice.set_enabled;
  if (!set_enabled) return {};
  // The target is the opposite of the state reported at this moment, not of a stored setting. A
  // refusal is shown here and success is still returned, so the caller has nothing left to report.
  auto changed = set_enabled(!json::holds_true(voice_state(app.ports()), "enabled"));
  if (!changed) toast(app, "error", "Voice Studio", changed.error().text());
  return {};
}

Result<void> open_replay_folder(App& app) {
  std::filesystem::path folder = app.state().settings().output_dir;
  std::error_code ignored;
  // Lets the folder be opened before anything was saved to it. A failure is ignored and the
  // opening is tried anyway.
  std::filesystem::create_directories(folder, ignored);
  // An absolute path, so a folder named like an option stays a folder.
  if (DesktopServices* desktop = app.desktop())
    desktop->file_manager.open_folder(std::filesystem::absolute(folder, ignored));
  return {};
}

// The main window brought up on a page; the word is the page's navigation word.
template <const char* word>
Result<void> show_page(App& app) {
  show_main_window(app);
  app.emit_to("main", events::main_navigate, value_reply(json::Value(word)));
  return {};
}

// A launcher tile that brings up the main window on a page, offered under the page's word.
template <const char* word>
constexpr Action page_tile() {
  return {.name = word, .thread = ActionThread::main, .run = show_page<word>, .launcher = word};
}

// Named arrays, because a string literal cannot be a template argument. The same text serves as
// the navigation word and, for the page tiles, as the row's name and launcher id.
constexpr char kVoicePage[] = "voice";
constexpr char kClipsPage[] = "clips";
constexpr char kReplayPage[] = "replay";
constexpr char kKeymapPage[] = "keymap";
constexpr char kSettingsPage[] = "settings";

// Row order matters, since actions() hands the rows out as they stand. A place left out keeps its
// null id, which hides the action from that surface. Ids need to be unique only within one
// surface, where the first match wins.
constexpr Action kActions[] = {
    {.name = "save",
     .thread = ActionThread::task,
     .run = save_replay,
     .hotkey = {"save", &Settings::hotkey_save},
     .tray = {"save", "Save replay"},
     .launcher = "save"},
    {.name = "toggle",
     .thread = ActionThread::task,
     .run = flip_replay,
     .hotkey = {"toggle", &Settings::hotkey_toggle},
     .tray = {"toggle", "Turn Instant Replay on"},
     .launcher = "toggle"},
    {.name = "launcher",
     .thread = ActionThread::main,
     .run = always<launcher_press>,
     .hotkey = {"launcher", &Settings::hotkey_launcher}},
    {.name = "edit",
     .thread = ActionThread::main,
     .run = always<edit_last_clip>,
     .hotkey = {"edit", &Settings::hotkey_edit_last},
     .launcher = "editor"},
    {.name = "record",
     .thread = ActionThread::task,
     .run = always<toggle_recording_with_toast>,
     .hotkey = {"record", &Settings::hotkey_record},
     .tray = {"record", "Start recording"},
     .launcher = "record"},
    {.name = "shot_full",
     .thread = ActionThread::caller,
     .run = full_screenshot,
     .hotkey = {"shot_full", &Settings::hotkey_shot_full},
     .grabs_screen = true},
    {.name = "shot_area",
     .thread = ActionThread::caller,
     .run = [](App& app) { return open_overlay(app, "shot", false); },
     .hotkey = {"shot_area", &Settings::hotkey_shot_area},
     .tray = {"shot", "Screenshot an area"},
     .grabs_screen = true},
    {.name = "capture",
     .thread = ActionThread::caller,
     .run = [](App& app) { return open_overlay(app, app.state().settings().capture_mode, true); },
     .hotkey = {"capture", &Settings::hotkey_capture},
     .launcher = "shot",
     .grabs_screen = true},
    {.name = "rec_screen",
     .thread = ActionThread::caller,
     .run = [](App& app) { return open_overlay(app, "record", true); },
     .hotkey = {"rec_screen", &Settings::hotkey_rec_screen},
     .tray = {"screen", "Record the screen\u2026"},
     .launcher = "screenrec",
     .grabs_screen = true},
    {.name = "displays_off",
     .thread = ActionThread::caller,
     .run = always<start_displays_off>,
     .hotkey = {"displays_off", &Settings::hotkey_displays_off},
     .launcher = "displays"},
    {.name = "keys",
     .thread = ActionThread::caller,
     .run = always<toggle_key_remap>,
     .tray = {"keys", "Turn Key Remap off"},
     .launcher = "keys"},
    {.name = "voice",
     .thread = ActionThread::task,
     .run = toggle_voice,
     .tray = {"voice", "Turn Voice Studio on"}},
    {.name = "voice_open",
     .thread = ActionThread::main,
     .run = show_page<kVoicePage>,
     .tray = {"voice_open", "Open Voice Studio"}},
    {.name = "folder",
     .thread = ActionThread::main,
     .run = open_replay_folder,
     .tray = {"folder", "Open replay folder"}},
    {.name = "open",
     .thread = ActionThread::main,
     .run = always<show_main_window>,
     .tray = {"open", "Open Quenda"}},
    {.name = "exit",
     .thread = ActionThread::caller,
     .run = always<quit_app>,
     .tray = {"exit", "Exit", true}},
    page_tile<kClipsPage>(),
    page_tile<kReplayPage>(),
    page_tile<kKeymapPage>(),
    page_tile<kSettingsPage>(),
    {.name = "audio",
     .thread = ActionThread::main,
     .run = always<toggle_mixer_action>,
     .launcher = "audio"},
};

const char* offered_as(const Action& action, ActionSurface surface) {
  switch (surface) {
    case ActionSurface::hotkey:
      return action.hotkey.id;
    case ActionSurface::tray:
      return action.tray.id;
    case ActionSurface::launcher:
      return action.launcher;
  }
  // Every enumerator returns above; this covers a value outside them and reads as not offered.
  return nullptr;
}

}  // namespace

std::span<const Action> actions() {
  return kActions;
}

// The same id can mean different rows: "shot" finds "shot_area" for the tray but "capture" for the
// launcher. Names are not searched, so the launcher finds "edit" only as "editor".
const Action* find_action(ActionSurface surface, std::string_view id) {
  for (const Action& action : kActions) {
    const char* offered = offered_as(action, surface);
    // The null test must come first, as comparing a null pointer with a string_view is undefined.
    // The comparison is by text, not by address.
    if (offered && offered == id) return &action;
  }
  return nullptr;
}

void run_on_main(App& app, const Action& action) {
  // Only task rows leave the main thread; main and caller rows finish before this returns, so a
  // slow body there would hold up the event loop.
  if (action.thread == ActionThread::task) {
    // Both are captured by reference and used after this function returns, so the action must be a
    // table row and not a temporary copy.
    app.runtime().spawn([&app, &action] { (void)action.run(app); });
    return;
  }
  (void)action.run(app);
}

Result<void> run_on_task(App& app, const Action& action) {
  if (action.thread == ActionThread::main) {
    // Success is returned before the body has run, so a later failure cannot reach the caller.
    // Task and caller rows run right here, which is how an error from "save" gets back.
    app.shell().post([&app, &action] { (void)action.run(app); });
    return {};
  }
  return action.run(app);
}

void toggle_recording_with_toast(App& app) {
  CaptureApp* capture = app.capture();
  // Without a capture part there is nothing to switch, and the user is told nothing.
  if (!capture) return;
  auto toggled = toggle_recording(*capture);
  if (!toggled) toast(app, "error", "Recording", toggled.error().text());
}

void edit_last_clip(App& app) {
  if (CaptureApp* capture = app.capture()) {
    std::string clip = last_clip(capture->replay());
    std::error_code unreadable;
    // The remembered clip may have been deleted or moved since, so it is used only while its file
    // exists. Otherwise the output folder is searched, and the toast comes only when that finds
    // nothing too.
    if (!clip.empty() && std::filesystem::exists(clip, unreadable)) {
      open_editor_window(app, clip);
      return;
    }
  }
  auto& newest_clip = app.ports().clips.newest_clip;
  if (newest_clip) {
    if (auto newest = newest_clip(app.state().settings().output_dir)) {
      open_editor_window(app, newest->string());
      return;
    }
  }
  toast(app, "neutral", "No clips yet", "Save a replay first");
}

void toggle_mixer_action(App& app) {
  records::MixerConfig mixer = app.state().settings().audio;
  // Cable mode counts as something to play on, so with it set the mixer can be switched on without
  // any listed device.
  if (!mixer.enabled && mixer.devices.empty() && !mixer.cable_mode) {
    show_main_window(app);
    app.emit_to("main", events::main_navigate, value_reply(json::Value("audio")));
    toast(app, "neutral", "Audio", "Add a device to play your sound on");
    return;
  }
  // The lambda negates the value it is given rather than the copy read above, which may be out of
  // date by then. The sync follows the commit so that it sees the new switch.
  commit_settings(
      app, [](records::Settings& settings) { settings.audio.enabled = !settings.audio.enabled; });
  sync_audio_settings(app);
  mixer = app.state().settings().audio;
  if (mixer.enabled) {
    // The total is the listed devices plus one, so an empty list gives the singular "1 device" and
    // one listed device gives "2 devices".
    const std::size_t count = mixer.devices.size() + 1;
    toast(app, "success", "Audio mixer on",
          "Playing on " + std::to_string(count) + " device" + (mixer.devices.empty() ? "" : "s"));
  } else {
    toast(app, "neutral", "Audio mixer off",
          "Sound plays on the sound server's default device only");
  }
}

void toggle_key_remap(App& app) {
  commit_settings(app, [](records::Settings& settings) {
    settings.key_remap_enabled = !settings.key_remap_enabled;
  });
  // One fresh copy feeds both the remapper and the toast, so the rules installed and the number
  // announced agree. Rules that are switched off are passed along too, but are not counted.
  records::Settings settings = app.state().settings();
  if (KeyRemapper* remapper = app.key_remapper())
    remapper->install_key_remap(settings.key_remap_enabled, settings.key_remaps);
  if (settings.key_remap_enabled) {
    auto active = std::count_if(settings.key_remaps.begin(), settings.key_remaps.end(),
                                [](const records::KeyRule& rule) { return rule.enabled; });
    toast(app, "success", "Key Remap on",
          std::to_string(active) + " remap" + (active == 1 ? "" : "s") + " active");
  } else {
    toast(app, "neutral", "Key Remap off", "Your keyboard works normally");
  }
  // Sent for on and off alike, once the new switch is stored and the remapper, if there is one,
  // has been given the rules.
  if (CaptureApp* capture = app.capture()) emit_replay_state(*capture);
}

}  // namespace quenda::app
