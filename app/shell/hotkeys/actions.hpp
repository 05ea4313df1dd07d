#pragma once

// The actions the hotkeys, the tray and the launcher offer: one table, each row saying what the
// action does, on which thread, and under which id each of the three offers it.

#include <span>
#include <string>
#include <string_view>

#include "app/shell/app.hpp"
#include "common/error.hpp"

namespace quenda::app {

// Where an action's body must run.
enum class ActionThread {
  // The main thread: a task posts it there.
  main,
  // A task: the main thread spawns it on the task runtime.
  task,
  // Wherever it is asked for.
  caller,
};

enum class ActionSurface { hotkey, tray, launcher };

// A hotkey: its action id and the settings member that holds its key text.
struct HotkeyPlace {
  const char* id = nullptr;
  std::string records::Settings::*key = nullptr;
};

// A tray menu item: its id, its text at creation, and whether a separator comes before it.
struct TrayPlace {
  const char* id = nullptr;
  const char* text = nullptr;
  bool separated = false;
};

struct Action {
  const char* name;
  ActionThread thread;
  Result<void> (*run)(App& app);
  // Where it is offered; an empty place is a surface that does not offer it.
  HotkeyPlace hotkey;
  TrayPlace tray;
  const char* launcher = nullptr;
  // Grabs the screen: the launcher waits for its own window to fade first.
  bool grabs_screen = false;
};

// Every action, hotkeys in their registration order and tray items in their menu order.
std::span<const Action> actions();

// The action a surface offers under that id; null when it offers none.
const Action* find_action(ActionSurface surface, std::string_view id);

// Runs the action from the main thread; a task's failure is dropped.
void run_on_main(App& app, const Action& action);
// Runs the action from a task and returns its outcome; a main-thread body is posted and succeeds.
Result<void> run_on_task(App& app, const Action& action);

// Starts or stops a game recording; a refusal or failure becomes a "Recording" toast.
void toggle_recording_with_toast(App& app);
// Opens the last clip in the editor, else the newest clip of the output folder, else toasts.
void edit_last_clip(App& app);
// Flips the audio mixer, or sends the user to the Audio page when it has nothing to play on.
void toggle_mixer_action(App& app);
// Flips the key remapper, saves the switch, installs the rules and says so in a toast.
void toggle_key_remap(App& app);

}  // namespace quenda::app
