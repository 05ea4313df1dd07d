#pragma once

#include <string>
#include <vector>

#include "app/shell/app.hpp"
#include "common/error.hpp"

namespace quenda::app {

// The main program's identity.
inline constexpr char kProductName[] = "Quenda";
inline constexpr char kVersion[] = "1.2.1";
inline constexpr char kDescription[] = "Quenda — Alt+Q launcher and Instant Replay";
inline constexpr char kIdentifier[] = "app.quenda.desktop";
// The schemes of the app's pages and of the local files they may load.
inline constexpr char kPageScheme[] = "quenda-app";
inline constexpr char kLocalFileScheme[] = "quenda-asset";

// Any argument equal to the switch, in any position.
bool has_switch(const std::vector<std::string>& args, const std::string& name);

// The embedded web UI, as the app's page scheme serves it.
platform::SchemeResponse serve_pages(const platform::SchemeRequest& request);

// Registers the schemes, the invoke handler, the close hook and the shell's commands, before
// setup; the pages come from `pages`.
void install_shell_hooks(App& app, platform::SchemeHandler pages = serve_pages);

// The setup step, on the main thread once the event loop runs and before any window exists.
Result<void> app_setup(App& app, bool background);

// After the windowed program's first setup, which showed the main window: later background
// starts keep it hidden. The windowless command driver never calls it.
void remember_first_run(App& app);

// The last start-up step: three seconds on, the clip editor is built hidden unless it exists, so
// that the first clip opens quickly.
void prepare_hidden_editor(App& app);

// A later start of the program handed its command line over: "--quit" quits, anything else
// brings the main window up.
void single_instance_callback(App& app, const std::vector<std::string>& args);

// The close hook: "main" hides, "editor" is told to close its clip and stays; true vetoes.
bool on_window_event_close(App& app, const std::string& label);

// Starts the shutdown on the task runtime and returns at once; safe from any thread.
void quit_app(App& app);

}  // namespace quenda::app
