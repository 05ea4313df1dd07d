/*
 * Connects the page's screenshot commands to the capture code, the captures folder and the
 * desktop's own programs. Handlers read their arguments, return the first error, do the work and
 * answer with null, a list or the settings. Commands given a file path pass it through the
 * captures guard before the file is touched. The one Shots object is created by install_shots,
 * which also registers the commands, and must exist before process_shots is called.
 */
#include "app/shot/commands.hpp"

#include <chrono>
#include <thread>

#include "app/bridge/events.hpp"
#include "app/shell/settings_commit.hpp"
#include "app/shell/windows/image_scheme.hpp"
#include "app/shot/captures.hpp"
#include "common/log.hpp"

namespace quenda::shot {
namespace {

namespace fs = std::filesystem;
using app::CommandCall;
using app::CommandKind;
using app::JsonText;

// The main window is given this long to leave the screen before it is grabbed.
constexpr auto kMainWindowGone = std::chrono::milliseconds(260);

// Set by install_shots and never cleared or deleted.
Shots* installed = nullptr;

// Returns a copy taken under the mutex, so callers hold no lock during file work and see a changed
// folder at their next call.
fs::path shot_dir(app::App& app) {
  std::lock_guard lock(app.state().settings_mutex);
  return app.state().live_settings.shot_dir;
}

// A program found on the PATH of the environment; nothing when none is there.
std::optional<fs::path> program_on_path(app::App& app, const std::string& name) {
  // The fallback applies only when PATH is absent, not when it is empty.
  const std::string path = app.environment().variable("PATH").value_or("/usr/bin:/bin");
  std::size_t start = 0;
  // The comparison includes the end, so an empty last entry is visited too. For "/a:/b" the pieces
  // end at 2 and 5; start then becomes 6, past the size of 5, and the loop stops.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    const fs::path candidate = fs::path(path.substr(start, end - start)) / name;
    std::error_code failed;
    // Empty and relative entries are skipped, so a program in the current folder is not picked up
    // through them.
    if (candidate.is_absolute() && fs::is_regular_file(candidate, failed)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// Only pictures and recordings are handed to their program: the default program of a script or
// a desktop entry would run it.
bool opens_as_capture(const fs::path& path) {
  // This extension keeps its dot, unlike the one in captures.cpp; a file named just ".png" has
  // none and is refused.
  std::string extension = path.extension().string();
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension == ".png" || extension == ".jpg" || extension == ".mp4" || extension == ".gif";
}

// Reports nothing to its caller: a refusal, a missing xdg-open or a failed start ends as a warning
// in the log, and the command still succeeds.
void open_in_default_program(app::App& app, Shots& shots, const fs::path& file) {
  if (!opens_as_capture(file)) {
    log::warning("Not opening " + file.string() + ": only pictures and recordings are opened");
    return;
  }
  auto program = program_on_path(app, "xdg-open");
  if (!program) {
    log::warning("Cannot open " + file.string() + ": xdg-open is not installed");
    return;
  }
  platform::ProgramStart start;
  start.program = *program;
  // An absolute path starts with a slash, so it cannot be read as an option and does not depend on
  // the working folder.
  start.arguments = {fs::absolute(file).string()};
  if (auto started = shots.facilities().launcher.start(start); !started)
    log::warning("Cannot open " + file.string() + ": " + started.error().text());
}

}  // namespace

// The handlers keep references to app and shots, so both must live as long as the commands can be
// called.
void register_shot_commands(app::App& app, Shots& shots) {
  auto& bridge = app.bridge();
  bridge.add("shot_take", CommandKind::task,
             [&app, &shots](const CommandCall& call) -> Result<JsonText> {
               auto kind = call.required<std::string>("kind");
               if (!kind) return kind.take_error();
               // A main window that is already hidden is neither marked nor waited for.
               if (app.shell().is_visible("main")) {
                 (void)app.shell().hide("main");
                 shots.mark_main_hidden();
                 // The sleep holds up this handler until the window has had time to vanish;
                 // without it the window could still be in the picture.
                 std::this_thread::sleep_for(kMainWindowGone);
               }
               if (*kind == "full") {
                 shots.spawn_full_screenshot();
               } else {
                 // The overlay is opened from a posted call, which may run after this handler has
                 // returned, so kind is copied into it. Every kind other than "full" takes this
                 // way.
                 app.shell().post([&shots, kind = *kind] { shots.open_overlay_action(kind); });
               }
               return app::null_reply();
             });
  bridge.add("shot_ready", CommandKind::task,
             [&shots](const CommandCall& call) -> Result<JsonText> {
               auto stamp = call.required<uint64_t>("stamp");
               if (!stamp) return stamp.take_error();
               shots.acknowledge(*stamp);
               return app::null_reply();
             });
  bridge.add("shot_finish", CommandKind::sync,
             [&shots](const CommandCall& call) -> Result<JsonText> {
               // The picture is the raw request body and its details come in the headers, so no
               // JSON arguments are read here.
               auto finished = shots.finish_shot_upload(call.raw_body(), call.headers());
               if (!finished) return finished.take_error();
               return app::null_reply();
             });
  bridge.add("shot_cancel", CommandKind::sync, [&shots](const CommandCall&) -> Result<JsonText> {
    shots.cancel_capture_overlay();
    return app::null_reply();
  });
  bridge.add("list_shots", CommandKind::sync, [&app](const CommandCall&) -> Result<JsonText> {
    return app::value_reply(json::Value(list_captures(shot_dir(app), 24)));
  });
  bridge.add("copy_capture", CommandKind::task,
             [&app, &shots](const CommandCall& call) -> Result<JsonText> {
               auto path = call.required_path("path", app::kOutsideCaptures);
               if (!path) return path.take_error();
               if (auto inside = app::captures_path_guard(app, *path); !inside)
                 return inside.take_error();
               // Decoding and the clipboard retries can take a while, so they run as blocking
               // work; the path is copied into the closure.
               auto copying = app.runtime().spawn_blocking([&shots, file = fs::path(*path)] {
                 return copy_capture_to_clipboard(shots.facilities().clipboard, file);
               });
               // Waits for the copy to end, so that its error reaches the page.
               auto copied = copying.get();
               if (!copied) return copied.take_error();
               return app::null_reply();
             });
  bridge.add("delete_capture", CommandKind::sync,
             [&app, &shots](const CommandCall& call) -> Result<JsonText> {
               auto path = call.required_path("path", app::kOutsideCaptures);
               if (!path) return path.take_error();
               if (auto inside = app::captures_path_guard(app, *path); !inside)
                 return inside.take_error();
               if (auto trashed = shots.facilities().trash.move_to_trash(*path); !trashed)
                 return trashed.take_error();
               // Sent only once the file is in the trash, so listeners do not refresh for a
               // deletion that failed.
               app.emit(app::events::shots_changed, app::value_reply(json::Value(*path)));
               return app::null_reply();
             });
  bridge.add(
      "open_shot", CommandKind::sync, [&app, &shots](const CommandCall& call) -> Result<JsonText> {
        auto path = call.required_path("path", app::kOutsideScreenshots);
        if (!path) return path.take_error();
        auto reveal = call.required<bool>("reveal");
        if (!reveal) return reveal.take_error();
        if (auto inside = app::captures_path_guard(app, *path, app::kOutsideScreenshots); !inside)
          return inside.take_error();
        if (*reveal) {
          shots.facilities().file_manager.show_item(*path);
        } else {
          open_in_default_program(app, shots, *path);
        }
        return app::null_reply();
      });
  bridge.add("open_shot_folder", CommandKind::sync,
             [&app, &shots](const CommandCall&) -> Result<JsonText> {
               // The folder may not exist yet, so it is created before the file manager is asked
               // to open it; a failure to create it is ignored.
               const fs::path folder = shot_dir(app);
               (void)app.files().create_folders(folder);
               shots.facilities().file_manager.open_folder(folder);
               return app::null_reply();
             });
  bridge.add("set_shot_prefs", CommandKind::sync,
             [&app](const CommandCall& call) -> Result<JsonText> {
               auto save = call.required<bool>("save");
               if (!save) return save.take_error();
               auto dir = call.required<std::string>("dir");
               if (!dir) return dir.take_error();
               // Checked before the commit, so a refused folder leaves the save switch unchanged
               // as well.
               if (auto refused = records::folder_setting_refusal(*dir)) return Error(*refused);
               app::commit_settings(app, [save = *save, dir = *dir](records::Settings& settings) {
                 settings.shot_save = save;
                 settings.shot_dir = dir;
               });
               // Read back after the commit, so the folder created, the allowance and the reply
               // all follow the stored settings and not the arguments.
               const records::Settings settings = app.state().settings();
               (void)app.files().create_folders(settings.shot_dir);
               // Lets the page load the files lying directly in the new folder; allowing the same
               // folder again adds no second entry.
               app.asset_scope().allow_folder(settings.shot_dir);
               return app::record_reply(settings);
             });
}

Shots& install_shots(app::App& app, ShotFacilities facilities) {
  installed = new Shots(app, facilities);  // lives until the process ends
  Shots& shots = *installed;
  register_shot_commands(app, shots);
  return shots;
}

// Dereferences the pointer unchecked, so it may be called only after install_shots.
Shots& process_shots() {
  return *installed;
}

}  // namespace quenda::shot
