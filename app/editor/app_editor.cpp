/*
 * Builds the editor on the library's media tools, probe cache and clip index, then hands the
 * command code small callbacks into the app, so the commands reach settings, events and the
 * clipboard only through them.
 */
#include "app/editor/app_editor.hpp"

#include <unistd.h>

#include "app/editor/commands.hpp"

namespace quenda::editor {

Editor& install_editor(app::App& app, library::Library& library, platform::Clipboard& clipboard) {
  static Editor editor(library.media(), library.probes(), library.index(),
                       static_cast<std::uint32_t>(::getpid()));
  editor.caps = [&app] {
    // The lambda returns by value, so the capabilities are copied while the lock is still held.
    std::lock_guard lock(app.state().caps_mutex);
    return app.state().caps_cache;
  };
  register_editor_commands(
      app.bridge(), editor,
      EditorHost{[&app] { return app.state().settings().output_dir; },
                 [&app](std::string_view event, const app::JsonText& payload) {
                   app.emit(event, payload);
                 },
                 [&app](const std::filesystem::path& file) { app.asset_scope().allow_file(file); },
                 [&clipboard](const std::filesystem::path& file) {
                   // Only success or failure passes on; the clipboard's error text is dropped
                   // here.
                   return clipboard.copy_files({file}).ok();
                 },
                 app.runtime()});
  return editor;
}

}  // namespace quenda::editor
